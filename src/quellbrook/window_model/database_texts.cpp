/*
 * Converts a side's database settings to editable texts and back. database_from_texts looks up the
 * driver first, since nothing can be built without one, and runs check_database_side last, when
 * all members are set.
 */
#include "quellbrook/window_model/database_texts.h"

#include "quellbrook/base/errors.h"
#include "quellbrook/base/text.h"
#include "quellbrook/reading/database.h"

namespace quellbrook {

std::vector<std::string> database_driver_choices() {
  std::vector<std::string> choices;
  for (DatabaseDriver driver : {DatabaseDriver::postgresql, DatabaseDriver::sqlite,
                                DatabaseDriver::odbc, DatabaseDriver::clickhouse}) {
    choices.emplace_back(to_text(driver));
  }
  return choices;
}

std::string connection_hint(std::string_view driver) {
  if (driver == "postgresql")
    return "host=db.example.com dbname=ledger user=analyst, or service=ledger";
  if (driver == "sqlite") return "the database file, e.g. C:\\data\\ledger.sqlite";
  if (driver == "odbc") return "a data source name, or DSN=ledger;UID=analyst";
  if (driver == "clickhouse") return "host=ch.example.com port=8123 database=ledger user=analyst";
  return "";
}

DatabaseTexts database_texts(const std::optional<DatabaseSide>& database) {
  DatabaseTexts texts;
  if (!database) return texts;
  texts.driver = std::string(to_text(database->driver));
  texts.connection = database->connection;
  // A stored query decides the choice, so a side with a table alone comes back with use_query
  // false.
  texts.use_query = database->query.has_value();
  texts.table = database->table.value_or("");
  texts.query = database->query.value_or("");
  texts.password_env = database->password_env.value_or("");
  return texts;
}

DatabaseSide database_from_texts(const DatabaseTexts& texts, std::string_view side,
                                 const std::optional<DatabaseSide>& base) {
  // The lookup ignores blanks around the name, while the error quotes the text exactly as entered.
  std::optional<DatabaseDriver> driver = database_driver_named(trim(texts.driver));
  if (!driver) {
    throw InvalidValueError("Unsupported database driver " + quoted_text(texts.driver) +
                            " for the " + std::string(side) +
                            " side; expected postgresql, sqlite, odbc or clickhouse");
  }
  DatabaseSide database;
  database.driver = *driver;
  // Blanks around a pasted connection or name are never meant.
  database.connection = trim(texts.connection);
  // Only the chosen source is stored; a text left in the other field is dropped. The query is kept
  // exactly as typed, unlike the table name.
  if (texts.use_query) {
    database.query = texts.query;
  } else {
    database.table = trim(texts.table);
  }
  std::string variable = trim(texts.password_env);
  // A blank text leaves the member unset instead of storing an empty name.
  if (!variable.empty()) database.password_env = variable;
  // The texts filled by database_texts carry no timeout, so without this step editing a side would
  // lose the one it had.
  if (base) database.timeout = base->timeout;
  check_database_side(database, side);
  return database;
}

std::string database_field_text(const DatabaseSide& database) {
  return "Database: " + database_side_text(database);
}

}  // namespace quellbrook
