// Any ODBC data source through the unixODBC driver manager (or the system's on
// Windows). The connection is asked to be read-only and runs without autocommit, and
// its transaction is rolled back at the end, so a driver that ignores the read-only
// request still keeps nothing; the statement runs under the query time-out. Text is
// fetched as UTF-16 and turned into UTF-8 here; numbers, decimals, dates and times
// as their text, so no driver's locale, binary rounding or date structure changes
// them. Other values come in the driver's own text form (a GUID in capitals, for
// one).

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstring>
#include <new>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/text.h"
#include "quellbrook/reading/database_internal.h"

namespace quellbrook::database_detail {

namespace {

std::basic_string<SQLWCHAR> wide(std::string_view text) {
  std::basic_string<SQLWCHAR> out;
  for (char32_t c : to_utf32(text)) {
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<SQLWCHAR>(0xD800 + (c >> 10));
      out += static_cast<SQLWCHAR>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<SQLWCHAR>(c);
    }
  }
  return out;
}

std::string narrow(const SQLWCHAR* text, std::size_t size) {
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < size && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    append_utf8(out, c);
  }
  return out;
}

// A value inside braces, as ODBC connection texts quote them.
std::string braced(std::string_view value) {
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}

// What the driver said about the last call on a handle: its SQLSTATEs and messages.
struct Diagnostics {
  std::vector<std::string> states;
  std::string messages;
  bool has(std::string_view state) const {
    for (const std::string& s : states) {
      if (s == state) return true;
    }
    return false;
  }
  bool has_class(std::string_view prefix) const {
    for (const std::string& s : states) {
      if (s.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
};

Diagnostics diagnostics(SQLSMALLINT kind, SQLHANDLE handle) {
  Diagnostics found;
  for (SQLSMALLINT record = 1;; ++record) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR message[1024] = {};
    SQLSMALLINT size = 0;
    SQLRETURN status = SQLGetDiagRecW(kind, handle, record, state, &native, message,
                                      static_cast<SQLSMALLINT>(std::size(message)), &size);
    if (!SQL_SUCCEEDED(status)) break;
    found.states.push_back(narrow(state, 5));
    std::size_t length = std::min<std::size_t>(
        static_cast<std::size_t>(std::max<SQLSMALLINT>(size, 0)), std::size(message) - 1);
    if (!found.messages.empty()) found.messages += ' ';
    found.messages += narrow(message, length);
  }
  return found;
}

// How a column's values are fetched.
enum class Fetch : std::uint8_t {
  text,
  digits,
  decimal,
  real,
  boolean,
  date,
  date_time,
  time,
  bytes
};

Fetch fetch_of(SQLSMALLINT type) {
  switch (type) {
    case SQL_BIT:
      return Fetch::boolean;
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
      return Fetch::digits;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
      return Fetch::decimal;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return Fetch::real;
    case SQL_TYPE_DATE:
    case SQL_DATE:
      return Fetch::date;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
      return Fetch::date_time;
    case SQL_TYPE_TIME:
    case SQL_TIME:
      return Fetch::time;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return Fetch::bytes;
    default:
      return Fetch::text;
  }
}

class OdbcReader : public DatabaseReader {
 public:
  explicit OdbcReader(const SideContext& context) : context_(context) {}
  ~OdbcReader() override {
    if (statement_) SQLFreeHandle(SQL_HANDLE_STMT, statement_);
    if (connected_) {
      SQLEndTran(SQL_HANDLE_DBC, connection_, SQL_ROLLBACK);
      SQLDisconnect(connection_);
    }
    if (connection_) SQLFreeHandle(SQL_HANDLE_DBC, connection_);
    if (environment_) SQLFreeHandle(SQL_HANDLE_ENV, environment_);
  }

  // Apart from the constructor, so that a failure still closes the connection.
  void open(bool rows) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment_))) {
      context_.fail(Failure::connect, "the ODBC driver manager could not be started");
    }
    SQLSetEnvAttr(environment_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                  0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, environment_, &connection_))) {
      context_.fail(Failure::connect, diagnostics(SQL_HANDLE_ENV, environment_).messages);
    }
    SQLSetConnectAttr(connection_, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(10), 0);
    // A name alone is a data source name; the password is added here, never kept.
    std::string text = context_.database().connection;
    if (text.find('=') == std::string::npos) text = "DSN=" + text;
    if (context_.password()) {
      if (!text.empty() && text.back() != ';') text += ';';
      text += "PWD=" + braced(*context_.password());
    }
    std::basic_string<SQLWCHAR> connection_text = wide(text);
    SQLRETURN status = SQLDriverConnectW(connection_, nullptr, connection_text.data(), SQL_NTS,
                                         nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(status)) {
      context_.fail(Failure::connect, diagnostics(SQL_HANDLE_DBC, connection_).messages);
    }
    connected_ = true;
    // Asked of the driver; what it does not honour the rollback at the end undoes.
    SQLSetConnectAttr(connection_, SQL_ATTR_ACCESS_MODE,
                      reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0);
    SQLSetConnectAttr(connection_, SQL_ATTR_AUTOCOMMIT,
                      reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection_, &statement_))) {
      context_.fail(Failure::connect, diagnostics(SQL_HANDLE_DBC, connection_).messages);
    }
    SQLSetStmtAttr(statement_, SQL_ATTR_QUERY_TIMEOUT,
                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(context_.timeout())), 0);

    std::basic_string<SQLWCHAR> sql = wide(statement_text());
    status = rows ? SQLExecDirectW(statement_, sql.data(), SQL_NTS)
                  : SQLPrepareW(statement_, sql.data(), SQL_NTS);
    if (!SQL_SUCCEEDED(status) && status != SQL_NO_DATA) fail_with(false);
    describe();
  }

  bool next(StoredRecord& record) override {
    SQLRETURN status = SQLFetch(statement_);
    if (status == SQL_NO_DATA) {
      SQLCloseCursor(statement_);
      SQLEndTran(SQL_HANDLE_DBC, connection_, SQL_ROLLBACK);
      return false;
    }
    if (!SQL_SUCCEEDED(status)) fail_with(true);
    for (std::size_t i = 0; i < fetches_.size(); ++i) add_value(record, i);
    return true;
  }

 private:
  std::string statement_text() {
    if (!context_.database().table) return context_.statement();
    SQLWCHAR quote[8] = {};
    SQLSMALLINT size = 0;
    char open = '"';
    if (SQL_SUCCEEDED(
            SQLGetInfoW(connection_, SQL_IDENTIFIER_QUOTE_CHAR, quote, sizeof quote, &size)) &&
        size > 0) {
      // A blank means the source quotes no names; the standard quote is tried then.
      if (quote[0] != ' ' && quote[0] < 0x80) open = static_cast<char>(quote[0]);
    }
    return context_.statement(open, open, ".");
  }

  [[noreturn]] void fail_with(bool reading) {
    Diagnostics found = diagnostics(SQL_HANDLE_STMT, statement_);
    if (found.has("HYT00") || found.has("HYT01") || found.has("57014")) {
      context_.fail(Failure::time_out);
    }
    if (context_.database().table && (found.has("42S02") || found.has("42P01"))) {
      context_.fail(Failure::missing, found.messages);
    }
    if (found.has("25006")) context_.fail(Failure::read_only, found.messages);
    if (found.has_class("08"))
      context_.fail(reading ? Failure::read : Failure::connect, found.messages);
    context_.fail(reading ? Failure::read : Failure::query, found.messages);
  }

  void describe() {
    SQLSMALLINT count = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(statement_, &count))) fail_with(false);
    if (count <= 0) context_.fail(Failure::no_columns);
    for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(count); ++i) {
      SQLWCHAR name[512] = {};
      SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      if (!SQL_SUCCEEDED(SQLDescribeColW(statement_, i, name,
                                         static_cast<SQLSMALLINT>(std::size(name)), &length, &type,
                                         &size, &digits, &nullable))) {
        fail_with(false);
      }
      columns_.push_back(narrow(
          name, std::min<std::size_t>(static_cast<std::size_t>(length), std::size(name) - 1)));
      fetches_.push_back(fetch_of(type));
    }
  }

  // A value fetched in pieces as characters (C type SQL_C_CHAR or SQL_C_WCHAR) or
  // bytes; false for NULL.
  template <class Unit>
  bool fetch_pieces(SQLUSMALLINT column, SQLSMALLINT c_type, std::basic_string<Unit>& out,
                    bool terminated) {
    out.clear();
    Unit buffer[4096];
    while (true) {
      SQLLEN got = 0;
      SQLRETURN status = SQLGetData(statement_, column, c_type, buffer, sizeof buffer, &got);
      if (status == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(status)) fail_with(true);
      if (got == SQL_NULL_DATA) return false;
      std::size_t room = std::size(buffer) - (terminated ? 1 : 0);
      std::size_t units = got == SQL_NO_TOTAL || static_cast<std::size_t>(got) / sizeof(Unit) > room
                              ? room
                              : static_cast<std::size_t>(got) / sizeof(Unit);
      out.append(buffer, units);
      if (status == SQL_SUCCESS) break;
    }
    return true;
  }

  template <class T>
  bool fetch_fixed(SQLUSMALLINT column, SQLSMALLINT c_type, T& value) {
    SQLLEN got = 0;
    SQLRETURN status = SQLGetData(statement_, column, c_type, &value, sizeof value, &got);
    if (!SQL_SUCCEEDED(status)) fail_with(true);
    return got != SQL_NULL_DATA;
  }

  void add_value(StoredRecord& record, std::size_t i) {
    auto column = static_cast<SQLUSMALLINT>(i + 1);
    switch (fetches_[i]) {
      case Fetch::boolean: {
        unsigned char bit = 0;
        if (!fetch_fixed(column, SQL_C_BIT, bit)) return record.add(StoredKind::empty);
        return record.add_boolean(bit != 0);
      }
      case Fetch::digits:
      case Fetch::decimal:
      case Fetch::time: {
        if (!fetch_pieces(column, SQL_C_CHAR, chars_, true)) return record.add(StoredKind::empty);
        if (fetches_[i] == Fetch::digits) return record.add(StoredKind::integer, chars_);
        if (fetches_[i] == Fetch::time) return add_text_as(record, StoredKind::time, chars_);
        return record.add(StoredKind::text, chars_);
      }
      case Fetch::real: {
        double number = 0;
        if (!fetch_fixed(column, SQL_C_DOUBLE, number)) return record.add(StoredKind::empty);
        return record.add_real(number);
      }
      case Fetch::date:
      case Fetch::date_time: {
        // As text: a driver's date structure cannot hold what a date column may (the
        // infinite dates of PostgreSQL became some other date), and the text is what
        // the database wrote.
        if (!fetch_pieces(column, SQL_C_CHAR, chars_, true)) return record.add(StoredKind::empty);
        return add_text_as(
            record, fetches_[i] == Fetch::date ? StoredKind::date : StoredKind::date_time, chars_);
      }
      case Fetch::bytes: {
        if (!fetch_pieces(column, SQL_C_BINARY, chars_, false))
          return record.add(StoredKind::empty);
        return record.add(StoredKind::text, hex_bytes(chars_));
      }
      case Fetch::text: {
        if (!fetch_pieces(column, SQL_C_WCHAR, wide_, true)) return record.add(StoredKind::empty);
        return record.add(StoredKind::text, narrow(wide_.data(), wide_.size()));
      }
    }
  }

  SideContext context_;
  SQLHENV environment_ = SQL_NULL_HENV;
  SQLHDBC connection_ = SQL_NULL_HDBC;
  SQLHSTMT statement_ = SQL_NULL_HSTMT;
  bool connected_ = false;
  std::vector<Fetch> fetches_;
  std::string chars_;
  std::basic_string<SQLWCHAR> wide_;
};

}  // namespace

std::unique_ptr<DatabaseReader> open_odbc(const SideContext& context, bool rows) {
  auto reader = std::make_unique<OdbcReader>(context);
  reader->open(rows);
  return reader;
}

}  // namespace quellbrook::database_detail
