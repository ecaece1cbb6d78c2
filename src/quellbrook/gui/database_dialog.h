#pragma once
// The "Database…" dialog of one side: the driver, the connection, a table or a query,
// and the environment variable that holds the password. The texts are read and
// checked by the database texts unit; the dialog only shows them and the problem
// found. "Use a file" sets the side back to reading a file.

#include <QDialog>
#include <optional>
#include <string>

#include "quellbrook/model/model.h"
#include "quellbrook/window_model/database_texts.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;

namespace quellbrook {

class DatabaseDialog : public QDialog {
 public:
  // `side` ("left" or "right") names the side in the title and in messages. The
  // fields start with the texts of `database` (the defaults for none).
  DatabaseDialog(QWidget* parent, const std::string& side,
                 const std::optional<DatabaseSide>& database);

  DatabaseTexts texts() const;
  void set_texts(const DatabaseTexts& texts);
  // The side the dialog was closed with by OK; absent after "Use a file".
  const std::optional<DatabaseSide>& database() const { return database_; }
  // The message of the last check that failed, or "".
  std::string problem() const;

  // Closes the dialog only when its texts state a valid side; otherwise shows why
  // and stays open.
  void accept() override;

 private:
  void driver_changed();

  std::string side_;
  std::optional<DatabaseSide> base_;
  std::optional<DatabaseSide> database_;
  QComboBox* driver_ = nullptr;
  QLineEdit* connection_ = nullptr;
  QRadioButton* table_choice_ = nullptr;
  QRadioButton* query_choice_ = nullptr;
  QLineEdit* table_ = nullptr;
  QPlainTextEdit* query_ = nullptr;
  QLineEdit* password_env_ = nullptr;
  QLabel* problem_ = nullptr;
};

}  // namespace quellbrook
