#pragma once
// Database sides: a table or a query of the user's read through PostgreSQL's client
// library, SQLite, any ODBC data source, or ClickHouse's HTTP interface, as a row
// source beside the file readers.
// Every read runs read-only with a time-out and fetches its rows in batches; values
// keep their kinds (integers, exact decimals as their text, reals, dates, date-times,
// times, booleans, NULL as the empty value, the rest as text). Passwords never enter
// a side: a connection text that holds one is refused without being shown.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quellbrook/base/big_array.h"
#include "quellbrook/base/cell_value.h"
#include "quellbrook/base/json.h"
#include "quellbrook/model/model.h"
#include "quellbrook/reading/row_source.h"

namespace quellbrook {

// A name as a ClickHouse identifier: in backquotes, a backquote or a backslash in it
// after a backslash (ClickHouse reads backslash escapes in quoted names).
std::string clickhouse_quoted_name(std::string_view name);

// "postgresql", "sqlite", "odbc" or "clickhouse".
std::string_view to_text(DatabaseDriver driver);
// The driver of that name, exactly as to_text writes it; absent for any other text.
std::optional<DatabaseDriver> database_driver_named(std::string_view name);

// What reports show in place of a file's path for a database side: "{driver}:
// {connection}, table {table}" or "{driver}: {connection}, query {query}". Holds no
// password, since a side cannot hold one.
std::string database_side_text(const DatabaseSide& side);

// Checks a side as a rule file, a batch job, the command line or the window builds
// it. `side` ("left" or "right") names it in messages. Throws InvalidValueError for
// an empty connection, a side with both or neither of a table and a query (or an
// empty one), a table name that is not written as schema.table, an empty or
// malformed password_env name, a timeout below one second, and "The {side} database
// connection must not hold a password; ..." for a connection text that holds one
// (the text itself is never shown).
void check_database_side(const DatabaseSide& database, std::string_view side);

// Throws InvalidValueError when a side read from a database also names a sheet or
// read options that only files have: everything but "date_order" (which reads text
// dates of any source).
void check_database_side_options(const std::optional<std::string>& sheet,
                                 const ReadOptions& options, std::string_view side);

// The side of a "database" object: "driver", "connection", "table" or "query",
// "password_env" and "timeout". Throws WrongTypeError when it is not an object or a
// member has the wrong shape, InvalidValueError for an unknown driver and everything
// check_database_side refuses.
DatabaseSide database_side_from_json(const JsonValue& object, std::string_view side);
// The "database" object of a side: "driver", "connection", then "table" or
// "query", then "password_env" and "timeout" when set.
JsonValue database_side_json(const DatabaseSide& database);

// The side with a relative SQLite database file counted from `folder` (the folder
// of the rule file or batch manifest that names it), made absolute; other drivers,
// absolute files and "file:" addresses come back unchanged.
DatabaseSide database_file_from(DatabaseSide database, const std::filesystem::path& folder);
// The file a side reads: a SQLite side's database file; empty for the other drivers.
std::filesystem::path database_input_file(const DatabaseSide& database);

// The same for both sides of a rule set.
void database_files_from(Config& config, const std::filesystem::path& folder);

// The table name's parts, schema first: "public.orders" gives public and orders,
// "\"my.schema\".orders" gives my.schema and orders. Throws InvalidValueError for an
// empty part, an unclosed quote or anything after a closing quote but a point.
std::vector<std::string> table_name_parts(std::string_view table);

// The column names of a database side, cleaned and checked like a file's headers,
// read without reading its rows. Connects, describes the query, disconnects.
// Throws DataFileError naming the side for every failure of the database (cannot
// connect, bad login, missing table, failing query, time-out) and for blank or
// repeated column names.
std::vector<std::string> inspect_database(const DatabaseSide& database, std::string_view side);

// A column's type as the database declares it, as far as comparing inside the
// database needs to know it.
enum class ColumnType : std::uint8_t {
  text,     // text and varchar
  integer,  // whole numbers of up to 64 bits
  numeric,  // exact decimals
  real,     // binary floating point
  date,
  date_time,  // with or without a time zone (read in UTC)
  boolean,
  other
};

// The kinds of value a database record holds, as kept in memory.
enum class StoredKind : std::uint8_t {
  empty,
  text,
  integer,  // decimal digits, an optional "-" first
  real,     // the eight bytes of a double
  boolean,  // one byte, 0 or 1
  date_time,
  date,
  time
};

// One record as a database reader delivers it: a kind and bytes per column.
struct StoredRecord {
  std::vector<StoredKind> kinds;
  std::vector<std::uint32_t> ends;  // where each value's bytes end in `data`
  std::string data;

