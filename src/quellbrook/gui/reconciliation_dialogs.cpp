/*
 * Five dialogs that edit reconciliation settings, explanations and sign-offs as texts. Each
 * constructor builds its widgets first and fills them through set_texts() last; texts() reads them
 * back. On OK, accept() converts or hands on those texts inside checked(), and the dialog closes
 * only when that returns true. The context and scope tables hold their data in cell widgets, and
 * adding a row reads all rows, appends a blank one and rebuilds the table, so set_texts() is the
 * one place that creates rows.
 */
#include "quellbrook/gui/reconciliation_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <functional>
#include <utility>

#include "quellbrook/base/errors.h"
#include "quellbrook/gui/dialog_parts.h"

namespace quellbrook {

namespace {

using gui_detail::checked;
using gui_detail::ok_cancel;
using gui_detail::problem_label;

// The texts and object names of a table's two row buttons.
struct RowButtons {
  const char* add;
  const char* add_name;
  const char* remove;
  const char* remove_name;
};

// A table whose rows the user adds (through `add_row`) and removes, with its two
// buttons under it, added to `layout`.
QTableWidget* editable_table(QDialog* dialog, QVBoxLayout* layout, const char* name,
                             const QStringList& headings, const RowButtons& buttons,
                             std::function<void()> add_row) {
  // Starts without rows; the number of columns follows from the headings. The dialog is the parent
  // and so deletes the table.
  auto* table = new QTableWidget(0, static_cast<int>(headings.size()), dialog);
  table->setObjectName(name);
  table->setHorizontalHeaderLabels(headings);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  layout->addWidget(table);
  auto* row_buttons = new QHBoxLayout;
  auto* add = new QPushButton(buttons.add, dialog);
  add->setObjectName(buttons.add_name);
  // With the dialog as context object, the connection ends when the dialog is destroyed, so the
  // callback cannot run on a dead dialog it has captured.
  QObject::connect(add, &QPushButton::clicked, dialog, std::move(add_row));
  auto* remove = new QPushButton(buttons.remove, dialog);
  remove->setObjectName(buttons.remove_name);
  QObject::connect(remove, &QPushButton::clicked, dialog, [table] {
    int row = table->currentRow();
    // currentRow() is -1 when no cell is current, and the click then does nothing. Removing a row
    // also deletes the widgets in its cells, which the table owns.
    if (row >= 0) table->removeRow(row);
  });
  row_buttons->addWidget(add);
  row_buttons->addWidget(remove);
  row_buttons->addStretch(1);
  layout->addLayout(row_buttons);
  return table;
}

// An editable list of the file's headers after a blank entry, so a column can be left out. A text
// that is not among the headers is still shown and kept, which also makes the field usable when no
// headers are given. It is created without a parent: the table takes ownership when the field is
// set into a cell.
QComboBox* column_field(const std::vector<std::string>& headers, const std::string& text) {
  auto* field = new QComboBox;
  field->setEditable(true);
  field->setInsertPolicy(QComboBox::NoInsert);
  field->addItem(QString());
  for (const std::string& header : headers) field->addItem(QString::fromStdString(header));
  field->setEditText(QString::fromStdString(text));
  return field;
}

}  // namespace

// config_ starts as a copy of base. accept() passes it on together with the field texts and stores
// the outcome back in it, so the caller's own configuration is not touched.
OptionsDialog::OptionsDialog(QWidget* parent, const Config& base) : QDialog(parent), config_(base) {
  setWindowTitle("Options");
  auto* layout = new QVBoxLayout(this);
  field_statistics_ = new QCheckBox("Field statistics (field_statistics.csv)", this);
  field_statistics_->setObjectName("field_statistics");
  report_matches_ = new QCheckBox("List matching rows in the reports", this);
  report_matches_->setObjectName("report_matches");
  fingerprints_ = new QCheckBox("Fingerprints of the files read (fingerprints.json)", this);
  fingerprints_->setObjectName("fingerprints");
  fingerprints_->setToolTip("Always on with a review register");
  pass_when_explained_ =
      new QCheckBox("PASS when every difference is explained in the register", this);
  pass_when_explained_->setObjectName("pass_when_explained");
  layout->addWidget(field_statistics_);
  layout->addWidget(report_matches_);
  layout->addWidget(fingerprints_);
  layout->addWidget(pass_when_explained_);
  auto* form = new QFormLayout;
  // The number fields are plain line edits without validators: anything can be typed, and it is
  // judged only on accept().
  allowed_differences_ = new QLineEdit(this);
  allowed_differences_->setObjectName("allowed_differences");
  allowed_difference_rate_ = new QLineEdit(this);
  allowed_difference_rate_->setObjectName("allowed_difference_rate");
  allowed_difference_rate_->setToolTip("A share from 0 to 1 (0.01 is 1%); blank for none");
  form->addRow("Allowed differences (rows)", allowed_differences_);
  form->addRow("Allowed difference rate", allowed_difference_rate_);
  balance_amount_ = new QLineEdit(this);
  balance_amount_->setObjectName("balance_amount");
  balance_amount_->setToolTip(
      "The name of a number or integer COMPARE rule: rows sharing a key on each side match as "
      "one set when their sums agree; blank for none");
  balance_max_set_ = new QLineEdit(this);
  balance_max_set_->setObjectName("balance_max_set");
  balance_max_set_->setToolTip("Larger sets are reported, not matched; blank for 100");
  form->addRow("Balance sets by the sums of", balance_amount_);
  form->addRow("Largest set (rows a side)", balance_max_set_);
  layout->addLayout(form);
  problem_ = problem_label(this);
  layout->addWidget(problem_);
  layout->addWidget(ok_cancel(this));
  // Must stay after the creation of the widgets, since set_texts writes to all eight of them.
  set_texts(reconciliation_option_texts(base));
}

ReconciliationOptionTexts OptionsDialog::texts() const {
  // The values fill the struct by position: two flags, two texts, two flags, two texts. Swapping
  // neighbours of the same type would compile and silently exchange two settings.
  return {field_statistics_->isChecked(),
          report_matches_->isChecked(),
          allowed_differences_->text().toStdString(),
          allowed_difference_rate_->text().toStdString(),
          fingerprints_->isChecked(),
          pass_when_explained_->isChecked(),
          balance_amount_->text().toStdString(),
          balance_max_set_->text().toStdString()};
}

void OptionsDialog::set_texts(const ReconciliationOptionTexts& texts) {
  field_statistics_->setChecked(texts.field_statistics);
  report_matches_->setChecked(texts.report_matches);
  fingerprints_->setChecked(texts.fingerprints);
  pass_when_explained_->setChecked(texts.pass_when_explained);
  allowed_differences_->setText(QString::fromStdString(texts.allowed_differences));
  allowed_difference_rate_->setText(QString::fromStdString(texts.allowed_difference_rate));
  balance_amount_->setText(QString::fromStdString(texts.balance_amount));
  balance_max_set_->setText(QString::fromStdString(texts.balance_max_set));
}

std::string OptionsDialog::problem() const { return problem_->text().toStdString(); }

void OptionsDialog::accept() {
  // If the conversion throws, the assignment is skipped and config_ stays as it was, so the user
  // can correct the texts and press OK again.
  if (checked(problem_, [this] { config_ = with_reconciliation_options(config_, texts()); })) {
    QDialog::accept();
  }
}

// The header lists are moved into members because they are needed beyond construction:
// column_field reads them whenever a row is built, also after a click on "Add row".
ContextDialog::ContextDialog(QWidget* parent, const Config& base,
                             std::vector<std::string> left_headers,
                             std::vector<std::string> right_headers)
    : QDialog(parent),
      left_headers_(std::move(left_headers)),
      right_headers_(std::move(right_headers)),
      context_(base.context) {
  setWindowTitle("Context columns");
  auto* layout = new QVBoxLayout(this);
  auto* hint = new QLabel(
      "Each entry's values, as read, are carried into every result record. Leave a side "
      "blank when its file has no such column.",
      this);
  hint->setWordWrap(true);
  layout->addWidget(hint);
  // The callback uses table_, which is assigned only when this call returns. That works because it
  // runs on a click, not while the table is being built.
  table_ = editable_table(this, layout, "context", {"Name", "Left column", "Right column"},
                          {"Add row", "add_context", "Remove row", "remove_context"},
                          [this] { add_row(); });
  problem_ = problem_label(this);
  layout->addWidget(problem_);
  layout->addWidget(ok_cancel(this));
  resize(560, 320);
  set_texts(context_texts(base));
}

std::vector<ContextTexts> ContextDialog::texts() const {
  std::vector<ContextTexts> rows;
  for (int row = 0; row < table_->rowCount(); ++row) {
    // The cast results are used without a test, so each row must hold exactly what set_texts puts
    // there: a line edit in cell 0 and column fields in cells 1 and 2. A row inserted in another
    // way would break this.
    auto* name = qobject_cast<QLineEdit*>(table_->cellWidget(row, 0));
    auto* left = qobject_cast<QComboBox*>(table_->cellWidget(row, 1));
    auto* right = qobject_cast<QComboBox*>(table_->cellWidget(row, 2));
    rows.push_back({name->text().toStdString(), left->currentText().toStdString(),
                    right->currentText().toStdString()});
  }
  return rows;
}

void ContextDialog::set_texts(const std::vector<ContextTexts>& rows) {
  // Drops the old rows together with their cell widgets, so pointers to those widgets must not be
  // kept across this call.
  table_->setRowCount(0);
  for (const ContextTexts& texts : rows) {
    // The row count is the index just past the last row, so inserting there appends: with two rows
    // present the new one gets index 2.
    int row = table_->rowCount();
    table_->insertRow(row);
    table_->setCellWidget(row, 0, new QLineEdit(QString::fromStdString(texts.name)));
    table_->setCellWidget(row, 1, column_field(left_headers_, texts.left));
    table_->setCellWidget(row, 2, column_field(right_headers_, texts.right));
  }
}

void ContextDialog::add_row() {
  // The rows are copied out as texts before the table is emptied, so what was typed but not yet
  // accepted survives. Two filled rows become the same two and a blank third.
  std::vector<ContextTexts> rows = texts();
  rows.emplace_back();
  set_texts(rows);
}

std::string ContextDialog::problem() const { return problem_->text().toStdString(); }

void ContextDialog::accept() {
  // context_ starts as the base configuration's context and is replaced only when the conversion
  // of all rows succeeds.
  if (checked(problem_, [this] { context_ = context_from_texts(texts()); })) QDialog::accept();
}

namespace {

// The values are the table's column indexes, 0 to 5, and must follow the order of the headings
// given in the ScopeDialog constructor.
enum ScopeColumn { COLUMN, TEST, TYPE, VALUE, TO, LETTER_CASE };

// A closed list, unlike column_field: the user can only pick. A text that is not among the choices
// selects nothing, which leaves the first choice current, so the order of the choices also sets
// the fallback.
QComboBox* choice_field(const std::vector<std::string>& choices, const std::string& text) {
  auto* field = new QComboBox;
  for (const std::string& choice : choices) field->addItem(QString::fromStdString(choice));
  field->setCurrentText(QString::fromStdString(text));
  return field;
}

}  // namespace

// base_ and scope_ both start as the given scope, but only scope_ takes the result. Each check
// thus begins from the same base_, however often OK is pressed.
ScopeDialog::ScopeDialog(QWidget* parent, std::string side, const Scope& scope,
                         std::vector<std::string> headers)
    : QDialog(parent),
      side_(std::move(side)),
      base_(scope),
      scope_(scope),
      headers_(std::move(headers)) {
  // Uses the member side_, because the parameter has been moved from by now.
  setWindowTitle(QString::fromStdString("Scope \u2014 " + side_ + " file"));
  auto* layout = new QVBoxLayout(this);
  auto* combine_row = new QHBoxLayout;
  combine_row->addWidget(
      new QLabel(QString::fromStdString("Compare the " + side_ + " rows that meet")));
  combine_ = new QComboBox(this);
  combine_->setObjectName("combine");
  // These two words are also compared in texts() and chosen in set_texts(), so a change of wording
  // has to be made in all three places.
  combine_->addItems({"all", "any"});
  combine_row->addWidget(combine_);
  combine_row->addWidget(new QLabel("of these conditions; other rows are left out."));
  combine_row->addStretch(1);
  layout->addLayout(combine_row);
  auto* hint = new QLabel(
      "one_of takes its values separated by | (write \\| for a bar); between takes From and "
      "To, either may be blank. Numbers and dates are written as rule files write them "
      "(1234.5, 2024-03-31). No condition: every row.",
      this);
  hint->setWordWrap(true);
  layout->addWidget(hint);
  table_ = editable_table(
      this, layout, "conditions", {"Column", "Test", "Type", "Value (From)", "To", "Letter case"},
      {"Add condition", "add_condition", "Remove condition", "remove_condition"},
      [this] { add_row(); });
  problem_ = problem_label(this);
  layout->addWidget(problem_);
  layout->addWidget(ok_cancel(this));
  resize(760, 340);
  set_texts(scope_texts(scope));
}

ScopeTexts ScopeDialog::texts() const {
  ScopeTexts texts;
  texts.any = combine_->currentText() == "any";
  // Which of the two readers fits a column depends on the widget set_texts puts there: line edits
  // for VALUE and TO, combo boxes for the other four. The wrong one would yield a null pointer
  // from the cast.
  auto combo = [this](int row, int column) {
    return qobject_cast<QComboBox*>(table_->cellWidget(row, column))->currentText().toStdString();
  };
  auto line = [this](int row, int column) {
    return qobject_cast<QLineEdit*>(table_->cellWidget(row, column))->text().toStdString();
  };
  for (int row = 0; row < table_->rowCount(); ++row) {
    // Filled by position, in the order column, test, type, value, to and letter case. The last
    // becomes a flag that is true only for "counts".
    texts.conditions.push_back({combo(row, COLUMN), combo(row, TEST), combo(row, TYPE),
                                line(row, VALUE), line(row, TO),
                                combo(row, LETTER_CASE) == "counts"});
  }
  return texts;
}

void ScopeDialog::set_texts(const ScopeTexts& texts) {
  combine_->setCurrentText(texts.any ? "any" : "all");
  table_->setRowCount(0);
  // Built once, at the first call, and shared by later ones. "equals" and "text" come first, so
  // they are what a condition shows when its own test or type is not in the list.
  static const std::vector<std::string> tests = {"equals", "one_of",    "between",
                                                 "blank",  "not_blank", "starts_with"};
  static const std::vector<std::string> types = {"text", "number", "integer", "date"};
  for (const ScopeConditionTexts& condition : texts.conditions) {
    int row = table_->rowCount();
    table_->insertRow(row);
    table_->setCellWidget(row, COLUMN, column_field(headers_, condition.column));
    table_->setCellWidget(row, TEST, choice_field(tests, condition.op));
    table_->setCellWidget(row, TYPE, choice_field(types, condition.type));
    table_->setCellWidget(row, VALUE, new QLineEdit(QString::fromStdString(condition.value)));
    table_->setCellWidget(row, TO, new QLineEdit(QString::fromStdString(condition.to)));
    // The flag is shown as a word and turned back by texts(): true becomes "counts", which reads
    // as true again, and "ignored" reads as false.
    table_->setCellWidget(
        row, LETTER_CASE,
        choice_field({"ignored", "counts"}, condition.case_sensitive ? "counts" : "ignored"));
  }
}

void ScopeDialog::add_row() {
  // The copy also carries the all/any choice, so rebuilding the dialog's contents does not reset
  // it.
  ScopeTexts current = texts();
  current.conditions.emplace_back();
  set_texts(current);
}

std::string ScopeDialog::problem() const { return problem_->text().toStdString(); }

void ScopeDialog::accept() {
  // side_ goes along with the texts and base_; a failed conversion leaves scope_ unchanged.
  if (checked(problem_, [this] { scope_ = scope_from_texts(texts(), side_, base_); })) {
    QDialog::accept();
  }
}

ExplainDialog::ExplainDialog(QWidget* parent, std::size_t count, const std::string& who)
    : QDialog(parent) {
  setWindowTitle("Explain differences");
  auto* layout = new QVBoxLayout(this);
  // The count serves only this sentence: 1 gives "Add 1 entry", 3 gives "Add 3 entries". The
  // dialog makes a single explanation, whatever the count.
  layout->addWidget(new QLabel(QString::fromStdString(
      "Add " + std::to_string(count) + (count == 1 ? " entry" : " entries") +
      " to the register, one per selected difference, with its key, field and values:")));
  auto* form = new QFormLayout;
  reason_ = new QLineEdit(this);
  reason_->setObjectName("reason");
  who_ = new QLineEdit(this);
  who_->setObjectName("who");
  status_ = new QComboBox(this);
  status_->setObjectName("status");
  // The list is not editable, so the status is one of these two.
  status_->addItems({ENTRY_EXPLAINED, ENTRY_ACCEPTED});
  expires_ = new QLineEdit(this);
  expires_->setObjectName("expires");
  expires_->setPlaceholderText("YYYY-MM-DD");
  expires_->setToolTip("The last day (UTC) the entries hold; blank for no end");
  form->addRow("Reason", reason_);
  form->addRow("Who", who_);
  form->addRow("Status", status_);
  form->addRow("Expires (optional)", expires_);
  layout->addLayout(form);
  problem_ = problem_label(this);
  layout->addWidget(problem_);
  layout->addWidget(ok_cancel(this));
  // The name is filled in from the caller, while the reason and the expiry date start blank.
  set_texts({"", who, ENTRY_EXPLAINED, ""});
}

ExplanationTexts ExplainDialog::texts() const {
  // Positional again: reason, who, status, expires. All four are given as strings, so the compiler
  // would not notice a wrong order.
  return {reason_->text().toStdString(), who_->text().toStdString(),
          status_->currentText().toStdString(), expires_->text().toStdString()};
}

void ExplainDialog::set_texts(const ExplanationTexts& texts) {
  reason_->setText(QString::fromStdString(texts.reason));
  who_->setText(QString::fromStdString(texts.who));
  // A status outside the two listed leaves the present selection as it is.
  status_->setCurrentText(QString::fromStdString(texts.status));
  expires_->setText(QString::fromStdString(texts.expires));
}

std::string ExplainDialog::problem() const { return problem_->text().toStdString(); }

void ExplainDialog::accept() {
  // The explanation is set only here, so it is of use to the caller only after the dialog was
  // accepted.
  if (checked(problem_, [this] { explanation_ = explanation_from_texts(texts()); })) {
    QDialog::accept();
  }
}

// The dialog keeps no result of its own: the work of signing off is done by the sign_off callback
// while the dialog is still open. That callback must hold a function, whereas browse_key may be
// empty.
SignOffDialog::SignOffDialog(QWidget* parent, const std::string& by,
                             std::function<std::string()> browse_key,
                             std::function<void(const SignOffTexts&)> sign_off)
    : QDialog(parent), sign_off_(std::move(sign_off)) {
  setWindowTitle("Sign off");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(
      new QLabel("Record in the register that this run was reviewed and closed: who, when, its "
                 "fingerprints, counts and open differences with their explanations. A key file "
                 "(Ed25519, PEM) signs the sign-off."));
  auto* form = new QFormLayout;
  by_ = new QLineEdit(this);
  by_->setObjectName("by");
  note_ = new QLineEdit(this);
  note_->setObjectName("note");
  key_file_ = new QLineEdit(this);
  key_file_->setObjectName("key_file");
  key_file_->setPlaceholderText("no key: not signed");
  key_file_->setToolTip("A private key file that only its owner may read (chmod 600)");
  auto* browse = new QPushButton("Browse\u2026", this);
  browse->setObjectName("browse_key");
  // The callback is moved into the handler, which keeps it as long as the connection lasts; the
  // constructor's parameter is empty afterwards.
  connect(browse, &QPushButton::clicked, this, [this, browse_key = std::move(browse_key)] {
    const std::string path = browse_key ? browse_key() : std::string();
    // An empty path, also the result when there is no browse callback, leaves a key file already
    // entered in place.
    if (!path.empty()) key_file_->setText(QString::fromStdString(path));
  });
  auto* key_row = new QHBoxLayout;
  key_row->addWidget(key_file_, 1);
  key_row->addWidget(browse);
  allow_own_ = new QCheckBox("Allow signing off differences I explained", this);
  allow_own_->setObjectName("allow_own");
  form->addRow("Name", by_);
  form->addRow("Note (optional)", note_);
  form->addRow("Key file (optional)", key_row);
  form->addRow("", allow_own_);
  layout->addLayout(form);
  problem_ = problem_label(this);
  layout->addWidget(problem_);
  layout->addWidget(ok_cancel(this));
  // Only the name is filled in. Signing off one's own explanations starts switched off, so it has
  // to be chosen each time the dialog is made.
  set_texts({by, "", "", false});
}

SignOffTexts SignOffDialog::texts() const {
  return {by_->text().toStdString(), note_->text().toStdString(), key_file_->text().toStdString(),
          allow_own_->isChecked()};
}

void SignOffDialog::set_texts(const SignOffTexts& texts) {
  by_->setText(QString::fromStdString(texts.by));
  note_->setText(QString::fromStdString(texts.note));
  key_file_->setText(QString::fromStdString(texts.key_file));
  allow_own_->setChecked(texts.allow_own_explanations);
}

std::string SignOffDialog::problem() const { return problem_->text().toStdString(); }

void SignOffDialog::accept() {
  // The dialog closes after the callback has run and checked() has returned true. Otherwise it
  // stays open with its texts, and pressing OK again calls the callback once more.
  if (checked(problem_, [this] { sign_off_(texts()); })) QDialog::accept();
}

}  // namespace quellbrook
