#pragma once
// The Files panel's "Sources…" dialog of one side: further files or folders read
// after the side's file as one table, which sheets of its workbooks, and the column
// that names each row's source. The texts are read and checked by the sources texts
// unit, with the rule file's messages; the dialog only shows them.

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "quellbrook/window_model/sources_texts.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;

namespace quellbrook {

class SourcesDialog : public QDialog {
 public:
  // Asks for a file or folder to add; "" when cancelled.
  using Picker = std::function<std::string()>;

  // `side` is "left" or "right"; `sheets` are the sheet names the last analysis found
  // in the side's workbook, offered to tick (ticked ones it does not know are added).
  SourcesDialog(QWidget* parent, std::string side, const SideSourceChoice& choice,
                std::vector<std::string> sheets, Picker pick_file, Picker pick_folder);

  SourceTexts texts() const;
  void set_texts(const SourceTexts& texts);
  // The choice the dialog was closed with by OK.
  const SideSourceChoice& choice() const { return choice_; }
  std::string problem() const;
  void accept() override;

 private:
  void add(const Picker& pick);

  std::string side_;
  SideSourceChoice choice_;
  std::vector<std::string> known_sheets_;
  Picker pick_file_;
  Picker pick_folder_;
  QListWidget* files_ = nullptr;
  QCheckBox* all_sheets_ = nullptr;
  QListWidget* sheets_ = nullptr;
  QLineEdit* source_column_ = nullptr;
  QLabel* problem_ = nullptr;
};

}  // namespace quellbrook
