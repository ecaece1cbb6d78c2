#include "quellbrook/reading/database.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/text.h"
#include "quellbrook/reading/database_internal.h"
#include "quellbrook/reading/loader_internal.h"

namespace quellbrook {

namespace database_detail {
// Defined beside the PostgreSQL reader, whose library reads connection texts.
bool postgresql_connection_holds_password(const std::string& connection, bool& readable);
}  // namespace database_detail

namespace {

using database_detail::Failure;

std::string capitalized(std::string_view side) {
  std::string text(side);
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The key=value pairs of an ODBC connection text: ";" between pairs, a value in
// braces may hold ";" and "}}" for "}". Keys are upper-cased and trimmed.
std::vector<std::pair<std::string, std::string>> odbc_pairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t equals = text.find('=', at);
    std::size_t semicolon = text.find(';', at);
    if (equals == std::string_view::npos ||
        (semicolon != std::string_view::npos && semicolon < equals)) {
      // A part without "=": a data source name on its own, or nothing.
      std::size_t end = semicolon == std::string_view::npos ? text.size() : semicolon;
      std::string part = trim(text.substr(at, end - at));
      if (!part.empty()) pairs.emplace_back("", part);
      at = end + 1;
      continue;
    }
    std::string key = upper_ascii(trim(text.substr(at, equals - at)));
    std::size_t value_at = equals + 1;
    while (value_at < text.size() && text[value_at] == ' ') ++value_at;
    std::string value;
    if (value_at < text.size() && text[value_at] == '{') {
      std::size_t i = value_at + 1;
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
      std::size_t end = text.find(';', i);
      at = end == std::string_view::npos ? text.size() : end + 1;
    } else {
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
  for (const char* word : {"PWD", "PASSWORD", "TOKEN", "SECRET"}) {
    if (key.find(word) != std::string::npos) return true;
  }
  return false;
}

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
        if (secret_key(upper_ascii(key))) return true;
      }
      return false;
    }
    case DatabaseDriver::sqlite:
      return false;
  }
  return false;
}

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
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return c == '_' || std::isalnum(static_cast<unsigned char>(c));
  });
}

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

std::optional<DatabaseDriver> database_driver_named(std::string_view name) {
  for (DatabaseDriver driver : {DatabaseDriver::postgresql, DatabaseDriver::sqlite,
                                DatabaseDriver::odbc, DatabaseDriver::clickhouse}) {
    if (to_text(driver) == name) return driver;
  }
  return std::nullopt;
}

std::string database_side_text(const DatabaseSide& database) {
  std::string text = std::string(to_text(database.driver)) + ": " + database.connection;
  if (database.table) return text + ", table " + *database.table;
  return text + ", query " + database.query.value_or("");
}

DatabaseSide database_file_from(DatabaseSide database, const std::filesystem::path& folder) {
  if (database.driver != DatabaseDriver::sqlite) return database;
  const std::string& file = database.connection;
  if (file.empty() || file.rfind("file:", 0) == 0 || file == ":memory:") return database;
  std::filesystem::path path = path_from_text(file);
  if (path.is_absolute()) return database;
  // A rule file named without a folder is in the working folder.
  const std::filesystem::path base =
      folder.empty() ? std::filesystem::current_path() : std::filesystem::absolute(folder);
  database.connection = path_text((base / path).lexically_normal());
  return database;
}

std::filesystem::path database_input_file(const DatabaseSide& database) {
  if (database.driver != DatabaseDriver::sqlite || database.connection.rfind("file:", 0) == 0) {
    return {};
  }
  return path_from_text(database.connection);
}

void database_files_from(Config& config, const std::filesystem::path& folder) {
  if (config.left_database)
    config.left_database = database_file_from(*config.left_database, folder);
  if (config.right_database) {
    config.right_database = database_file_from(*config.right_database, folder);
  }
}

std::vector<std::string> table_name_parts(std::string_view table) {
  std::vector<std::string> parts;
  std::size_t at = 0;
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
      if (at < table.size() && table[at] != '.') throw bad();
    } else {
      std::size_t end = table.find('.', at);
      if (end == std::string_view::npos) end = table.size();
      part = std::string(table.substr(at, end - at));
      if (part.find('"') != std::string::npos) throw bad();
      at = end;
    }
    if (part.empty()) throw bad();
    parts.push_back(std::move(part));
    if (at >= table.size()) break;
    ++at;  // the point
    if (at >= table.size()) throw bad();
  }
  return parts;
}

