/*
 * Lets the user edit one side's database settings as plain texts and turns them into a
 * DatabaseSide when OK is pressed. The constructor builds the widgets, connects them and then
 * fills them through set_texts(); texts() reads them back, and accept() hands that reading to
 * database_from_texts(). The outcome is kept in database_: replaced by a successful OK, emptied by
 * "Use a file", and left at its starting value by Cancel. Both OK and "Use a file" close the
 * dialog as accepted, so a caller tells them apart by whether database() holds a value.
 */
#include "quellbrook/gui/database_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "quellbrook/base/errors.h"

namespace quellbrook {

// base_ keeps the settings the dialog was opened with and goes into each conversion, while
// database_ starts as the same value and is what changes.
DatabaseDialog::DatabaseDialog(QWidget* parent, const std::string& side,
                               const std::optional<DatabaseSide>& database)
    : QDialog(parent), side_(side), base_(database), database_(database) {
  setWindowTitle(QString::fromStdString("Database \u2014 " + side + " side"));
  auto* layout = new QVBoxLayout(this);
  auto* hint = new QLabel(
      "The side is read from a table or a query instead of a file; the query runs "
      "read-only. Never type a password into the connection: name the environment "
      "variable that holds it, or leave it to .pgpass, PGPASSWORD or odbc.ini.",
      this);
  hint->setWordWrap(true);
  layout->addWidget(hint);
  auto* form = new QFormLayout;
  driver_ = new QComboBox(this);
  driver_->setObjectName("driver");
  for (const std::string& driver : database_driver_choices()) {
    driver_->addItem(QString::fromStdString(driver));
  }
  form->addRow("Driver", driver_);
  connection_ = new QLineEdit(this);
  connection_->setObjectName("connection");
  form->addRow("Connection", connection_);
  table_choice_ = new QRadioButton("Table", this);
  table_choice_->setObjectName("table_choice");
  table_ = new QLineEdit(this);
  table_->setObjectName("table");
  table_->setPlaceholderText("table or schema.table");
  form->addRow(table_choice_, table_);
  query_choice_ = new QRadioButton("Query", this);
  query_choice_->setObjectName("query_choice");
  query_ = new QPlainTextEdit(this);
  query_->setObjectName("query");
  query_->setPlaceholderText("SELECT ... FROM ...");
  form->addRow(query_choice_, query_);
  password_env_ = new QLineEdit(this);
  password_env_->setObjectName("password_env");
  password_env_->setPlaceholderText("optional, e.g. LEDGER_PASSWORD");
  form->addRow("Password variable", password_env_);
  layout->addLayout(form);
  problem_ = new QLabel(this);
  problem_->setObjectName("problem");
  problem_->setWordWrap(true);
  problem_->hide();
  layout->addWidget(problem_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  QPushButton* use_file = buttons->addButton("Use a file", QDialogButtonBox::ResetRole);
  use_file->setObjectName("use_file");
  // accept() is virtual, so this connection reaches the override below and its check.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // A button with the reset role triggers neither accepted nor rejected, so it needs its own
  // connection. The qualified QDialog::accept() skips the override; otherwise unfinished texts
  // could keep the dialog open and database_ would be filled again.
  connect(use_file, &QPushButton::clicked, this, [this] {
    database_.reset();
    QDialog::accept();
  });
  connect(driver_, &QComboBox::currentTextChanged, this, [this] { driver_changed(); });
  // The two radio buttons share a parent and so exclude each other; watching one covers both
  // directions.
  connect(table_choice_, &QRadioButton::toggled, this, [this](bool table) {
    table_->setEnabled(table);
    query_->setEnabled(!table);
  });
  layout->addWidget(buttons);
  // Comes last because it uses every field created above.
  set_texts(database_texts(database));
}

void DatabaseDialog::driver_changed() {
  connection_->setPlaceholderText(
      QString::fromStdString(connection_hint(driver_->currentText().toStdString())));
}

DatabaseTexts DatabaseDialog::texts() const {
  DatabaseTexts texts;
  texts.driver = driver_->currentText().toStdString();
  texts.connection = connection_->text().toStdString();
  texts.use_query = query_choice_->isChecked();
  texts.table = table_->text().toStdString();
  texts.query = query_->toPlainText().toStdString();
  texts.password_env = password_env_->text().toStdString();
  return texts;
}

void DatabaseDialog::set_texts(const DatabaseTexts& texts) {
  driver_->setCurrentText(QString::fromStdString(texts.driver));
  // Selecting the driver that is already current emits no signal, so the hint is refreshed
  // directly.
  driver_changed();
  connection_->setText(QString::fromStdString(texts.connection));
  (texts.use_query ? query_choice_ : table_choice_)->setChecked(true);
  // Set here as well because toggled fires only on a change: on a new dialog with use_query true,
  // table_choice_ goes from unchecked to unchecked and its handler never runs.
  table_->setEnabled(!texts.use_query);
  query_->setEnabled(texts.use_query);
  table_->setText(QString::fromStdString(texts.table));
  query_->setPlainText(QString::fromStdString(texts.query));
  password_env_->setText(QString::fromStdString(texts.password_env));
}

std::string DatabaseDialog::problem() const { return problem_->text().toStdString(); }

void DatabaseDialog::accept() {
  try {
    // If the conversion throws, the assignment does not happen and database_ keeps its earlier
    // value.
    database_ = database_from_texts(texts(), side_, base_);
  } catch (const Error& error) {
    problem_->setText(QString::fromStdString(error.message()));
    problem_->show();
    return;
  }
  QDialog::accept();
}

}  // namespace quellbrook