  void clear() {
    kinds.clear();
    ends.clear();
    data.clear();
  }
  void add(StoredKind kind, std::string_view bytes = {}) {
    data.append(bytes);
    kinds.push_back(kind);
    ends.push_back(static_cast<std::uint32_t>(data.size()));
  }
  void add_real(double value);
  void add_boolean(bool value) {
    add(StoredKind::boolean, value ? "\1" : std::string_view("\0", 1));
  }
  void add_date_time(const DateTime& value);
  void add_date(const Date& value);
  void add_time(const TimeOfDay& value);
};

// The value of stored bytes of a kind other than empty and text.
CellValue stored_value(StoredKind kind, std::string_view bytes);

namespace database_detail {
class DatabaseReader;
class SideContext;
class Session;
}  // namespace database_detail

// The rows of a database side, read from the database record by record and kept in
// memory in compact form: only the columns that later fetches ask for (see
// keep_columns), each as a kind byte, an end offset and its bytes. A record is found
// again by its position.
class DatabaseRows {
 public:
  // Connects, starts the read-only query and reads its column names (cleaned and
  // checked like a file's headers). Throws DataFileError naming the side, as
  // inspect_database does.
  DatabaseRows(const DatabaseSide& database, std::string_view side);
  DatabaseRows(DatabaseRows&&) noexcept;
  DatabaseRows& operator=(DatabaseRows&&) noexcept;
  ~DatabaseRows();

  class Cursor {
   public:
    RowCell cell(std::size_t column) const {
      std::size_t slot = slots_ == nullptr ? column : slots_[column];
      if (slot >= width_) return RowCell{{}, nullptr, true};
      StoredKind kind = kinds_[slot];
      if (kind == StoredKind::empty) return RowCell{{}, nullptr, true};
      std::uint32_t begin = slot == 0 ? 0 : ends_[slot - 1];
      std::string_view bytes(data_ + begin, ends_[slot] - begin);
      if (kind == StoredKind::text) return RowCell{bytes, nullptr, false};
      values_[slot] = stored_value(kind, bytes);
      return RowCell{{}, &values_[slot], false};
    }
    bool is_blank() const {
      for (std::size_t slot = 0; slot < width_; ++slot) {
        if (kinds_[slot] == StoredKind::empty) continue;
        if (kinds_[slot] != StoredKind::text) return false;
        if (ends_[slot] != (slot == 0 ? 0 : ends_[slot - 1])) return false;
      }
      return true;
    }

   private:
    friend class DatabaseRows;
    friend class FetchedRows;
    void show(const StoredKind* kinds, const std::uint32_t* ends, const char* data,
              std::size_t width, const std::size_t* slot_map) {
      kinds_ = kinds;
      ends_ = ends;
      data_ = data;
      width_ = width;
      slots_ = slot_map;
      if (values_.size() < width) values_.resize(width);
    }

    const StoredKind* kinds_ = nullptr;
    const std::uint32_t* ends_ = nullptr;
    const char* data_ = nullptr;
    std::size_t width_ = 0;
    // The slot of each column, or null when the slots are the columns.
    const std::size_t* slots_ = nullptr;
    mutable std::vector<CellValue> values_;
  };

  const std::vector<std::string>& headers() const { return headers_; }
  // The columns (header positions) that fetch will be asked for; the others are not
  // kept. Called before the first next(); by default every column is kept.
  void keep_columns(const std::vector<std::size_t>& columns);
  Cursor cursor() const { return Cursor(); }
  // Reads the next record from the database; the cursor shows all its cells until
  // the next call. At the end the read is checked to have completed and the
  // connection is closed. Throws DataFileError naming the side when the database
  // fails mid-read (a lost connection, the time-out), so no partial rows are used.
  bool next(Cursor& cursor, std::uint64_t& locator);
  void fetch(std::uint64_t locator, Cursor& cursor, std::size_t columns) const;
  const char* address(std::uint64_t locator) const;
  // Databases do not say ahead how many rows a query gives: 0 until the end, then 1.
  double progress() const { return ended_ ? 1.0 : 0.0; }
  // Records read so far.
  std::size_t size() const { return starts_.size(); }

