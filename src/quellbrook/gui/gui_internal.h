#pragma once
// Pieces the window's source files share: its small widgets, its titles and the
// texts of its message boxes. Not part of the window's interface.

#include <QComboBox>
#include <QLabel>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quellbrook/gui/gui.h"

namespace quellbrook {

// A read-only drop-down list bound to a text: the user picks one of its choices,
// while the program may set any text, which is then shown as an extra entry.
class ChoiceList : public QComboBox {
 public:
  explicit ChoiceList(QWidget* parent) : QComboBox(parent) { setEditable(false); }

  void set_choices(const std::vector<std::string>& choices) {
    std::string kept = text();
    clear();
    extra_ = -1;
    for (const std::string& choice : choices) addItem(QString::fromStdString(choice));
    set_text(kept);
  }

  std::vector<std::string> choices() const {
    std::vector<std::string> out;
    for (int i = 0; i < count(); ++i) {
      if (i != extra_) out.push_back(itemText(i).toStdString());
    }
    return out;
  }

  void set_text(const std::string& text) {
    if (extra_ >= 0) {
      removeItem(extra_);
      extra_ = -1;
    }
    if (text.empty()) {
      setCurrentIndex(-1);
      return;
    }
    int found = findText(QString::fromStdString(text), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (found < 0) {
      addItem(QString::fromStdString(text));
      found = extra_ = count() - 1;
    }
    setCurrentIndex(found);
  }

  std::string text() const { return currentIndex() < 0 ? "" : currentText().toStdString(); }

 private:
  int extra_ = -1;  // the entry holding a text that is not one of the choices
};

// A one-line label that shows as much of its text as fits, shortened in the middle,
// with the whole text as its tooltip whenever it is shortened.
class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(QWidget* parent) : QLabel(parent) {}
  void set_full_text(const QString& text) {
    full_ = text;
    refit();
  }
  const QString& full_text() const { return full_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refit();
  QString full_;
};

namespace gui_detail {

inline constexpr const char* UNEXPECTED_TITLE = "Quellbrook unexpected error";
inline constexpr const char* APP_TITLE = "Quellbrook";
inline constexpr const char* INITIAL_STATUS = "Select two files, then click Analyze columns.";
inline constexpr const char* DASH = " \u2014 ";

// The message of an error as boxes show it: without the kind name.
std::string message_of(const std::exception_ptr& error);

// The message, then "Diagnostic report: {path}" after an empty line when a report
// was written.
std::string with_report(const std::string& message,
                        const std::optional<std::filesystem::path>& report);

// The message, then the hint on a line of its own when there is one.
inline std::string with_hint(const std::string& message, const std::string& hint) {
  return hint.empty() ? message : message + "\n" + hint;
}

}  // namespace gui_detail
}  // namespace quellbrook
