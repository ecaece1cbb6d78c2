/*
 * Builds one side's source dialog and moves its content between widgets and a SideSourceChoice by
 * way of SourceTexts. The constructor creates the widgets and fills them through set_texts, the
 * picker buttons append paths to the file list, and texts reads everything back. Between opening
 * and OK the edits live only in the widgets. accept converts them into choice_, and the dialog
 * closes only when that check succeeds.
 */
#include "quellbrook/gui/sources_dialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "quellbrook/gui/dialog_parts.h"

namespace quellbrook {

SourcesDialog::SourcesDialog(QWidget* parent, std::string side, const SideSourceChoice& choice,
                             std::vector<std::string> sheets, Picker pick_file, Picker pick_folder)
    : QDialog(parent),
      side_(std::move(side)),
      choice_(choice),
      known_sheets_(std::move(sheets)),
      pick_file_(std::move(pick_file)),
      pick_folder_(std::move(pick_folder)) {
  // The parameter was moved into side_, so the texts from here on must read the member.
  setWindowTitle(QString::fromStdString("Sources \u2014 " + side_ + " file"));
  auto* layout = new QVBoxLayout(this);
  auto* hint = new QLabel(
      QString::fromStdString(
          "The " + side_ +
          " file and these further files or folders (their CSV, TSV, XLSX and XLSM files in name "
          "order) are compared as one table; every one must have the same headers, in any "
          "order."),
      this);
  hint->setWordWrap(true);
  layout->addWidget(hint);
  files_ = new QListWidget(this);
  files_->setObjectName("more_files");
  layout->addWidget(files_);
  auto* file_buttons = new QHBoxLayout;
  auto button = [this, file_buttons](const char* text, const char* name, auto action) {
    auto* pressed = new QPushButton(text, this);
    pressed->setObjectName(name);
    connect(pressed, &QPushButton::clicked, this, action);
    file_buttons->addWidget(pressed);
  };
  button("Add file\u2026", "add_file", [this] { add(pick_file_); });
  button("Add folder\u2026", "add_folder", [this] { add(pick_folder_); });
  // Deleting a list item also takes it out of its list. With no current item the pointer is null
  // and the click does nothing.
  button("Remove", "remove_file", [this] { delete files_->currentItem(); });
  file_buttons->addStretch(1);
  layout->addLayout(file_buttons);

  all_sheets_ = new QCheckBox("Every sheet of each workbook", this);
  all_sheets_->setObjectName("all_sheets");
  layout->addWidget(all_sheets_);
  layout->addWidget(new QLabel("Or these sheets (none ticked: the sheet of the Files panel):"));
  sheets_ = new QListWidget(this);
  sheets_->setObjectName("sheets");
  layout->addWidget(sheets_);
  connect(all_sheets_, &QCheckBox::toggled, sheets_, &QWidget::setDisabled);

  auto* form = new QFormLayout;
  source_column_ = new QLineEdit(this);
  source_column_->setObjectName("source_column");
  source_column_->setPlaceholderText("none");
  source_column_->setToolTip(
      "A column added to the rows that names each row's sheet or file, for context columns, "
      "scopes and rules");
  form->addRow("Source column", source_column_);
  layout->addLayout(form);
  problem_ = gui_detail::problem_label(this);
  layout->addWidget(problem_);
  layout->addWidget(gui_detail::ok_cancel(this));
  resize(560, 460);
  // This has to come after all the widgets it fills have been created, because it writes through
  // their pointers.
  set_texts(source_texts(choice));
}

void SourcesDialog::add(const Picker& pick) {
  // An unset picker counts as a cancelled one: both give an empty path, and nothing is added. A
  // path already in the list is added again, as no duplicate check is made here.
  std::string path = pick ? pick() : std::string();
  if (!path.empty()) files_->addItem(QString::fromStdString(path));
}

SourceTexts SourcesDialog::texts() const {
  SourceTexts texts;
  for (int i = 0; i < files_->count(); ++i) {
    texts.more_files.push_back(files_->item(i)->text().toStdString());
  }
  texts.all_sheets = all_sheets_->isChecked();
  // Ticks are read even while the list is disabled, so the result can hold all_sheets together
  // with named sheets.
  for (int i = 0; i < sheets_->count(); ++i) {
    if (sheets_->item(i)->checkState() == Qt::Checked) {
      texts.sheets.push_back(sheets_->item(i)->text().toStdString());
    }
  }
  texts.source_column = source_column_->text().toStdString();
  return texts;
}

void SourcesDialog::set_texts(const SourceTexts& texts) {
  files_->clear();
  for (const std::string& file : texts.more_files) files_->addItem(QString::fromStdString(file));
  all_sheets_->setChecked(texts.all_sheets);
  // The toggled signal fires only when the box changes state, so the list is set here as well and
  // matches the box in either case.
  sheets_->setDisabled(texts.all_sheets);
  sheets_->clear();
  // The ticked sheets in their order first, then the others the workbook has.
  std::vector<std::string> offered = texts.sheets;
  // With "B" ticked and "A", "B" known, the list becomes "B" (ticked), "A" (unticked). Since texts
  // reads from top to bottom, the ticked sheets keep their order on the way back.
  for (const std::string& sheet : known_sheets_) {
    if (std::find(offered.begin(), offered.end(), sheet) == offered.end()) offered.push_back(sheet);
  }
  for (const std::string& sheet : offered) {
    auto* item = new QListWidgetItem(QString::fromStdString(sheet), sheets_);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    const bool ticked =
        std::find(texts.sheets.begin(), texts.sheets.end(), sheet) != texts.sheets.end();
    item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
  }
  source_column_->setText(QString::fromStdString(texts.source_column));
}

std::string SourcesDialog::problem() const { return problem_->text().toStdString(); }

void SourcesDialog::accept() {
  // If the conversion throws, the assignment never happens and choice_ keeps its earlier value.
  if (gui_detail::checked(problem_,
                          [this] { choice_ = source_choice_from_texts(texts(), side_); })) {
    QDialog::accept();
  }
}

}  // namespace quellbrook
