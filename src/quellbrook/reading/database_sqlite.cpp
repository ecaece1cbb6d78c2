// SQLite: a database file opened read-only. The statement must be one statement
// that only reads; its time-out is kept by a progress handler that interrupts it.
// SQLite types each value, not each column: a value keeps its own kind (integer,
// real, text, blob as \x hex text), and a column declared BOOLEAN, DATE, DATETIME,
// TIMESTAMP or TIME gives booleans, dates, date-times and times where its values
// read as such.

#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <new>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/text.h"
#include "quellbrook/reading/database_internal.h"

namespace quellbrook::database_detail {

namespace {

// What a column's declared type asks of its values.
enum class Declared : std::uint8_t { plain, boolean, date, date_time, time };

Declared declared(const char* type) {
  if (type == nullptr) return Declared::plain;
  std::string upper(type);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper.find("BOOL") != std::string::npos) return Declared::boolean;
  if (upper.rfind("DATETIME", 0) == 0 || upper.rfind("TIMESTAMP", 0) == 0) {
    return Declared::date_time;
  }
  if (upper.rfind("DATE", 0) == 0) return Declared::date;
  if (upper.rfind("TIME", 0) == 0) return Declared::time;
  return Declared::plain;
}

class SqliteReader : public DatabaseReader {
 public:
  explicit SqliteReader(const SideContext& context) : context_(context) {}
  // A read on a session's connection.
  SqliteReader(const SideContext& context, sqlite3* session, std::string statement)
      : context_(context), database_(session), sql_(std::move(statement)), borrowed_(true) {}
  // Apart from the constructor, so that a failure still closes the database.
  void open() {
    if (!borrowed_) {
      connect();
      sql_ = context_.statement();
    }
    deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(context_.timeout());
    sqlite3_progress_handler(database_, 10000, &SqliteReader::past_deadline, this);

    const std::string& sql = sql_;
    const char* rest = nullptr;
    int status = sqlite3_prepare_v2(database_, sql.c_str(), static_cast<int>(sql.size()),
                                    &statement_, &rest);
    if (status != SQLITE_OK) fail_with(status);
    if (statement_ == nullptr) context_.fail(Failure::no_columns);
    // Only comments and blanks may follow the one statement.
    sqlite3_stmt* second = nullptr;
    if (rest != nullptr && *rest != '\0') {
      status = sqlite3_prepare_v2(database_, rest, -1, &second, nullptr);
      bool more = status != SQLITE_OK || second != nullptr;
      sqlite3_finalize(second);
      if (more) context_.fail(Failure::query, "the query must be one statement");
    }
    if (!sqlite3_stmt_readonly(statement_)) context_.fail(Failure::read_only);
    int count = sqlite3_column_count(statement_);
    if (count == 0) context_.fail(Failure::no_columns);
    for (int i = 0; i < count; ++i) {
      const char* name = sqlite3_column_name(statement_, i);
      if (name == nullptr) throw std::bad_alloc();
      columns_.emplace_back(name);
      declared_.push_back(declared(sqlite3_column_decltype(statement_, i)));
      // Values carry their own types; the program's own functions read them.
      types_.push_back(ColumnType::other);
    }
  }

  ~SqliteReader() override {
    sqlite3_finalize(statement_);
    if (borrowed_) {
      sqlite3_progress_handler(database_, 0, nullptr, nullptr);
    } else {
      sqlite3_close_v2(database_);
    }
  }