void check_database_side(const DatabaseSide& database, std::string_view side) {
  const std::string subject = "The " + std::string(side) + " database";
  if (database.connection.empty()) throw InvalidValueError(subject + " needs a connection");
  bool table = database.table.has_value();
  bool query = database.query.has_value();
  if (table == query) {
    throw InvalidValueError(subject + " needs either a table or a query, not " +
                            (table ? "both" : "neither"));
  }
  if (table) {
    if (database.table->empty()) throw InvalidValueError(subject + " needs a table name");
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
  if (connection_holds_password(database, side)) {
    throw InvalidValueError(subject + " connection must not hold a password; " +
                            password_advice(database.driver));
  }
}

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
  ReadOptions rest = options;
  rest.encoding.reset();
  rest.delimiter.reset();
  rest.quote.reset();
  rest.header_row.reset();
  rest.comment.reset();
  rest.decimal_separator.reset();
  rest.thousands_separator.reset();
  rest.date_order.reset();
  if (!rest.empty()) file_only.emplace_back("trailing_empty_columns");
  if (file_only.empty()) return;
  std::string names;
  for (const std::string& name : file_only) names += (names.empty() ? "" : ", ") + name;
  throw InvalidValueError("The " + std::string(side) + " side is read from a database: " + names +
                          " apply to files only");
}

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

JsonValue database_side_json(const DatabaseSide& database) {
  JsonValue object = JsonValue::object(
      {{"driver", std::string(to_text(database.driver))}, {"connection", database.connection}});
  if (database.table) object.set("table", *database.table);
  if (database.query) object.set("query", *database.query);
  if (database.password_env) object.set("password_env", *database.password_env);
  if (database.timeout) object.set("timeout", mpz_class(std::to_string(*database.timeout)));
  return object;
}

// ---------------------------------------------------------------- stored values

void StoredRecord::add_real(double value) {
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  add(StoredKind::real, std::string_view(bytes, sizeof bytes));
}

void StoredRecord::add_date_time(const DateTime& value) {
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  add(StoredKind::date_time, std::string_view(bytes, sizeof bytes));
}

void StoredRecord::add_date(const Date& value) {
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  add(StoredKind::date, std::string_view(bytes, sizeof bytes));
}

void StoredRecord::add_time(const TimeOfDay& value) {
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  add(StoredKind::time, std::string_view(bytes, sizeof bytes));
}

namespace {
template <class T>
T stored_bytes(std::string_view bytes) {
  T value;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}
}  // namespace

CellValue stored_value(StoredKind kind, std::string_view bytes) {
  switch (kind) {
    case StoredKind::empty:
      return Empty{};
    case StoredKind::text:
      return std::string(bytes);
    case StoredKind::integer:
      return mpz_class(std::string(bytes));
    case StoredKind::real:
      return stored_bytes<double>(bytes);
    case StoredKind::boolean:
      return bytes[0] != 0;
    case StoredKind::date_time:
      return stored_bytes<DateTime>(bytes);
    case StoredKind::date:
      return stored_bytes<Date>(bytes);
    case StoredKind::time:
      return stored_bytes<TimeOfDay>(bytes);
  }
  return Empty{};
}

// ---------------------------------------------------------------- reading

namespace {

std::unique_ptr<database_detail::DatabaseReader> open_reader(
    const database_detail::SideContext& context, bool rows) {
  switch (context.database().driver) {
    case DatabaseDriver::postgresql:
      return database_detail::open_postgresql(context, rows);
    case DatabaseDriver::sqlite:
      return database_detail::open_sqlite(context, rows);
    case DatabaseDriver::odbc:
      return database_detail::open_odbc(context, rows);
    case DatabaseDriver::clickhouse:
      return database_detail::open_clickhouse(context, rows);
  }
  return nullptr;
}

// The column names cleaned and checked as a file's headers are, the side named.
std::vector<std::string> cleaned_columns(const std::vector<std::string>& columns,
                                         const DatabaseSide& database, std::string_view side) {
  std::vector<std::string> headers;
  headers.reserve(columns.size());
  for (const std::string& column : columns) headers.push_back(trim(column));
  try {
    loader_detail::validate_headers(headers);
  } catch (const DataFileError& error) {
    std::string subject =
        capitalized(side) + (database.table ? " table " + *database.table : std::string(" query"));
    throw DataFileError(subject + ": " + error.what());
  }
  return headers;
}

}  // namespace

