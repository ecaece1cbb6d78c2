// A database side as a rule file gives it: the drivers' names, the checks of its
// table, query, password variable and connection text, and its JSON.
#include <algorithm>
#include <cctype>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/text.h"
#include "quellbrook/reading/database.h"
#include "quellbrook/reading/database_internal.h"

namespace quellbrook {

namespace database_detail {
// Defined beside the PostgreSQL reader, whose library reads connection texts.
bool postgresql_connection_holds_password(const std::string& connection, bool& readable);
}  // namespace database_detail

namespace {

// The cast to unsigned char is needed because toupper is undefined for a negative char, which any
// byte above 127 is where char is signed.
std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The key=value pairs of an ODBC connection text: ";" between pairs, a value in
// braces may hold ";" and "}}" for "}". Keys are upper-cased and trimmed.
std::vector<std::pair<std::string, std::string>> odbc_pairs(std::string_view text) {
  // Each pass of the loop reads one part and moves "at" past its ";". For example,
  // "Driver={A;B}}C};UID=me" gives DRIVER with "A;B}C", then UID with "me". No text is refused:
  // whatever cannot be read as a pair still comes back in some form.
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t equals = text.find('=', at);
    std::size_t semicolon = text.find(';', at);
    // With "Sales;UID=me" the first ";" comes before the first "=", so "Sales" is stored under an
    // empty key. Without this test the key would be read as "SALES;UID".
    if (equals == std::string_view::npos ||
        (semicolon != std::string_view::npos && semicolon < equals)) {
      // A part without "=": a data source name on its own, or nothing.
      std::size_t end = semicolon == std::string_view::npos ? text.size() : semicolon;
      std::string part = trim(text.substr(at, end - at));
      if (!part.empty()) pairs.emplace_back("", part);
      // When no ";" is left this puts "at" one past the end of the text, which ends the loop.
      at = end + 1;
      continue;
    }
    std::string key = upper_ascii(trim(text.substr(at, equals - at)));
    std::size_t value_at = equals + 1;
    while (value_at < text.size() && text[value_at] == ' ') ++value_at;
    std::string value;
    if (value_at < text.size() && text[value_at] == '{') {
      std::size_t i = value_at + 1;
      // Leaves i on the closing brace, or at the end of the text if the brace is never closed; the
      // value is then all that remains.
      for (; i < text.size(); ++i) {
        if (text[i] == '}') {
          if (i + 1 < text.size() && text[i + 1] == '}') {
            value += '}';
            ++i;
            continue;
          }
          break;
        }
        value += text[i];
      }
      // The search starts at the closing brace, not at the ";" found earlier, which may lie inside
      // the braces. Anything between the brace and the next ";" is dropped.
      std::size_t end = text.find(';', i);
      at = end == std::string_view::npos ? text.size() : end + 1;
    } else {
      // Only the first "=" splits a pair, so "A=b=c" gives the value "b=c".
      std::size_t end = semicolon == std::string_view::npos ? text.size() : semicolon;
      value = trim(text.substr(value_at, end - value_at));
      at = end + 1;
    }
    pairs.emplace_back(std::move(key), std::move(value));
  }
  return pairs;
}

// Keys that carry a secret in the connection texts of the drivers users reach
// through ODBC: passwords, tokens and secrets under any of their spellings.
bool secret_key(const std::string& key) {
  // The words are looked for anywhere in the key, so ACCESSTOKEN and CLIENT_SECRET match too. The
  // key must already be in upper case.
  for (const char* word : {"PWD", "PASSWORD", "TOKEN", "SECRET"}) {
    if (key.find(word) != std::string::npos) return true;
  }
  return false;
}

// Answers from the keys alone for ODBC and ClickHouse, and through the PostgreSQL library for its
// own texts. A text that cannot be read throws instead of counting as one without a password. The
// side is only used to word the message.
bool connection_holds_password(const DatabaseSide& database, std::string_view side) {
  switch (database.driver) {
    case DatabaseDriver::postgresql: {
      bool readable = true;
      bool holds =
          database_detail::postgresql_connection_holds_password(database.connection, readable);
      if (!readable) {
        // The library's own words could repeat part of the text, a password included.
        throw InvalidValueError("The " + std::string(side) +
                                " database connection is not a PostgreSQL connection text: "
                                "give key=value pairs (host=... dbname=...), a service "
                                "(service=...) or a postgresql:// address");
      }
      return holds;
    }
    case DatabaseDriver::odbc:
      // odbc_pairs has no unreadable outcome, so unlike the other two parsed drivers there is
      // nothing to refuse here.
      for (const auto& [key, value] : odbc_pairs(database.connection)) {
        if (secret_key(key)) return true;
      }
      return false;
    case DatabaseDriver::clickhouse: {
      bool readable = true;
      auto pairs = database_detail::clickhouse_pairs(database.connection, readable);
      if (!readable) {
        throw InvalidValueError("The " + std::string(side) +
                                " database connection is not a ClickHouse connection text: give "
                                "key=value pairs separated by blanks (host=... port=... "
                                "database=... user=...)");
      }
      for (const auto& [key, value] : pairs) {
        // Keys are put in upper case here because secret_key compares with upper-case words.
        if (secret_key(upper_ascii(key))) return true;
      }
      return false;
    }
    // An SQLite connection names a database file, so no keys are looked for in it.
    case DatabaseDriver::sqlite:
      return false;
  }
  return false;
}

// Completes the sentence that check_database_side begins, so it starts in lower case and has no
// full stop. SQLite shares the general advice, though that check never asks for it, as
// connection_holds_password is false for SQLite.
std::string password_advice(DatabaseDriver driver) {
  switch (driver) {
    case DatabaseDriver::postgresql:
      return "name the environment variable that holds it with password_env, or use a "
             "password file (.pgpass) or PGPASSWORD";
    case DatabaseDriver::odbc:
      return "name the environment variable that holds it with password_env, or keep it in "
             "the data source's odbc.ini entry";
    case DatabaseDriver::sqlite:
    case DatabaseDriver::clickhouse:
      break;
  }
  return "name the environment variable that holds it with password_env";
}

// Environment variable names as shells write them: a letter or "_", then letters,
// digits and "_".
bool is_variable_name(std::string_view name) {
  // The test for an empty name must come first, since name[0] is read right after it. DB_PASS2 is
  // accepted; 2DB and DB-PASS are not.
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return c == '_' || std::isalnum(static_cast<unsigned char>(c));
  });
}

