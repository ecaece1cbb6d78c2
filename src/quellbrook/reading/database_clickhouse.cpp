// ClickHouse through its HTTP interface: each statement goes in the body of one POST
// request, with the settings that make it read-only (readonly=2) and stop at the
// side's time-out (max_execution_time), and the rows come back as
// TabSeparatedWithNamesAndTypes, read as they arrive. The user and the password
// travel as basic authentication, never in the address.

#include <curl/curl.h>

#include <charconv>
#include <cstring>
#include <mutex>
#include <new>

#include "quellbrook/base/cell_value.h"
#include "quellbrook/base/errors.h"
#include "quellbrook/base/text.h"
#include "quellbrook/reading/database_internal.h"

namespace quellbrook {

// The name a`b comes out as `a\`b`.
std::string clickhouse_quoted_name(std::string_view name) {
  std::string out = "`";
  for (char c : name) {
    if (c == '`' || c == '\\') out += '\\';
    out += c;
  }
  return out + "`";
}

}  // namespace quellbrook

namespace quellbrook::database_detail {

// Splits a connection text at spaces, so "host=db port=8123" gives (host, db) and (port, 8123).
// There is no quoting, which means a value cannot hold a space. An empty text gives no pairs and
// is still readable, and a repeated key stays in the list in its order.
std::vector<std::pair<std::string, std::string>> clickhouse_pairs(std::string_view text,
                                                                  bool& readable) {
  std::vector<std::pair<std::string, std::string>> pairs;
  readable = true;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ' ') ++at;
    if (at >= text.size()) break;
    std::size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view pair = text.substr(at, end - at);
    std::size_t equals = pair.find('=');
    // A word without "=" or with nothing before it spoils the whole text: the pairs already found
    // are dropped too.
    if (equals == std::string_view::npos || equals == 0) {
      readable = false;
      return {};
    }
    // The cut is at the first "=", so a value may hold more of them: "user=a=b" gives a=b. An
    // empty value is accepted.
    pairs.emplace_back(std::string(pair.substr(0, equals)), std::string(pair.substr(equals + 1)));
    at = end;
  }
  return pairs;
}

namespace {

// Where and as whom to connect, as server_of reads it from the connection text. The initial values
// stand when a key is absent; the address is put together last, once host and port are checked.
struct Server {
  std::string address;  // scheme, host and port: no user, no password
  std::string database = "default";
  std::string user = "default";
};

// Error codes of the server that decide a message.
constexpr int UNKNOWN_TABLE = 60, UNKNOWN_DATABASE = 81, TIMEOUT_EXCEEDED = 159, READONLY = 164,
              UNKNOWN_USER = 192, WRONG_PASSWORD = 193, AUTHENTICATION_FAILED = 516;

// Gives two answers for one declared type: the ColumnType for comparing, and through `kind` the
// form in which add_value stores the column. Families whose names go on with a width or
// parameters, such as Decimal(18, 4) or DateTime64(3), are matched by their beginning.
ColumnType column_type(std::string_view type, StoredKind& kind) {
  // Takes off 9 characters in front and the bracket behind: "Nullable(Int32)" has 15 characters,
  // so 5 are kept, "Int32".
  if (type.rfind("Nullable(", 0) == 0 && type.back() == ')') {
    type = type.substr(9, type.size() - 10);
  }
  if (type.rfind("LowCardinality(", 0) == 0 && type.back() == ')') {
    type = type.substr(15, type.size() - 16);
  }
  // Text is the fallback, so a type not matched below keeps the characters the server wrote.
  kind = StoredKind::text;
  if (type == "String") return ColumnType::text;
  if (type.rfind("Int", 0) == 0 || type.rfind("UInt", 0) == 0) {
    kind = StoredKind::integer;
    return ColumnType::integer;
  }
  if (type.rfind("Decimal", 0) == 0) return ColumnType::numeric;  // its exact text
  if (type == "Float32" || type == "Float64") {
    kind = StoredKind::real;
    return ColumnType::real;
  }
  if (type == "Date") {
    kind = StoredKind::date;
    return ColumnType::date;
  }
  if (type.rfind("DateTime", 0) == 0) {
    kind = StoredKind::date_time;
    return ColumnType::date_time;
  }
  return ColumnType::other;
}

// libcurl's global set-up must come before its other calls; call_once keeps it to one run even
// when readers open on several threads.
void initialize_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Runs one statement and hands out its rows while they arrive. line() takes lines from buffer_ and
// calls pump() when it runs short; pump() lets libcurl work, which fills buffer_ through on_data.
// open() must come before next(), and the object must stay at its place afterwards, because
// libcurl holds pointers to it, its body_ and its error_.
class ClickHouseReader : public DatabaseReader {
 public:
  ClickHouseReader(const SideContext& context, const Server& server, std::string sql)
      : context_(context), server_(server), sql_(std::move(sql)) {}
  // The order matters: the transfer leaves the multi handle before either is freed, and the header
  // list goes last since libcurl uses it without copying. The null checks cover a reader whose
  // open() stopped early.
  ~ClickHouseReader() override {
    if (multi_ && easy_) curl_multi_remove_handle(multi_, easy_);
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
    if (headers_) curl_slist_free_all(headers_);
  }