 private:
  std::unique_ptr<database_detail::DatabaseReader> reader_;
  std::vector<std::string> headers_;
  StoredRecord record_;
  // The kept columns, in header order, and the slot of every column (a kept one's
  // place among them, or SIZE_MAX).
  std::vector<std::size_t> kept_;
  std::vector<std::size_t> slots_;
  BigArray<std::uint64_t> starts_;  // where each record's bytes start in data_
  BigArray<std::uint32_t> ends_;    // per kept cell, relative to its record's start
  BigArray<StoredKind> kinds_;      // per kept cell
  BigBuffer data_;
  bool ended_ = false;
};

static_assert(RowSource<DatabaseRows>);

// One database side read several times for comparing inside the database: every
// read runs on one connection, read-only, under the side's time-out, and all of them
// see one snapshot of the database (PostgreSQL: one repeatable-read transaction;
// SQLite: one read transaction), so rows written meanwhile are seen by none.
// ClickHouse keeps no snapshot: each read sees the tables as they are then.
// PostgreSQL, SQLite and ClickHouse only.
class DatabaseSession {
 public:
  // Connects; `on_open` is called with SQLite's connection (a sqlite3*) before any
  // statement. Throws DataFileError naming the side, as inspect_database does.
  DatabaseSession(const DatabaseSide& database, std::string_view side,
                  const std::function<void(void*)>& on_open = {});
  DatabaseSession(DatabaseSession&&) noexcept;
  ~DatabaseSession();

  const DatabaseSide& database() const { return database_; }
  // The SQL of the side's rows: its table's, or its query.
  std::string statement() const;
  // The cleaned column names of the side's rows, the columns' types and their names
  // as the database gives them (same errors as inspect_database).
  std::vector<std::string> headers(std::vector<ColumnType>& types, std::vector<std::string>& names);
  // Runs one statement of the program's own and hands each record to `on_record`.
  // Throws DataFileError naming the side for any failure of the database.
  void read(const std::string& sql, const std::function<void(const StoredRecord&)>& on_record);

 private:
  DatabaseSide database_;
  std::string side_;
  std::unique_ptr<database_detail::SideContext> context_;
  std::unique_ptr<database_detail::Session> session_;
};

// Records kept in memory as a row source, each added with the position it had in
// its side (a row number in the reports is its position plus two).
class FetchedRows {
 public:
  using Cursor = DatabaseRows::Cursor;

  explicit FetchedRows(std::vector<std::string> headers) : headers_(std::move(headers)) {}
  // Keeps the record's values from `first` on; returns its locator.
  std::uint64_t add(const StoredRecord& record, std::size_t first);
  // Shows a record of `width` values through a cursor, without keeping it.
  static void show(const StoredRecord& record, Cursor& cursor, std::size_t width) {
    cursor.show(record.kinds.data(), record.ends.data(), record.data.data(), width, nullptr);
  }

  const std::vector<std::string>& headers() const { return headers_; }
  Cursor cursor() const { return Cursor(); }
  // Walks the kept records in the order they were added.
  bool next(Cursor& cursor, std::uint64_t& locator) {
    if (next_ >= starts_.size()) return false;
    locator = next_++;
    fetch(locator, cursor, 0);
    return true;
  }
  void fetch(std::uint64_t locator, Cursor& cursor, std::size_t columns) const;
  const char* address(std::uint64_t locator) const { return data_.data() + starts_[locator]; }
  double progress() const { return 1.0; }
  std::size_t size() const { return starts_.size(); }
  // The bytes kept, for telling how much was downloaded.
  std::size_t bytes() const { return data_.size(); }

 private:
  std::vector<std::string> headers_;
  std::vector<std::size_t> starts_;     // per record: where its bytes start
  std::vector<std::size_t> first_end_;  // per record: where its ends start in ends_
  std::vector<std::uint32_t> ends_;
  std::vector<StoredKind> kinds_;
  std::string data_;
  std::size_t next_ = 0;
};

static_assert(RowSource<FetchedRows>);

}  // namespace quellbrook