// An absent member and a null one both give nullptr, so callers leave the field unset. Any other
// kind than text throws instead of being converted. An empty text is returned as it is and left to
// check_database_side.
const JsonValue* text_member(const JsonValue& object, const char* name, std::string_view side) {
  const JsonValue* member = object.find(name);
  if (!member || member->is_null()) return nullptr;
  if (!member->is_string()) {
    throw WrongTypeError("The " + std::string(side) + " database's \"" + name +
                         "\" must be a text");
  }
  return member;
}

}  // namespace

// These names are also what database_driver_named accepts and what database_side_json writes, so
// changing one changes which rule files can be read.
std::string_view to_text(DatabaseDriver driver) {
  switch (driver) {
    case DatabaseDriver::postgresql:
      return "postgresql";
    case DatabaseDriver::sqlite:
      return "sqlite";
    case DatabaseDriver::odbc:
      return "odbc";
    case DatabaseDriver::clickhouse:
      return "clickhouse";
  }
  return "sqlite";
}

// The match is exact, so "SQLite" gives no driver. A new driver must be added to this list as well
// as to to_text, or its name is never recognised.
std::optional<DatabaseDriver> database_driver_named(std::string_view name) {
  for (DatabaseDriver driver : {DatabaseDriver::postgresql, DatabaseDriver::sqlite,
                                DatabaseDriver::odbc, DatabaseDriver::clickhouse}) {
    if (to_text(driver) == name) return driver;
  }
  return std::nullopt;
}

// Gives, for example, "sqlite: sales.db, table orders". The connection is printed whole, so a
// password is kept out only by the refusal in check_database_side.
std::string database_side_text(const DatabaseSide& database) {
  std::string text = std::string(to_text(database.driver)) + ": " + database.connection;
  if (database.table) return text + ", table " + *database.table;
  return text + ", query " + database.query.value_or("");
}