  void connect() {
    const std::string& file = context_.database().connection;
    // Read-only: a missing file is refused rather than made, and nothing is written.
    int status =
        sqlite3_open_v2(file.c_str(), &database_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    if (database_ == nullptr) throw std::bad_alloc();
    if (status != SQLITE_OK) context_.fail(Failure::connect, sqlite3_errmsg(database_));
    sqlite3_extended_result_codes(database_, 1);
    // Another program writing the file holds it for this long at most.
    sqlite3_busy_timeout(
        database_, static_cast<int>(std::min<std::int64_t>(context_.timeout() * 1000, 2147483647)));
  }
  sqlite3* release_connection() {
    sqlite3* database = database_;
    database_ = nullptr;
    return database;
  }

  bool next(StoredRecord& record) override {
    int status = sqlite3_step(statement_);
    if (status == SQLITE_DONE) return false;
    if (status != SQLITE_ROW) fail_with(status);
    for (int i = 0; i < static_cast<int>(declared_.size()); ++i) add_value(record, i);
    return true;
  }

 private:
  static int past_deadline(void* reader) {
    auto* self = static_cast<SqliteReader*>(reader);
    if (std::chrono::steady_clock::now() < self->deadline_) return 0;
    self->timed_out_ = true;
    return 1;
  }

  [[noreturn]] void fail_with(int status) {
    std::string message = sqlite3_errmsg(database_);
    if (timed_out_ || (status & 0xff) == SQLITE_INTERRUPT) context_.fail(Failure::time_out);
    if (context_.database().table && message.rfind("no such table", 0) == 0) {
      context_.fail(Failure::missing, message);
    }
    if ((status & 0xff) == SQLITE_READONLY) context_.fail(Failure::read_only, message);
    if ((status & 0xff) == SQLITE_CANTOPEN || (status & 0xff) == SQLITE_NOTADB) {
      context_.fail(Failure::connect, message);
    }
    context_.fail(statement_ && stepped_ ? Failure::read : Failure::query, message);
  }

  void add_value(StoredRecord& record, int i) {
    stepped_ = true;
    Declared wanted = declared_[static_cast<std::size_t>(i)];
    switch (sqlite3_column_type(statement_, i)) {
      case SQLITE_NULL:
        return record.add(StoredKind::empty);
      case SQLITE_INTEGER: {
        sqlite3_int64 number = sqlite3_column_int64(statement_, i);
        if (wanted == Declared::boolean && (number == 0 || number == 1)) {
          return record.add_boolean(number == 1);
        }
        return record.add(StoredKind::integer, std::to_string(number));
      }
      case SQLITE_FLOAT:
        return record.add_real(sqlite3_column_double(statement_, i));
      case SQLITE_BLOB: {
        const void* bytes = sqlite3_column_blob(statement_, i);
        int size = sqlite3_column_bytes(statement_, i);
        return record.add(StoredKind::text,
                          hex_bytes(std::string_view(static_cast<const char*>(bytes),
                                                     static_cast<std::size_t>(size))));
      }
      default: {
        const unsigned char* text = sqlite3_column_text(statement_, i);
        int size = sqlite3_column_bytes(statement_, i);
        std::string_view value(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
        switch (wanted) {
          case Declared::date:
            return add_text_as(record, StoredKind::date, value);
          case Declared::date_time:
            return add_text_as(record, StoredKind::date_time, value);
          case Declared::time:
            return add_text_as(record, StoredKind::time, value);
          default:
            return record.add(StoredKind::text, value);
        }
      }
    }
  }

  SideContext context_;
  sqlite3* database_ = nullptr;
  std::string sql_;
  bool borrowed_ = false;
  sqlite3_stmt* statement_ = nullptr;
  std::vector<Declared> declared_;
  std::chrono::steady_clock::time_point deadline_;
  bool timed_out_ = false;
  bool stepped_ = false;
};

class SqliteSession : public Session {
 public:
  SqliteSession(const SideContext& context, const std::function<void(void*)>& on_open)
      : context_(context) {
    SqliteReader opener(context_);
    opener.connect();
    database_ = opener.release_connection();
    if (on_open) on_open(database_);
    // One read transaction over every read: they all see the same database.
    if (sqlite3_exec(database_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
      context_.fail(Failure::connect, sqlite3_errmsg(database_));
    }
  }
  ~SqliteSession() override {
    sqlite3_exec(database_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(database_);
  }
  std::unique_ptr<DatabaseReader> describe(const std::string& sql) override { return read(sql); }
  std::unique_ptr<DatabaseReader> read(const std::string& sql) override {
    auto reader = std::make_unique<SqliteReader>(context_, database_, sql);
    reader->open();
    return reader;
  }

 private:
  SideContext context_;
  sqlite3* database_ = nullptr;
};

}  // namespace

std::unique_ptr<Session> open_sqlite_session(const SideContext& context,
                                             const std::function<void(void*)>& on_open) {
  return std::make_unique<SqliteSession>(context, on_open);
}

std::unique_ptr<DatabaseReader> open_sqlite(const SideContext& context, bool) {
  // Preparing the statement is all a read needs before its first step.
  auto reader = std::make_unique<SqliteReader>(context);
  reader->open();
  return reader;
}

}  // namespace quellbrook::database_detail