  // Sends the statement and reads the names and types of its columns.
  void open() {
    initialize_curl();
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
    if (easy_ == nullptr || multi_ == nullptr) throw std::bad_alloc();
    url_ = server_.address + "/?database=" + escaped(server_.database) +
           "&readonly=2&max_execution_time=" + std::to_string(context_.timeout()) +
           "&enable_optimize_predicate_expression=0"
           // The buckets to fetch come as one list of numbers, past the 256 KiB and
           // the 50,000 elements a statement may have by default.
           "&max_query_size=1073741824&max_ast_elements=100000000"
           "&max_expanded_ast_elements=100000000";
    // The line break keeps FORMAT out of a "--" comment that may end the statement.
    body_ = sql_ + "\nFORMAT TabSeparatedWithNamesAndTypes";
    curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    // libcurl does not copy the body, so it has to live in a member until the transfer ends.
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_.c_str());
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
    curl_easy_setopt(easy_, CURLOPT_USERNAME, server_.user.c_str());
    curl_easy_setopt(easy_, CURLOPT_PASSWORD,
                     context_.password() ? context_.password()->c_str() : "");
    curl_easy_setopt(easy_, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    headers_ = curl_slist_append(nullptr, "Content-Type: text/plain; charset=UTF-8");
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    // Limits the connecting alone to ten seconds; the running time of the statement is left to
    // max_execution_time in the address.
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT, 10L);
    // Keeps libcurl from using signals for its time-outs, which would disturb a program with
    // several threads.
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &ClickHouseReader::on_data);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_);
    curl_multi_add_handle(multi_, easy_);

    std::string_view seen;
    if (!line(seen)) fail_now();
    // Copied because the next line() may erase or grow the buffer that `seen` points into.
    std::string names(seen);
    if (!line(seen)) fail_now();
    std::string types(seen);
    StoredRecord parsed;
    split(names, parsed);
    for (std::size_t i = 0; i < parsed.kinds.size(); ++i) {
      columns_.push_back(unescape(field(parsed, i)));
    }
    split(types, parsed);
    // Names and types must pair up: next() counts the fields of each row against kinds_, and
    // add_value looks up a column's kind by position.
    if (parsed.kinds.size() != columns_.size()) fail_now();
    for (std::size_t i = 0; i < parsed.kinds.size(); ++i) {
      StoredKind kind = StoredKind::text;
      types_.push_back(column_type(field(parsed, i), kind));
      kinds_.push_back(kind);
    }
    if (columns_.empty()) context_.fail(Failure::no_columns);
  }

  // Adds one row's values to `record` without clearing it, so it must come in empty. False means
  // that the answer ended and check_status accepted it; a broken transfer throws instead of
  // passing for the last row.
  bool next(StoredRecord& record) override {
    std::string_view text;
    if (!line(text)) {
      check_status();
      return false;
    }
    split(text, fields_);
    if (fields_.kinds.size() != kinds_.size()) {
      // An error after the first rows comes as text in place of the next row.
      std::string message(text);
      while (line(text)) message += "\n" + std::string(text);
      context_.fail(Failure::read, message);
    }
    for (std::size_t i = 0; i < kinds_.size(); ++i) add_value(record, i, field(fields_, i));
    return true;
  }

 private:
  // Percent-encodes everything but ASCII letters, digits, "_", "-" and ".", so that a database
  // name cannot add a setting to the address: "a&b" becomes "a%26b".
  static std::string escaped(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
      if (std::isalnum(c) || c == '_' || c == '-' || c == '.') {
        out += static_cast<char>(c);
      } else {
        static constexpr char HEX[] = "0123456789ABCDEF";
        out += '%';
        out += HEX[c >> 4];
        out += HEX[c & 15];
      }
    }
    return out;
  }

  // The unnamed parameter is the element size, which libcurl sets to 1, so `size` is the number of
  // bytes. Returning a different number would make libcurl abort the transfer.
  static std::size_t on_data(char* data, std::size_t, std::size_t size, void* user) {
    auto* self = static_cast<ClickHouseReader*>(user);
    self->buffer_.append(data, size);
    return size;
  }

  // The next line of the answer, without its line end; false at its end.
  bool line(std::string_view& out) {
    while (true) {
      // A line break inside a value arrives escaped, so a raw one ends a row. With "1\tA\n2\tB" in
      // the buffer, the first call gives "1\tA" and sets start_ to 4; the next moves "2\tB" to the
      // front and waits for the rest.
      std::size_t end = buffer_.find('\n', start_);
      if (end != std::string::npos) {
        out = std::string_view(buffer_).substr(start_, end - start_);
        start_ = end + 1;
        return true;
      }
      // What remains after the last line break still counts as a line, even when the transfer
      // broke off; the call after it returns false, and next() then finds the failure in
      // check_status.
      if (done_) {
        if (start_ < buffer_.size()) {
          out = std::string_view(buffer_).substr(start_);
          start_ = buffer_.size();
          return true;
        }
        return false;
      }
      // Keep only what is not read yet, then let more arrive.
      buffer_.erase(0, start_);
      start_ = 0;
      pump();
    }
  }

  // One step of the transfer. It may bring no data at all, which is why line() and fail_now() call
  // it in a loop until done_.
  void pump() {
    int running = 0;
    CURLMcode code = curl_multi_perform(multi_, &running);
    if (code != CURLM_OK) context_.fail(Failure::read, curl_multi_strerror(code));
    if (running == 0) {
      done_ = true;
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg == CURLMSG_DONE) result_ = message->data.result;
      }
      return;
    }
    // Sleeps until the connection has something to do, one second at most, instead of spinning;
    // the next pump() handles what came.
    curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }

  // Fails with the server's words when the request did not succeed.
  void check_status() {
    // Both callers come here with done_ set; before that, result_ would still be its initial
    // CURLE_OK. A transfer that failed before any value was stored is reported as a failure to
    // connect.
    if (result_ != CURLE_OK) {
      std::string detail = error_[0] != '\0' ? std::string(error_) : curl_easy_strerror(result_);
      context_.fail(read_started_ ? Failure::read : Failure::connect, detail);
    }
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (status == 200) return;
    std::string message = buffer_.substr(0, 2000);
    int code = 0;
    // "Code: 60. ..." gives 60, as the parsing stops at the point. Any other beginning leaves 0,
    // and the HTTP status decides.
    if (message.rfind("Code: ", 0) == 0) {
      std::from_chars(message.data() + 6, message.data() + message.size(), code);
    }
    if (code == TIMEOUT_EXCEEDED) context_.fail(Failure::time_out);
    // Applies to a side that names a table; for a side with a query the same codes go on to the
    // general failure at the end.
    if ((code == UNKNOWN_TABLE || code == UNKNOWN_DATABASE) && context_.database().table) {
      context_.fail(Failure::missing, message);
    }
    if (code == READONLY) context_.fail(Failure::read_only, message);
    if (code == UNKNOWN_USER || code == WRONG_PASSWORD || code == AUTHENTICATION_FAILED ||
        status == 401 || status == 403) {
      context_.fail(Failure::connect, message);
    }
    context_.fail(read_started_ ? Failure::read : Failure::query, message);
  }

  // Lets the request finish first, so that its result and status are known and a failure found
  // there is reported ahead of the general message below.
  [[noreturn]] void fail_now() {
    while (!done_) pump();
    check_status();
    context_.fail(Failure::query, "the server's answer is not a table");
  }

  // The fields of a line, still escaped, as the values of a record.
  static void split(std::string_view text, StoredRecord& out) {
    // Tabs inside values arrive escaped, so each raw tab separates two fields. "a\t\tb" gives the
    // data "ab" with the ends 1, 1 and 2. An empty line gives one empty field, which is how a
    // single text column shows an empty string.
    out.clear();
    std::size_t at = 0;
    while (true) {
      std::size_t end = text.find('\t', at);
      if (end == std::string_view::npos) end = text.size();
      out.add(StoredKind::text, text.substr(at, end - at));
      if (end == text.size()) break;
      at = end + 1;
    }
  }

  static std::string_view field(const StoredRecord& record, std::size_t i) {
    std::uint32_t begin = i == 0 ? 0 : record.ends[i - 1];
    return std::string_view(record.data).substr(begin, record.ends[i] - begin);
  }

  // The default case covers the escaped backslash and quote, which stand for themselves. A lone
  // backslash at the very end is kept.
  static std::string unescape(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (value[i] != '\\' || i + 1 == value.size()) {
        out += value[i];
        continue;
      }
      char e = value[++i];
      switch (e) {
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case '0':
          out += '\0';
          break;
        default:
          out += e;
      }
    }
    return out;
  }

  void add_value(StoredRecord& record, std::size_t column, std::string_view value) {
    read_started_ = true;
    // Tested before unescaping, which would turn the NULL mark into a plain "N". A text that
    // really holds a backslash and an N arrives with its backslash doubled, so the two stay apart.
    if (value == "\\N") return record.add(StoredKind::empty);
    std::string text =
        value.find('\\') == std::string_view::npos ? std::string(value) : unescape(value);
    switch (kinds_[column]) {
      case StoredKind::integer:
        // The digits pass through no number type, so 18446744073709551615 stays exact.
        return record.add(StoredKind::integer, text);
      case StoredKind::real: {
        double number = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        // A value that is not wholly a number, or lies outside the range of a double, is kept as
        // text below.
        if (error == std::errc() && end == text.data() + text.size()) {
          return record.add_real(number);
        }
        return record.add(StoredKind::text, text);
      }
      case StoredKind::date:
      case StoredKind::date_time:
        return add_text_as(record, kinds_[column], text);
      default:
        return record.add(StoredKind::text, text);
    }
  }

  // Copies, since open_clickhouse returns a reader that outlives the session which made it.
  SideContext context_;
  Server server_;
  std::string sql_;
  std::string url_;
  std::string body_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* headers_ = nullptr;
  char error_[CURL_ERROR_SIZE] = {};
  std::string buffer_;
  std::size_t start_ = 0;
  bool done_ = false;
  bool read_started_ = false;
  CURLcode result_ = CURLE_OK;
  std::vector<StoredKind> kinds_;
  // The current row, still escaped; a member so that its memory is reused from row to row.
  StoredRecord fields_;
};