std::vector<std::string> inspect_database(const DatabaseSide& database, std::string_view side) {
  check_database_side(database, side);
  database_detail::SideContext context(database, side);
  std::unique_ptr<database_detail::DatabaseReader> reader = open_reader(context, false);
  return cleaned_columns(reader->columns(), database, side);
}

DatabaseRows::DatabaseRows(const DatabaseSide& database, std::string_view side) {
  check_database_side(database, side);
  database_detail::SideContext context(database, side);
  reader_ = open_reader(context, true);
  headers_ = cleaned_columns(reader_->columns(), database, side);
  kept_.resize(headers_.size());
  slots_.resize(headers_.size());
  for (std::size_t i = 0; i < headers_.size(); ++i) kept_[i] = slots_[i] = i;
}

DatabaseRows::DatabaseRows(DatabaseRows&&) noexcept = default;
DatabaseRows& DatabaseRows::operator=(DatabaseRows&&) noexcept = default;
DatabaseRows::~DatabaseRows() = default;

void DatabaseRows::keep_columns(const std::vector<std::size_t>& columns) {
  kept_.clear();
  slots_.assign(headers_.size(), SIZE_MAX);
  std::vector<bool> wanted(headers_.size(), false);
  for (std::size_t column : columns) {
    if (column < wanted.size()) wanted[column] = true;
  }
  for (std::size_t column = 0; column < headers_.size(); ++column) {
    if (!wanted[column]) continue;
    slots_[column] = kept_.size();
    kept_.push_back(column);
  }
}

bool DatabaseRows::next(Cursor& cursor, std::uint64_t& locator) {
  if (ended_) return false;
  record_.clear();
  if (!reader_->next(record_)) {
    ended_ = true;
    reader_.reset();  // the connection closes as soon as the read is complete
    return false;
  }
  // Keep the columns fetches will ask for; the cursor shows the whole record.
  locator = starts_.size();
  std::size_t start = data_.size();
  starts_.push_back(start);
  for (std::size_t column : kept_) {
    std::uint32_t begin = column == 0 ? 0 : record_.ends[column - 1];
    std::uint32_t end = record_.ends[column];
    std::size_t at = data_.size();
    std::size_t bytes = end - begin;
    if (at + bytes > data_.capacity())
      data_.reserve(std::max(data_.capacity() * 2, at + bytes + 65536));
    data_.resize(at + bytes);
    std::memcpy(data_.data() + at, record_.data.data() + begin, bytes);
    ends_.push_back(static_cast<std::uint32_t>(data_.size() - start));
    kinds_.push_back(record_.kinds[column]);
  }
  cursor.show(record_.kinds.data(), record_.ends.data(), record_.data.data(), record_.kinds.size(),
              nullptr);
  return true;
}

void DatabaseRows::fetch(std::uint64_t locator, Cursor& cursor, std::size_t) const {
  std::size_t first = static_cast<std::size_t>(locator) * kept_.size();
  cursor.show(kinds_.data() + first, ends_.data() + first, data_.data() + starts_[locator],
              kept_.size(), slots_.data());
}

const char* DatabaseRows::address(std::uint64_t locator) const {
  return data_.data() + starts_[locator];
}

// ---------------------------------------------------------------- sessions

DatabaseSession::DatabaseSession(const DatabaseSide& database, std::string_view side,
                                 const std::function<void(void*)>& on_open)
    : database_(database), side_(side) {
  check_database_side(database, side);
  context_ = std::make_unique<database_detail::SideContext>(database, side);
  switch (database.driver) {
    case DatabaseDriver::postgresql:
      session_ = database_detail::open_postgresql_session(*context_);
      break;
    case DatabaseDriver::sqlite:
      session_ = database_detail::open_sqlite_session(*context_, on_open);
      break;
    case DatabaseDriver::clickhouse:
      session_ = database_detail::open_clickhouse_session(*context_);
      break;
    case DatabaseDriver::odbc:
      throw InvalidValueError("The " + side_ + " database (odbc) is read whole");
  }
}

