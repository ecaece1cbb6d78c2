#pragma once
// The widget-free half of the window's "Database…" dialog: a database side as the
// texts the dialog shows and takes, the hints beside them, and what the side's file
// field shows while a database is chosen. The dialog only shows these texts; every
// decision on them is made here.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quellbrook/model/model.h"

namespace quellbrook {

// The dialog's fields. The side reads `table` unless `use_query` is set, then
// `query`; an empty password variable leaves the password to the client library.
struct DatabaseTexts {
  std::string driver = "postgresql";
  std::string connection;
  bool use_query = false;
  std::string table;
  std::string query;
  std::string password_env;
  friend bool operator==(const DatabaseTexts&, const DatabaseTexts&) = default;
};

// "postgresql", "sqlite" and "odbc", in the order the dialog offers them.
std::vector<std::string> database_driver_choices();

// What the connection field's placeholder suggests for a driver. Throws nothing.
std::string connection_hint(std::string_view driver);

// The texts of a side; the defaults for none. Throws nothing.
DatabaseTexts database_texts(const std::optional<DatabaseSide>& database);

// The side the texts state, with a time-out the dialog keeps from `base` (the side
// it was opened with). `side` ("left" or "right") names it in messages. Throws
// InvalidValueError with the rule file's messages ("The left database needs a
// connection", "... must not hold a password; ...", an unknown driver).
DatabaseSide database_from_texts(const DatabaseTexts& texts, std::string_view side,
                                 const std::optional<DatabaseSide>& base = std::nullopt);

// What a side's file field shows while it reads a database: "Database: " and the
// side's description. Throws nothing.
std::string database_field_text(const DatabaseSide& database);

}  // namespace quellbrook