// Makes a relative SQLite file name absolute, counted from the rule file's folder: with folder
// /srv/rules, "../data/a.db" becomes /srv/data/a.db. The "..", being resolved lexically, is
// removed without looking at the disk or following links.
DatabaseSide database_file_from(DatabaseSide database, const std::filesystem::path& folder) {
  if (database.driver != DatabaseDriver::sqlite) return database;
  const std::string& file = database.connection;
  // An empty connection must stay empty: joined to the folder it would become a path and pass the
  // check for a missing connection. The "file:" and ":memory:" forms have their own meaning to
  // SQLite, which a folder in front would destroy.
  if (file.empty() || file.rfind("file:", 0) == 0 || file == ":memory:") return database;
  std::filesystem::path path = path_from_text(file);
  if (path.is_absolute()) return database;
  // A rule file named without a folder is in the working folder.
  const std::filesystem::path base =
      folder.empty() ? std::filesystem::current_path() : std::filesystem::absolute(folder);
  database.connection = path_text((base / path).lexically_normal());
  return database;
}

// An empty path tells the caller that the side names no plain file: another driver, or a "file:"
// address, which is not taken apart here.
std::filesystem::path database_input_file(const DatabaseSide& database) {
  if (database.driver != DatabaseDriver::sqlite || database.connection.rfind("file:", 0) == 0) {
    return {};
  }
  return path_from_text(database.connection);
}

// Running this twice changes nothing more, because the first run leaves absolute paths, which
// database_file_from returns untouched.
void database_files_from(Config& config, const std::filesystem::path& folder) {
  if (config.left_database)
    config.left_database = database_file_from(*config.left_database, folder);
  if (config.right_database) {
    config.right_database = database_file_from(*config.right_database, folder);
  }
}

// Splits at points outside double quotes and removes the quoting: main."a.b" gives main and a.b,
// and "x""y" in its quotes gives x"y. The number of parts is not limited here.
std::vector<std::string> table_name_parts(std::string_view table) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  // Builds the exception without throwing it, so each "throw bad()" below stays visible as an
  // exit.
  auto bad = [&] {
    return InvalidValueError("Table name " + quoted_text(table) +
                             " must be written as table or schema.table, a part that holds a "
                             "point or a double quote in double quotes");
  };
  while (true) {
    std::string part;
    if (at < table.size() && table[at] == '"') {
      std::size_t i = at + 1;
      bool closed = false;
      for (; i < table.size(); ++i) {
        if (table[i] == '"') {
          if (i + 1 < table.size() && table[i + 1] == '"') {
            part += '"';
            ++i;
            continue;
          }
          closed = true;
          break;
        }
        part += table[i];
      }
      if (!closed) throw bad();
      at = i + 1;
      // After a closing quote only a point or the end may follow, so "a"b is refused.
      if (at < table.size() && table[at] != '.') throw bad();
    } else {
      std::size_t end = table.find('.', at);
      if (end == std::string_view::npos) end = table.size();
      part = std::string(table.substr(at, end - at));
      // A quote is special only at the start of a part; one further in, as in a"b, is an error and
      // not a character of the name.
      if (part.find('"') != std::string::npos) throw bad();
      at = end;
    }
    // Catches an empty name, a doubled point as in a..b, and an empty pair of quotes.
    if (part.empty()) throw bad();
    parts.push_back(std::move(part));
    if (at >= table.size()) break;
    ++at;  // the point
    if (at >= table.size()) throw bad();
  }
  return parts;
}

// Throws at the first rule that is broken, so a message names one problem at a time. The tests on
// single fields come before the one that parses the connection.
void check_database_side(const DatabaseSide& database, std::string_view side) {
  const std::string subject = "The " + std::string(side) + " database";
  if (database.connection.empty()) throw InvalidValueError(subject + " needs a connection");
  bool table = database.table.has_value();
  bool query = database.query.has_value();
  // Equal flags mean that both are given or neither is; past this point exactly one is set.
  if (table == query) {
    throw InvalidValueError(subject + " needs either a table or a query, not " +
                            (table ? "both" : "neither"));
  }
  if (table) {
    if (database.table->empty()) throw InvalidValueError(subject + " needs a table name");
    // Called only for the exception it throws on a badly written name; the parts are discarded.
    table_name_parts(*database.table);
  }
  if (query && trim(*database.query).empty()) {
    throw InvalidValueError(subject + " needs a query text");
  }
  if (database.password_env && !is_variable_name(*database.password_env)) {
    throw InvalidValueError(subject +
                            "'s password_env must name an environment variable "
                            "(letters, digits and _), not " +
                            quoted_text(*database.password_env));
  }
  if (database.timeout && *database.timeout < 1) {
    throw InvalidValueError(subject + "'s timeout must be at least 1 second");
  }
  // The message gives advice without quoting the connection, since that would print the password
  // it has just found.
  if (connection_holds_password(database, side)) {
    throw InvalidValueError(subject + " connection must not hold a password; " +
                            password_advice(database.driver));
  }
}