DatabaseSession::DatabaseSession(DatabaseSession&&) noexcept = default;
DatabaseSession::~DatabaseSession() = default;

std::string DatabaseSession::statement() const { return context_->statement(); }

std::vector<std::string> DatabaseSession::headers(std::vector<ColumnType>& types,
                                                  std::vector<std::string>& names) {
  std::unique_ptr<database_detail::DatabaseReader> reader = session_->describe(statement());
  names = reader->columns();
  types = reader->column_types();
  types.resize(reader->columns().size(), ColumnType::other);
  return cleaned_columns(reader->columns(), database_, side_);
}

void DatabaseSession::read(const std::string& sql,
                           const std::function<void(const StoredRecord&)>& on_record) {
  std::unique_ptr<database_detail::DatabaseReader> reader = session_->read(sql);
  StoredRecord record;
  while (true) {
    record.clear();
    if (!reader->next(record)) break;
    on_record(record);
  }
}

std::uint64_t FetchedRows::add(const StoredRecord& record, std::size_t first) {
  std::uint64_t locator = starts_.size();
  std::size_t begin = first == 0 ? 0 : record.ends[first - 1];
  starts_.push_back(data_.size());
  first_end_.push_back(ends_.size());
  data_.append(record.data, begin, record.data.size() - begin);
  for (std::size_t i = first; i < record.kinds.size(); ++i) {
    kinds_.push_back(record.kinds[i]);
    ends_.push_back(record.ends[i] - static_cast<std::uint32_t>(begin));
  }
  return locator;
}

void FetchedRows::fetch(std::uint64_t locator, Cursor& cursor, std::size_t) const {
  std::size_t first = first_end_[locator];
  cursor.show(kinds_.data() + first, ends_.data() + first, data_.data() + starts_[locator],
              headers_.size(), nullptr);
}

// ---------------------------------------------------------------- side context

namespace database_detail {

SideContext::SideContext(const DatabaseSide& database, std::string_view side)
    : database_(database), side_(side) {
  if (!database.password_env) return;
  const char* value = std::getenv(database.password_env->c_str());
  if (value == nullptr || *value == '\0') {
    throw DataFileError(capitalized(side) + " database: the environment variable " +
                        *database.password_env + " named by password_env is not set");
  }
  password_ = value;
}

std::int64_t SideContext::timeout() const {
  return database_.timeout.value_or(DATABASE_TIMEOUT_SECONDS);
}

std::string SideContext::statement(char quote_open, char quote_close,
                                   std::string_view separator) const {
  if (database_.table) {
    std::string sql = "SELECT * FROM ";
    std::vector<std::string> parts = table_name_parts(*database_.table);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i) sql += separator;
      // ClickHouse reads backslash escapes in quoted names too.
      sql += database_.driver == DatabaseDriver::clickhouse
                 ? clickhouse_quoted_name(parts[i])
                 : quoted_identifier(parts[i], quote_open, quote_close);
    }
    return sql;
  }
  std::string query = *database_.query;
  while (!query.empty() &&
         (query.back() == ';' || std::isspace(static_cast<unsigned char>(query.back())))) {
    query.pop_back();
  }
  return query;
}

