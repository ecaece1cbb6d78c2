#pragma once
// Pieces shared by the database readers (PostgreSQL, SQLite, ODBC): the reader each
// client library implements, the messages that name the side, and the reading of
// values from their text. Not part of the reading unit's contract.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quellbrook/base/cell_value.h"
#include "quellbrook/model/model.h"
#include "quellbrook/reading/database.h"

namespace quellbrook::database_detail {

// What a failure is about, for the words of its message.
enum class Failure : std::uint8_t {
  connect,    // the database could not be reached or refused the login
  missing,    // the table does not exist
  query,      // the query (or the table's read) failed
  time_out,   // the query ran past the side's time-out
  read,       // the database failed during the read
  read_only,  // the query would change the database
  no_columns  // the statement gives no rows to read
};

// One side being read: its database, its name in messages and its password.
class SideContext {
 public:
  // Takes the password from the environment variable the side names. Throws
  // DataFileError when that variable is not set.
  SideContext(const DatabaseSide& database, std::string_view side);

  const DatabaseSide& database() const { return database_; }
  const std::optional<std::string>& password() const { return password_; }
  // The time-out in seconds.
  std::int64_t timeout() const;
  // The SQL that reads the side: the table's rows, or the query as given with its
  // trailing blanks and semicolons left out. A ClickHouse table's name is quoted as
  // clickhouse_quoted_name does, whatever the quotes given.
  std::string statement(char quote_open = '"', char quote_close = '"',
                        std::string_view separator = ".") const;

  // Throws DataFileError "{Side} table {table} ..." or "{Side} query ..." with the
  // words of the failure and the driver's message (its lines joined, every
  // occurrence of the password replaced).
  [[noreturn]] void fail(Failure failure, std::string_view driver_message = {}) const;

 private:
  DatabaseSide database_;
  std::string side_;
  std::optional<std::string> password_;
};

// A database read record by record; each client library gives one.
class DatabaseReader {
 public:
  virtual ~DatabaseReader() = default;
  // The column names as the database gives them.
  const std::vector<std::string>& columns() const { return columns_; }
  // The columns' types, where the reader knows them (else empty).
  const std::vector<ColumnType>& column_types() const { return types_; }
  // The next record into `record` (cleared first); false after the last, once the
  // read is known to have completed. Throws DataFileError as SideContext::fail does.
  virtual bool next(StoredRecord& record) = 0;

 protected:
  std::vector<std::string> columns_;
  std::vector<ColumnType> types_;
};

// Each connects and prepares the read; with `rows` false only the columns are found
// (the query is described, not run, where the library allows).
std::unique_ptr<DatabaseReader> open_postgresql(const SideContext& context, bool rows);
std::unique_ptr<DatabaseReader> open_sqlite(const SideContext& context, bool rows);
std::unique_ptr<DatabaseReader> open_odbc(const SideContext& context, bool rows);
std::unique_ptr<DatabaseReader> open_clickhouse(const SideContext& context, bool rows);

// The key=value pairs of a ClickHouse connection text, separated by blanks;
// `readable` false (and nothing) for any other text.
std::vector<std::pair<std::string, std::string>> clickhouse_pairs(std::string_view text,
                                                                  bool& readable);

// Several reads on one connection, all in one read-only snapshot of the database.
class Session {
 public:
  virtual ~Session() = default;
  // The statement's columns and their types, without reading its rows.
  virtual std::unique_ptr<DatabaseReader> describe(const std::string& sql) = 0;
  // The statement's rows; one read at a time, each read to its end or dropped with
  // the session.
  virtual std::unique_ptr<DatabaseReader> read(const std::string& sql) = 0;
};

std::unique_ptr<Session> open_postgresql_session(const SideContext& context);
// ClickHouse keeps no snapshot between two statements.
std::unique_ptr<Session> open_clickhouse_session(const SideContext& context);
// `on_open` is called with the sqlite3 connection before any statement runs.
std::unique_ptr<Session> open_sqlite_session(const SideContext& context,
                                             const std::function<void(void*)>& on_open);

// ---------------------------------------------------------------- values from text

// "YYYY-MM-DD" of a real calendar date, years 1 to 9999.
std::optional<Date> parse_date(std::string_view text);
// "HH:MM:SS" with up to six digits of fraction after a point, or up to nine when
// those past the sixth are zeros.
std::optional<TimeOfDay> parse_time(std::string_view text);
// A date, a blank or "T", and a time.
std::optional<DateTime> parse_date_time(std::string_view text);
// Adds a text value as the kind it spells: a date, date-time or time as such when it
// reads as one, else as text.
void add_text_as(StoredRecord& record, StoredKind kind, std::string_view text);
// Bytes as "\x" and two lower-case hex digits each, as PostgreSQL shows bytea.
std::string hex_bytes(std::string_view bytes);
// One part of a name in the quotes of the database, a closing quote doubled.
std::string quoted_identifier(std::string_view part, char open, char close);

}  // namespace quellbrook::database_detail
