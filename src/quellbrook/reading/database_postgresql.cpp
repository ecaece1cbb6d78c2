// PostgreSQL through libpq. The side's statement is prepared first, which checks
// that it is one complete statement and gives its columns and their types without
// running it; its rows then come through COPY ... TO STDOUT, one row at a time, in
// a read-only transaction under a statement time-out. Values come in the server's
// text form, with the date and time styles and the time zone fixed for the session.

#include <libpq-fe.h>

#include <charconv>
#include <cstring>
#include <new>

#include "quellbrook/base/errors.h"
#include "quellbrook/reading/database_internal.h"

namespace quellbrook::database_detail {

bool postgresql_connection_holds_password(const std::string& connection, bool& readable) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(connection.c_str(), &error);
  if (error) PQfreemem(error);
  if (options == nullptr) {
    readable = false;
    return false;
  }
  readable = true;
  bool holds = false;
  for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    bool secret = std::strcmp(option->keyword, "password") == 0 ||
                  std::strcmp(option->keyword, "sslpassword") == 0;
    if (secret && option->val != nullptr && *option->val != '\0') holds = true;
  }
  PQconninfoFree(options);
  return holds;
}

namespace {

// Type identifiers of the built-in types, fixed in every PostgreSQL release.
constexpr Oid BOOL_OID = 16, INT8_OID = 20, INT2_OID = 21, INT4_OID = 23, OID_OID = 26,
              FLOAT4_OID = 700, FLOAT8_OID = 701, DATE_OID = 1082, TIME_OID = 1083,
              TIMESTAMP_OID = 1114, TIMESTAMPTZ_OID = 1184, NUMERIC_OID = 1700;

StoredKind kind_of(Oid type) {
  switch (type) {
    case BOOL_OID:
      return StoredKind::boolean;
    case INT2_OID:
    case INT4_OID:
    case INT8_OID:
    case OID_OID:
      return StoredKind::integer;
    case FLOAT4_OID:
    case FLOAT8_OID:
      return StoredKind::real;
    case DATE_OID:
      return StoredKind::date;
    case TIME_OID:
      return StoredKind::time;
    case TIMESTAMP_OID:
    case TIMESTAMPTZ_OID:
      return StoredKind::date_time;
    case NUMERIC_OID:
      // The exact decimal text, never through a binary number.
      return StoredKind::text;
    default:
      return StoredKind::text;
  }
}

// SQLSTATE classes and codes that decide a message.
bool is_time_out(const char* state) { return state && std::strcmp(state, "57014") == 0; }
bool is_missing_table(const char* state) { return state && std::strcmp(state, "42P01") == 0; }
bool is_read_only(const char* state) { return state && std::strcmp(state, "25006") == 0; }
bool is_connection(const char* state) { return state && std::strncmp(state, "08", 2) == 0; }

struct Result {
  explicit Result(PGresult* result) : result(result) {}
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  ~Result() { PQclear(result); }
  PGresult* result;
};

ColumnType column_type(Oid type) {
  switch (type) {
    case 25:    // text
    case 1043:  // varchar
      return ColumnType::text;
    case INT2_OID:
    case INT4_OID:
    case INT8_OID:
      return ColumnType::integer;
    case NUMERIC_OID:
      return ColumnType::numeric;
    case FLOAT4_OID:
    case FLOAT8_OID:
      return ColumnType::real;
    case DATE_OID:
      return ColumnType::date;
    case TIMESTAMP_OID:
    case TIMESTAMPTZ_OID:
      return ColumnType::date_time;
    case BOOL_OID:
      return ColumnType::boolean;
    default:
      return ColumnType::other;
  }
}

class PostgresReader : public DatabaseReader {
 public:
  explicit PostgresReader(const SideContext& context) : context_(context) {}
  // A read on a session's connection, inside its transaction.
  PostgresReader(const SideContext& context, PGconn* session, std::string statement)
      : context_(context),
        connection_(session),
        statement_(std::move(statement)),
        borrowed_(true) {}
  // Apart from the constructor, so that a failure still closes the connection.
  void open(bool rows) {
    if (!borrowed_) {
      connect();
      start_session(false);
      statement_ = context_.statement();
    }
    describe();
    if (rows) start_copy();
  }
  ~PostgresReader() override {
    if (line_) PQfreemem(line_);
    if (connection_ && !borrowed_) PQfinish(connection_);
  }

  // Connects and begins the session's one transaction, which sees one snapshot.
  void open_session() {
    connect();
    start_session(true);
  }
  PGconn* release_connection() {
    PGconn* connection = connection_;
    connection_ = nullptr;
    return connection;
  }