void SideContext::fail(Failure failure, std::string_view driver_message) const {
  std::string subject =
      capitalized(side_) + (database_.table ? " table " + *database_.table : std::string(" query"));
  std::string driver = "(" + std::string(to_text(database_.driver)) + ")";
  std::string message;
  switch (failure) {
    case Failure::connect:
      message = capitalized(side_) + " database " + driver + ": could not connect";
      break;
    case Failure::missing:
      message = subject + " not found in the database " + driver;
      break;
    case Failure::query:
      message = subject + (database_.table ? " could not be read " : " failed ") + driver;
      break;
    case Failure::time_out:
      message = subject + " stopped after its time-out of " + std::to_string(timeout()) +
                " seconds " + driver;
      break;
    case Failure::read:
      message = capitalized(side_) + " database " + driver + " failed during the read";
      break;
    case Failure::read_only:
      message = subject + " must only read: it would change the database " + driver;
      break;
    case Failure::no_columns:
      message = subject + " gives no columns to compare " + driver;
      break;
  }
  // The driver's lines joined into one, and never the password, whatever the
  // library chose to repeat.
  std::string words;
  for (const std::string& line : split_lines(driver_message)) {
    std::string part = trim(line);
    if (part.empty()) continue;
    if (!words.empty()) words += ' ';
    words += part;
  }
  if (password_ && !password_->empty()) {
    for (std::size_t at = words.find(*password_); at != std::string::npos;
         at = words.find(*password_, at)) {
      words.replace(at, password_->size(), "********");
      at += 8;
    }
  }
  if (!words.empty()) message += ": " + words;
  throw DataFileError(message);
}

// ---------------------------------------------------------------- values from text

namespace {

bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : DAYS[month - 1];
}

std::optional<Date> date_at(std::string_view text) {
  Date date;
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  if (!digits(text, 0, 4, date.year) || !digits(text, 5, 2, date.month) ||
      !digits(text, 8, 2, date.day)) {
    return std::nullopt;
  }
  if (date.year < 1 || date.month < 1 || date.month > 12 || date.day < 1 ||
      date.day > days_in_month(date.year, date.month)) {
    return std::nullopt;
  }
  return date;
}

}  // namespace

std::optional<Date> parse_date(std::string_view text) {
  if (text.size() != 10) return std::nullopt;
  return date_at(text);
}

std::optional<TimeOfDay> parse_time(std::string_view text) {
  TimeOfDay time;
  if (text.size() < 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
  if (!digits(text, 0, 2, time.hour) || !digits(text, 3, 2, time.minute) ||
      !digits(text, 6, 2, time.second)) {
    return std::nullopt;
  }
  if (time.hour > 23 || time.minute > 59 || time.second > 59) return std::nullopt;
  if (text.size() == 8) return time;
  if (text[8] != '.' || text.size() == 9 || text.size() > 18) return std::nullopt;
  std::size_t count = text.size() - 9;
  int fraction = 0;
  if (!digits(text, 9, std::min<std::size_t>(count, 6), fraction)) return std::nullopt;
  for (std::size_t i = count; i < 6; ++i) fraction *= 10;
  // Digits past the microsecond (some sources write seven or nine) are taken only
  // when they are zeros: a value is never rounded on its way in.
  for (std::size_t i = 15; i < text.size(); ++i) {
    if (text[i] != '0') return std::nullopt;
  }
  time.microsecond = fraction;
  return time;
}

std::optional<DateTime> parse_date_time(std::string_view text) {
  if (text.size() < 19 || (text[10] != ' ' && text[10] != 'T')) return std::nullopt;
  std::optional<Date> date = date_at(text);
  std::optional<TimeOfDay> time = parse_time(text.substr(11));
  if (!date || !time) return std::nullopt;
  return DateTime{*date, *time};
}

void add_text_as(StoredRecord& record, StoredKind kind, std::string_view text) {
  switch (kind) {
    case StoredKind::date:
      if (std::optional<Date> date = parse_date(text)) return record.add_date(*date);
      break;
    case StoredKind::date_time:
      if (std::optional<DateTime> value = parse_date_time(text)) {
        return record.add_date_time(*value);
      }
      break;
    case StoredKind::time:
      if (std::optional<TimeOfDay> time = parse_time(text)) return record.add_time(*time);
      break;
    default:
      break;
  }
  record.add(StoredKind::text, text);
}

std::string hex_bytes(std::string_view bytes) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text = "\\x";
  text.reserve(2 + 2 * bytes.size());
  for (unsigned char byte : bytes) {
    text += HEX[byte >> 4];
    text += HEX[byte & 15];
  }
  return text;
}

std::string quoted_identifier(std::string_view part, char open, char close) {
  std::string text(1, open);
  for (char c : part) {
    text += c;
    if (c == close) text += c;
  }
  text += close;
  return text;
}

}  // namespace database_detail

}  // namespace quellbrook