// Gathers the name of every option that does not apply before throwing, so that one message lists
// them all.
void check_database_side_options(const std::optional<std::string>& sheet,
                                 const ReadOptions& options, std::string_view side) {
  std::vector<std::string> file_only;
  if (sheet) file_only.emplace_back("sheet");
  if (options.encoding) file_only.emplace_back("encoding");
  if (options.delimiter) file_only.emplace_back("delimiter");
  if (options.quote) file_only.emplace_back("quote");
  if (options.header_row) file_only.emplace_back("header_row");
  if (options.comment) file_only.emplace_back("comment");
  // Numbers come from the database as the database writes them, exact decimals
  // included: separators for text files would misread them.
  if (options.decimal_separator) file_only.emplace_back("decimal_separator");
  if (options.thousands_separator) file_only.emplace_back("thousands_separator");
  // The last option is found by elimination: everything already named is cleared from a copy, and
  // if something is still set it is reported as trailing_empty_columns. A field added to
  // ReadOptions and counted by empty() must be cleared here too, or it is reported under that
  // name.
  ReadOptions rest = options;
  rest.encoding.reset();
  rest.delimiter.reset();
  rest.quote.reset();
  rest.header_row.reset();
  rest.comment.reset();
  rest.decimal_separator.reset();
  rest.thousands_separator.reset();
  // Cleared without being listed above, because a date order is allowed for a database side.
  rest.date_order.reset();
  if (!rest.empty()) file_only.emplace_back("trailing_empty_columns");
  if (file_only.empty()) return;
  std::string names;
  // Sheet and encoding together give "sheet, encoding"; the separator is left out before the first
  // name.
  for (const std::string& name : file_only) names += (names.empty() ? "" : ", ") + name;
  throw InvalidValueError("The " + std::string(side) + " side is read from a database: " + names +
                          " apply to files only");
}

// Reads the members one by one and leaves the rules between them to check_database_side at the
// end. A missing connection therefore stays empty here and is refused there.
DatabaseSide database_side_from_json(const JsonValue& object, std::string_view side) {
  if (!object.is_object()) {
    throw WrongTypeError("The " + std::string(side) + " \"database\" must be an object");
  }
  DatabaseSide database;
  const JsonValue* driver = text_member(object, "driver", side);
  if (!driver) throw InvalidValueError("The " + std::string(side) + " database needs a driver");
  std::optional<DatabaseDriver> named = database_driver_named(driver->as_string());
  if (!named) {
    throw InvalidValueError("Unsupported database driver " + quoted_text(driver->as_string()) +
                            " for the " + std::string(side) +
                            " side; expected postgresql, sqlite, odbc or clickhouse");
  }
  database.driver = *named;
  if (const JsonValue* connection = text_member(object, "connection", side)) {
    database.connection = connection->as_string();
  }
  if (const JsonValue* table = text_member(object, "table", side))
    database.table = table->as_string();
  if (const JsonValue* query = text_member(object, "query", side))
    database.query = query->as_string();
  if (const JsonValue* name = text_member(object, "password_env", side)) {
    database.password_env = name->as_string();
  }
  const JsonValue* timeout = object.find("timeout");
  if (timeout && !timeout->is_null()) {
    // The range is tested on the big integer, so a huge number is refused before it could
    // overflow; get_si then always fits.
    mpz_class seconds = json_whole_number(*timeout);
    if (seconds < 1 || seconds > mpz_class(31536000)) {
      throw InvalidValueError("The " + std::string(side) +
                              " database's timeout must be from 1 to 31536000 seconds");
    }
    database.timeout = seconds.get_si();
  }
  check_database_side(database, side);
  return database;
}

// Writes only the fields that are set, and database_side_from_json reads the missing ones as unset
// again. For the password it is the variable's name that is written, not its value.
JsonValue database_side_json(const DatabaseSide& database) {
  JsonValue object = JsonValue::object(
      {{"driver", std::string(to_text(database.driver))}, {"connection", database.connection}});
  if (database.table) object.set("table", *database.table);
  if (database.query) object.set("query", *database.query);
  if (database.password_env) object.set("password_env", *database.password_env);
  // Going through decimal text makes the conversion independent of the width of the timeout's
  // integer type.
  if (database.timeout) object.set("timeout", mpz_class(std::to_string(*database.timeout)));
  return object;
}

}  // namespace quellbrook