  bool next(StoredRecord& record) override {
    if (line_) {
      PQfreemem(line_);
      line_ = nullptr;
    }
    int size = PQgetCopyData(connection_, &line_, 0);
    if (size == -1) {
      finish_copy();
      return false;
    }
    if (size < 0) context_.fail(Failure::read, PQerrorMessage(connection_));
    parse_row(std::string_view(line_, static_cast<std::size_t>(size)), record);
    return true;
  }

 private:
  void connect() {
    // Defaults first, the side's connection text next (it may set them too), and
    // last what must hold whatever the text says: UTF-8 text and the password.
    std::vector<const char*> keys = {"connect_timeout", "fallback_application_name", "dbname",
                                     "client_encoding"};
    std::vector<const char*> values = {"10", "Quellbrook", context_.database().connection.c_str(),
                                       "UTF8"};
    if (context_.password()) {
      keys.push_back("password");
      values.push_back(context_.password()->c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    connection_ = PQconnectdbParams(keys.data(), values.data(), 1);
    if (connection_ == nullptr) throw std::bad_alloc();
    if (PQstatus(connection_) != CONNECTION_OK) {
      context_.fail(Failure::connect, PQerrorMessage(connection_));
    }
  }

  // Runs a statement of the program's own that returns no rows.
  void run(const std::string& sql) {
    Result result(PQexec(connection_, sql.c_str()));
    if (PQresultStatus(result.result) != PGRES_COMMAND_OK) fail_with(result.result);
  }

  void start_session(bool snapshot) {
    // Every later transaction is read-only too, and the one the read runs in is
    // begun read-only. Several reads of one side see one snapshot of the database.
    run("SET statement_timeout = " + std::to_string(context_.timeout() * 1000) +
        "; SET DateStyle = 'ISO, YMD'; SET IntervalStyle = 'postgres'; SET TimeZone = 'UTC'; "
        "SET extra_float_digits = 1; SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY");
    run(snapshot ? "BEGIN TRANSACTION ISOLATION LEVEL REPEATABLE READ READ ONLY"
                 : "BEGIN TRANSACTION READ ONLY");
  }

  [[noreturn]] void fail_with(PGresult* result) {
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    std::string message = PQresultErrorMessage(result);
    if (message.empty()) message = PQerrorMessage(connection_);
    if (is_time_out(state)) context_.fail(Failure::time_out);
    if (is_missing_table(state) && context_.database().table) {
      context_.fail(Failure::missing, message);
    }
    if (is_read_only(state)) context_.fail(Failure::read_only, message);
    if (is_connection(state) || PQstatus(connection_) != CONNECTION_OK) {
      context_.fail(copying_ ? Failure::read : Failure::connect, message);
    }
    context_.fail(copying_ ? Failure::read : Failure::query, message);
  }

  void describe() {
    // One statement, parsed on its own: a text that is not one whole statement
    // fails here, before it is placed inside the COPY below.
    {
      Result prepared(PQprepare(connection_, "", statement_.c_str(), 0, nullptr));
      if (PQresultStatus(prepared.result) != PGRES_COMMAND_OK) fail_with(prepared.result);
    }
    Result described(PQdescribePrepared(connection_, ""));
    if (PQresultStatus(described.result) != PGRES_COMMAND_OK) fail_with(described.result);
    int count = PQnfields(described.result);
    if (count == 0) context_.fail(Failure::no_columns);
    for (int i = 0; i < count; ++i) {
      columns_.emplace_back(PQfname(described.result, i));
      kinds_.push_back(kind_of(PQftype(described.result, i)));
      types_.push_back(column_type(PQftype(described.result, i)));
      zoned_.push_back(PQftype(described.result, i) == TIMESTAMPTZ_OID);
    }
  }

  void start_copy() {
    // The extended protocol takes one statement only.
    std::string copy = "COPY (\n" + statement_ + "\n) TO STDOUT";
    Result result(
        PQexecParams(connection_, copy.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
    if (PQresultStatus(result.result) != PGRES_COPY_OUT) fail_with(result.result);
    copying_ = true;
  }

  void finish_copy() {
    bool failed = false;
    while (PGresult* raw = PQgetResult(connection_)) {
      Result result(raw);
      if (PQresultStatus(raw) != PGRES_COMMAND_OK && !failed) {
        failed = true;
        fail_with(raw);
      }
    }
    copying_ = false;
    if (borrowed_) return;  // the session goes on
    // Nothing was changed; the transaction ends without keeping anything.
    Result ended(PQexec(connection_, "ROLLBACK"));
    PQfinish(connection_);
    connection_ = nullptr;
  }

  // One row of COPY's text form: values separated by tabs, \N for NULL, backslash
  // escapes inside values, a line end at the end.
  void parse_row(std::string_view line, StoredRecord& record) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    std::size_t column = 0;
    std::size_t at = 0;
    while (true) {
      std::size_t end = line.find('\t', at);
      if (end == std::string_view::npos) end = line.size();
      std::string_view value = line.substr(at, end - at);
      if (column >= kinds_.size()) context_.fail(Failure::read, "more values than columns");
      add_value(record, column, value);
      ++column;
      if (end == line.size()) break;
      at = end + 1;
    }
    if (column != kinds_.size()) context_.fail(Failure::read, "fewer values than columns");
  }

  void add_value(StoredRecord& record, std::size_t column, std::string_view value) {
    if (value == "\\N") return record.add(StoredKind::empty);
    if (value.find('\\') != std::string_view::npos) {
      unescape(value);
      value = unescaped_;
    }
    switch (kinds_[column]) {
      case StoredKind::boolean:
        return record.add_boolean(value == "t");
      case StoredKind::integer:
        return record.add(StoredKind::integer, value);
      case StoredKind::real: {
        double number = 0;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
        if (error == std::errc() && end == value.data() + value.size()) {
          return record.add_real(number);
        }
        return record.add(StoredKind::text, value);
      }
      case StoredKind::date_time:
        // With the session in UTC a zoned time ends in "+00".
        if (zoned_[column] && value.size() > 3 && value.substr(value.size() - 3) == "+00") {
          value.remove_suffix(3);
        }
        return add_text_as(record, StoredKind::date_time, value);
      case StoredKind::date:
      case StoredKind::time:
        return add_text_as(record, kinds_[column], value);
      default:
        return record.add(StoredKind::text, value);
    }
  }

  void unescape(std::string_view value) {
    unescaped_.clear();
    for (std::size_t i = 0; i < value.size(); ++i) {
      char c = value[i];
      if (c != '\\' || i + 1 == value.size()) {
        unescaped_ += c;
        continue;
      }
      char e = value[++i];
      switch (e) {
        case 'b':
          unescaped_ += '\b';
          break;
        case 'f':
          unescaped_ += '\f';
          break;
        case 'n':
          unescaped_ += '\n';
          break;
        case 'r':
          unescaped_ += '\r';
          break;
        case 't':
          unescaped_ += '\t';
          break;
        case 'v':
          unescaped_ += '\v';
          break;
        case 'x': {
          int byte = 0;
          std::size_t n = 0;
          while (n < 2 && i + 1 < value.size() &&
                 std::isxdigit(static_cast<unsigned char>(value[i + 1]))) {
            char h = value[++i];
            byte = byte * 16 + (h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
            ++n;
          }
          if (n == 0) {
            unescaped_ += 'x';
          } else {
            unescaped_ += static_cast<char>(byte);
          }
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            int byte = e - '0';
            for (int n = 1;
                 n < 3 && i + 1 < value.size() && value[i + 1] >= '0' && value[i + 1] <= '7'; ++n) {
              byte = byte * 8 + (value[++i] - '0');
            }
            unescaped_ += static_cast<char>(byte);
          } else {
            unescaped_ += e;
          }
      }
    }
  }

  SideContext context_;
  PGconn* connection_ = nullptr;
  std::string statement_;
  std::vector<StoredKind> kinds_;
  std::vector<bool> zoned_;
  char* line_ = nullptr;
  bool copying_ = false;
  bool borrowed_ = false;
  std::string unescaped_;
};

class PostgresSession : public Session {
 public:
  explicit PostgresSession(const SideContext& context) : context_(context) {
    PostgresReader opener(context_);
    opener.open_session();
    connection_ = opener.release_connection();
  }
  ~PostgresSession() override {
    if (connection_) PQfinish(connection_);
  }
  std::unique_ptr<DatabaseReader> describe(const std::string& sql) override {
    auto reader = std::make_unique<PostgresReader>(context_, connection_, sql);
    reader->open(false);
    return reader;
  }
  std::unique_ptr<DatabaseReader> read(const std::string& sql) override {
    auto reader = std::make_unique<PostgresReader>(context_, connection_, sql);
    reader->open(true);
    return reader;
  }

 private:
  SideContext context_;
  PGconn* connection_ = nullptr;
};

}  // namespace

std::unique_ptr<Session> open_postgresql_session(const SideContext& context) {
  return std::make_unique<PostgresSession>(context);
}

std::unique_ptr<DatabaseReader> open_postgresql(const SideContext& context, bool rows) {
  auto reader = std::make_unique<PostgresReader>(context);
  reader->open(rows);
  return reader;
}

}  // namespace quellbrook::database_detail