// A host name, an IPv4 address or an IPv6 address in brackets: nothing that could
// add a user, a path or a query to the address.
bool plain_host(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2).find_first_not_of("0123456789abcdefABCDEF:.") ==
           std::string_view::npos;
  }
  // A bare IPv6 address fails here on its colons, which could not be told from the one before the
  // port; "[::1]" passes above.
  return !host.empty() && host.front() != '-' &&
         host.find_first_not_of(
             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") ==
             std::string_view::npos;
}

Server server_of(const SideContext& context) {
  Server server;
  bool readable = true;
  std::string host = "127.0.0.1", port = "8123";
  bool secure = false;
  for (const auto& [key, value] : clickhouse_pairs(context.database().connection, readable)) {
    if (key == "host") {
      host = value;
    } else if (key == "port") {
      port = value;
    } else if (key == "database") {
      server.database = value;
    } else if (key == "user") {
      server.user = value;
    } else if (key == "secure") {
      secure = value == "true" || value == "1";
    } else {
      context.fail(Failure::connect, "unknown connection key " + quoted_text(key) +
                                         "; expected host, port, database, user or secure");
    }
  }
  if (!plain_host(host)) context.fail(Failure::connect, "the host is not a host name or address");
  // Checked as text, one to five digits, because the port goes into the address as written.
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos) {
    context.fail(Failure::connect, "the port is not a number");
  }
  server.address = std::string(secure ? "https://" : "http://") + host + ":" + port;
  return server;
}

