/*
 * Reads one side's database and keeps its rows in packed form: a kind for each field, the offset
 * where each field ends, and all the bytes run together. DatabaseRows reads the side's whole
 * statement once through a reader and stores the kept columns, which fetch later shows by locator.
 * DatabaseSession instead runs the statements its caller gives it and passes each record to a
 * callback, while FetchedRows can store such records for later fetches. SideContext supplies the
 * statement text and the time-out, and turns driver failures into DataFileError. The parsers at
 * the end turn a driver's text into typed values, or keep it as text.
 */
#include "quellbrook/reading/database.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/text.h"
#include "quellbrook/reading/database_internal.h"
#include "quellbrook/reading/loader_internal.h"

namespace quellbrook {

namespace {

using database_detail::Failure;

// The cast matters because toupper is undefined for negative char values other than EOF.
std::string capitalized(std::string_view side) {
  std::string text(side);
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

// ---------------------------------------------------------------- stored values

void StoredRecord::add_real(double value) {
  // The value is stored as its raw bytes, which stored_value copies back with the same type, so
  // both must agree on kind and size.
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
// Copies instead of casting the pointer, since a field may start at an offset not aligned for T.
// The caller must pass at least sizeof(T) bytes; nothing here checks the length.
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
      // The text needs to be a plain decimal number without leading zeros: the constructor's
      // default base takes the base from the prefix, and it throws std::invalid_argument for text
      // it can't read.
      return mpz_class(std::string(bytes));
    case StoredKind::real:
      return stored_bytes<double>(bytes);
    case StoredKind::boolean:
      // Needs one stored byte, with zero for false.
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

// inspect_database passes false for rows, as it only needs the column names; DatabaseRows passes
// true. Callers use the result without a null test, so a new driver needs its own case here.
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
  // Trimming comes first, so the check sees the names as they will be returned. A DataFileError
  // from it is thrown again with its subject in front, such as "Left table orders: " for the side
  // "left".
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
  // Declared before the reader so that it is destroyed after it.
  database_detail::SideContext context(database, side);
  std::unique_ptr<database_detail::DatabaseReader> reader = open_reader(context, false);
  return cleaned_columns(reader->columns(), database, side);
}

DatabaseRows::DatabaseRows(const DatabaseSide& database, std::string_view side) {
  check_database_side(database, side);
  // This context ends with the constructor while reader_ lives on, so a reader must not rely on a
  // reference to it in later calls of next.
  database_detail::SideContext context(database, side);
  reader_ = open_reader(context, true);
  headers_ = cleaned_columns(reader_->columns(), database, side);
  kept_.resize(headers_.size());
  slots_.resize(headers_.size());
  // Until keep_columns is called, every column is kept at its own position.
  for (std::size_t i = 0; i < headers_.size(); ++i) kept_[i] = slots_[i] = i;
}

DatabaseRows::DatabaseRows(DatabaseRows&&) noexcept = default;
DatabaseRows& DatabaseRows::operator=(DatabaseRows&&) noexcept = default;
DatabaseRows::~DatabaseRows() = default;

// Must be called before the first next, because fetch finds a row by multiplying its locator by
// the number of kept columns. Order and duplicates in the request don't matter, and indexes out of
// range are ignored. With four headers and the request {3, 1, 3}, kept_ becomes {1, 3}, and slots_
// holds 0 for column 1, 1 for column 3 and SIZE_MAX for the two dropped ones.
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

// Gives one row per call, its locator being the count of rows stored before it. After the end it
// keeps returning false without touching the closed reader.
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
  // The stored ends count from this row's start, not from the start of data_. With record ends {3,
  // 5, 9} and columns 0 and 2 kept, 3 and 4 bytes are copied and the ends 3 and 7 stored.
  std::size_t start = data_.size();
  starts_.push_back(start);
  for (std::size_t column : kept_) {
    std::uint32_t begin = column == 0 ? 0 : record_.ends[column - 1];
    std::uint32_t end = record_.ends[column];
    std::size_t at = data_.size();
    std::size_t bytes = end - begin;
    // Growing to at least double the capacity keeps the copying low over many rows. It can move
    // the buffer, which makes earlier pointers into data_ stale.
    if (at + bytes > data_.capacity())
      data_.reserve(std::max(data_.capacity() * 2, at + bytes + 65536));
    data_.resize(at + bytes);
    std::memcpy(data_.data() + at, record_.data.data() + begin, bytes);
    ends_.push_back(static_cast<std::uint32_t>(data_.size() - start));
    kinds_.push_back(record_.kinds[column]);
  }
  // The pointers lead into record_, which the next call clears and fills again.
  cursor.show(record_.kinds.data(), record_.ends.data(), record_.data.data(), record_.kinds.size(),
              nullptr);
  return true;
}

// Each row has kept_.size() entries in kinds_ and ends_, so with two kept columns locator 3 begins
// at entry 6. slots_ maps a header's index to its place among them. The locator must come from
// next, as it isn't checked.
void DatabaseRows::fetch(std::uint64_t locator, Cursor& cursor, std::size_t) const {
  std::size_t first = static_cast<std::size_t>(locator) * kept_.size();
  cursor.show(kinds_.data() + first, ends_.data() + first, data_.data() + starts_[locator],
              kept_.size(), slots_.data());
}

// The pointer holds only until a later next makes data_ grow.
const char* DatabaseRows::address(std::uint64_t locator) const {
  return data_.data() + starts_[locator];
}

// ---------------------------------------------------------------- sessions

DatabaseSession::DatabaseSession(const DatabaseSide& database, std::string_view side,
                                 const std::function<void(void*)>& on_open)
    : database_(database), side_(side) {
  check_database_side(database, side);
  // Held by pointer so that its address stays the same when the session is moved, since session_
  // was opened with a reference to it.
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
      // ODBC has a reader in open_reader but no session, so such a side has to go through
      // DatabaseRows.
      throw InvalidValueError("The " + side_ + " database (odbc) is read whole");
  }
}

DatabaseSession::DatabaseSession(DatabaseSession&&) noexcept = default;
DatabaseSession::~DatabaseSession() = default;

std::string DatabaseSession::statement() const { return context_->statement(); }

// Describes the side's own statement. names gets the column names as the driver gives them, while
// the returned headers are trimmed and checked. Both follow the same column order.
std::vector<std::string> DatabaseSession::headers(std::vector<ColumnType>& types,
                                                  std::vector<std::string>& names) {
  std::unique_ptr<database_detail::DatabaseReader> reader = session_->describe(statement());
  names = reader->columns();
  types = reader->column_types();
  // Gives types one entry per column, with other for columns the reader reports no type for.
  types.resize(reader->columns().size(), ColumnType::other);
  return cleaned_columns(reader->columns(), database_, side_);
}

// One record is reused for all rows, so on_record must copy whatever it wants to keep beyond the
// call. An exception from it ends the read and destroys the reader.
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

// Stores the record without its leading first columns and returns its row number as the locator;
// first must not exceed the record's column count. With ends {4, 6, 11} and first 1, begin is 4,
// seven bytes are appended and the stored ends are 2 and 7.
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

// Shows headers_.size() fields, so each added record must have that many columns left after the
// skipped ones.
void FetchedRows::fetch(std::uint64_t locator, Cursor& cursor, std::size_t) const {
  std::size_t first = first_end_[locator];
  cursor.show(kinds_.data() + first, ends_.data() + first, data_.data() + starts_[locator],
              headers_.size(), nullptr);
}

// ---------------------------------------------------------------- side context

namespace database_detail {

// Takes the password from the environment variable that password_env names. An empty variable is
// treated like a missing one, and without password_env no password is set.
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

// For a table, each part of the name is quoted by itself: with double quotes and a dot as
// separator, the parts main and a"b give SELECT * FROM "main"."a""b".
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
  // Without a table the query must be set. Semicolons and white space are cut only from its end,
  // so "SELECT 1 ; " becomes "SELECT 1".
  std::string query = *database_.query;
  while (!query.empty() &&
         (query.back() == ';' || std::isspace(static_cast<unsigned char>(query.back())))) {
    query.pop_back();
  }
  return query;
}

// Does not return: every failure ends in the throw at the bottom. The message names the side and
// driver first, and the driver's own words follow after a colon if there are any.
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
  // An empty password would be found at every position, and the loop would insert asterisks
  // without end.
  if (password_ && !password_->empty()) {
    for (std::size_t at = words.find(*password_); at != std::string::npos;
         at = words.find(*password_, at)) {
      // The mask has eight characters whatever the password's length, and the search goes on
      // behind it. For a password of "*", searching again from the same place would find the mask
      // itself forever.
      words.replace(at, password_->size(), "********");
      at += 8;
    }
  }
  if (!words.empty()) message += ": " + words;
  throw DataFileError(message);
}

