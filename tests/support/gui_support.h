#pragma once
// For the window's tests only (they link the widget toolkit): the one application
// object every window needs, made once per test program, a desktop that answers
// file dialogs, and a way to work the window's own modal dialogs.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quellbrook/gui/gui.h"
#include "support/test_support.h"

namespace quellbrook::testing {

inline void ensure_application() {
  static int argc = 1;
  static char name[] = "quellbrook_test";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance() == nullptr) new QApplication(argc, argv);
}

// Answers file dialogs from a queue and records the error boxes; nothing else is
// expected of it here.
class FileDesktop : public Desktop {
 public:
  std::deque<std::string> files;
  std::vector<std::string> errors;

  std::string open_file(QWidget*, const std::string&, const std::vector<FileFilter>&,
                        const std::string&) override {
    return next();
  }
  std::string save_file(QWidget*, const std::vector<FileFilter>&, const std::string&,
                        const std::string&) override {
    return next();
  }
  std::string choose_folder(QWidget*, const std::string&, const std::string&) override {
    return next();
  }
  void show_error(QWidget*, const std::string& title, const std::string& text) override {
    errors.push_back(title + ": " + text);
  }
  void show_information(QWidget*, const std::string&, const std::string&) override {}
  bool ask_yes_no(QWidget*, const std::string&, const std::string&) override { return false; }
  // A question with answers of its own gets its first answer (Replace, for a report
  // folder that holds earlier reports).
  int ask_choice(QWidget*, const std::string&, const std::string&,
                 const std::vector<std::string>&) override {
    return 0;
  }
  std::optional<std::string> ask_text(QWidget*, const std::string&, const std::string&) override {
    return std::nullopt;
  }
  bool start_detached(const std::string&, const std::vector<std::string>&) override { return true; }
  bool open_url(const std::string&, bool) override { return true; }

 private:
  std::string next() {
    std::string file = files.empty() ? "" : files.front();
    if (!files.empty()) files.pop_front();
    return file;
  }
};

// Clicks the button of `window` that reads `text` and waits for the action it started;
// a failure when there is none.
inline void click_button(const MainWindow& window, const char* text) {
  for (QPushButton* b : window.window->findChildren<QPushButton*>()) {
    if (b->text() == text) {
      b->click();
      App* app = window.app;
      ASSERT_TRUE(QTest::qWaitFor([app] { return !app->busy(); }, 60000)) << text;
      return;
    }
  }
  FAIL() << text;
}

// A main window over a temporary user data folder, without the machine's profile
// folder or product configuration, its dialogs answered by a FileDesktop. Members
// are made in order: the folder and the environment before the window.
struct WindowUnderTest {
  WindowUnderTest() {
    ensure_application();
    desktop = std::make_shared<FileDesktop>();
    main = make_main_window(desktop);
    app = main.app;
  }

  // click_button on this window.
  void click_text(const char* text) const { click_button(main, text); }

  TempDir dir;
  ScopedEnv data{"QUELLBROOK_DATA_DIR", (dir / "data").string()};
  ScopedEnv profiles{"QUELLBROOK_PROFILE_DIR", std::nullopt};
  ScopedEnv product{"QUELLBROOK_PRODUCT_CONFIG", std::nullopt};
  std::shared_ptr<FileDesktop> desktop;
  MainWindow main;
  App* app = nullptr;
};

// Presses the button of this object name in `window`, which opens a modal dialog of
// type Dialog, and hands the dialog to `use` while it is shown; a dialog `use` leaves
// open is cancelled. A failure when there is no such button or no such dialog.
template <typename Dialog>
void with_dialog(QWidget* window, const char* button, const std::function<void(Dialog&)>& use) {
  bool shown = false;
  QTimer::singleShot(0, [&] {
    auto* dialog = dynamic_cast<Dialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    shown = true;
    use(*dialog);
    if (dialog->isVisible()) dialog->reject();
  });
  auto* found = window->findChild<QPushButton*>(button);
  ASSERT_NE(found, nullptr) << button;
  found->click();
  EXPECT_TRUE(shown) << button;
}

// Presses a dialog's OK button.
inline void press_ok(QDialog& dialog) {
  dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
}

}  // namespace quellbrook::testing