// Holds no open connection: each read is a request of its own with its own reader. Constructing it
// only checks the connection text, so a wrong host or login shows at the first describe or read.
class ClickHouseSession : public Session {
 public:
  explicit ClickHouseSession(const SideContext& context)
      : context_(context), server_(server_of(context)) {}
  std::unique_ptr<DatabaseReader> describe(const std::string& sql) override {
    // LIMIT 0 still brings the lines of names and types, which is all that open() needs. The line
    // breaks keep the closing bracket out of a "--" comment at the end of the statement.
    return read("SELECT * FROM (\n" + sql + "\n) LIMIT 0");
  }
  std::unique_ptr<DatabaseReader> read(const std::string& sql) override {
    auto reader = std::make_unique<ClickHouseReader>(context_, server_, sql);
    // Kept out of the constructor: the reader already has its final place when libcurl gets its
    // pointer, and if open() throws, the destructor frees the handles.
    reader->open();
    return reader;
  }

 private:
  SideContext context_;
  Server server_;
};

}  // namespace

// Without `rows`, the reader knows the columns but its first next() finds the end.
std::unique_ptr<DatabaseReader> open_clickhouse(const SideContext& context, bool rows) {
  ClickHouseSession session(context);
  std::string statement = context.statement();
  return rows ? session.read(statement) : session.describe(statement);
}

std::unique_ptr<Session> open_clickhouse_session(const SideContext& context) {
  return std::make_unique<ClickHouseSession>(context);
}

}  // namespace quellbrook::database_detail