// ---------------------------------------------------------------- values from text

namespace {

// Reads exactly count decimal digits from position at, without sign or spaces. On failure value
// may already be changed, so callers drop it. The callers here ask for six digits at most, which
// fits an int.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// So 2000 is a leap year, while 1900 is not: it divides by 100 but not by 400.
bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, as it indexes the table; date_at tests it before calling.
int days_in_month(int year, int month) {
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : DAYS[month - 1];
}

// Reads the first ten characters and ignores what follows, so that parse_date_time can use it on
// longer text. The length test has to come before the indexing. Year 0000 and days the month
// doesn't have are refused.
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

// Accepts HH:MM:SS with an optional fraction of one to nine digits. Anything else after the
// seconds, such as a zone offset, gives nullopt, and so does second 60.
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
  // Scales a short fraction to microseconds: for ".5" count is 1, and five multiplications turn 5
  // into 500000.
  for (std::size_t i = count; i < 6; ++i) fraction *= 10;
  // Digits past the microsecond (some sources write seven or nine) are taken only
  // when they are zeros: a value is never rounded on its way in.
  for (std::size_t i = 15; i < text.size(); ++i) {
    if (text[i] != '0') return std::nullopt;
  }
  time.microsecond = fraction;
  return time;
}

// Nineteen characters are ten for the date, one separator and eight for the time, so the indexing
// and substr stay within the text.
std::optional<DateTime> parse_date_time(std::string_view text) {
  if (text.size() < 19 || (text[10] != ' ' && text[10] != 'T')) return std::nullopt;
  std::optional<Date> date = date_at(text);
  std::optional<TimeOfDay> time = parse_time(text.substr(11));
  if (!date || !time) return std::nullopt;
  return DateTime{*date, *time};
}

// Adds one value in every case. Text that doesn't parse as the wanted kind is kept unchanged as
// text, for example the date "0000-00-00", and so is text given with any kind other than these
// three.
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

// Writes the high half of each byte first, so the bytes 0 and 255 give \x00ff. Reading them as
// unsigned keeps the table index within 0 to 15.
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

// Only the closing character is doubled, since only it could end the name early: with square
// brackets, a]b becomes [a]]b].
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
