#pragma once
// The records that carry a rule set into a comparison and its outcome out of it.

#include <gmpxx.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quellbrook/base/cell_value.h"
#include "quellbrook/base/decimal.h"

namespace quellbrook {

// Which way a date window opens: either way, or only with the right date on or
// after the left one (right_later), or on or before it (right_earlier).
enum class DateWindowDirection : std::uint8_t { both, right_later, right_earlier };

// "both", "right_later" or "right_earlier".
std::string_view to_text(DateWindowDirection direction);
// The direction whose text is `text`, exactly as to_text writes it; absent for any
// other text.
std::optional<DateWindowDirection> parse_date_window_direction(std::string_view text);

// One pairing of a left column with a right column.
struct ColumnRule {
  std::string name;
  std::string left;
  std::string right;
  // "text", "number", "integer" or "date", as the rule set gives it; rule_type reads it.
  // Kept as written, so that a rule file or the rule grid gets back the same text and a
  // comparison can name a type it does not know.
  std::string type = "text";
  double tolerance = 0.0;       // used by "number" rules only
  bool case_sensitive = false;  // used by "text" rules only
  // A share of the larger magnitude that still counts as equal, beside `tolerance`;
  // used by "number" rules only.
  double relative_tolerance = 0.0;
  // A date rule's window: dates at most this many days apart count as equal, and
  // date-times at most this many days (fractions included) measured to the
  // microsecond. Absent: dates must be the same day.
  std::optional<double> date_tolerance;
  DateWindowDirection date_tolerance_direction = DateWindowDirection::both;
  friend bool operator==(const ColumnRule&, const ColumnRule&) = default;
};

// The kinds of rule, as a rule's type text names them; unsupported for any other text.
enum class RuleType : std::uint8_t { text, number, integer, date, unsupported };

// The kind a rule's type text names: "text", "number", "integer" or "date", compared
// exactly; unsupported for anything else.
RuleType rule_type(std::string_view type);

// The encodings a file may be declared to be in.
enum class TextEncoding : std::uint8_t {
  utf_8,
  cp932,
  windows_1252,
  latin_1,
  utf_16,
  windows_1250,
  windows_1251,
  cp850,
  mac_roman,
  gbk
};

// The order of day, month and year in text dates.
enum class DateOrder : std::uint8_t { YMD, DMY, MDY };

// How one side's file is read and how its text values are understood. Every member
// is optional: an absent member keeps the automatic reading, so a default
// ReadOptions reads every file exactly as the reader does without options.
struct ReadOptions {
  std::optional<TextEncoding> encoding;    // absent: UTF-8, else code page 932
  std::optional<char> delimiter;           // an ASCII character; absent: detected
  std::optional<char> quote;               // an ASCII character, '\0' for none; absent: detected
  std::optional<std::int64_t> header_row;  // the header's line, from 1; absent: line 1
  std::optional<std::string> comment;      // one character; lines starting with it are skipped
  std::optional<char> decimal_separator;   // '.' or ','
  std::optional<std::string> thousands_separator;  // ",", ".", " ", "'" or ""
  std::optional<DateOrder> date_order;
  // Header cells left empty at the header row's end ("a,b,,") are dropped with their
  // columns, which every row must then leave empty; false keeps them (and so refuses
  // the blank headers).
  bool drop_trailing_empty_columns = false;
  // True when no member is set.
  bool empty() const { return *this == ReadOptions{}; }
  friend bool operator==(const ReadOptions&, const ReadOptions&) = default;
};

// A column carried into every result record so a reviewer sees whose row it is:
// its value on each side, as read. A side without a column shows nothing.
struct ContextColumn {
  std::string name;
  std::optional<std::string> left;
  std::optional<std::string> right;
  friend bool operator==(const ContextColumn&, const ContextColumn&) = default;
};

// The tests a scope condition makes of a column's value.
enum class ScopeOp : std::uint8_t { equals, one_of, between, blank, not_blank, starts_with };

// "equals", "one_of", "between", "blank", "not_blank" or "starts_with".
std::string_view to_text(ScopeOp op);
// The test whose text is `text`, exactly as to_text writes it; absent for any other.
std::optional<ScopeOp> parse_scope_op(std::string_view text);

// One condition of a side's scope: a column's value, read as a rule of `type` reads
// it (with the side's read options and the rule set's trimming), tested against
// values read the same way. equals and one_of compare as the rule type compares
// (100 equals 100.00 under "number"), between takes from and to inclusive (either
// may be absent) under "number", "integer" or "date", starts_with compares texts.
struct ScopeCondition {
  std::string column;
  ScopeOp op = ScopeOp::equals;
  std::string type = "text";
  bool case_sensitive = false;    // "text" only: letter case counts
  std::vector<CellValue> values;  // equals and starts_with: one; one_of: one or more
  std::optional<CellValue> from;  // between
  std::optional<CellValue> to;    // between
  friend bool operator==(const ScopeCondition&, const ScopeCondition&) = default;
};

// Which rows of one side take part in a comparison: those that meet all of the
// conditions, or with `any` at least one. Without conditions, every row.
struct Scope {
  bool any = false;
  std::vector<ScopeCondition> conditions;
  bool empty() const { return conditions.empty(); }
  friend bool operator==(const Scope&, const Scope&) = default;
};

// Which sheets of a side's workbooks are read as one table: every sheet in workbook
// order (a rule file's "*"), or those named, in the order named.
struct SheetChoice {
  bool all = false;
  std::vector<std::string> names;
  friend bool operator==(const SheetChoice&, const SheetChoice&) = default;
};
// The client library a database side is read through.
enum class DatabaseDriver : std::uint8_t { postgresql, sqlite, odbc, clickhouse };

// A side read from a database instead of a file: one table, or the rows of a query
// of the user's. The connection names the database (a PostgreSQL connection text or
// service, a SQLite database file, an ODBC data source or connection text, or a
// ClickHouse server as key=value pairs: host, port, database, user, secure) and never
// holds a password: the client library's own mechanisms supply it, or the
// environment variable named by `password_env`.
struct DatabaseSide {
  DatabaseDriver driver = DatabaseDriver::sqlite;
  std::string connection;
  // Exactly one of the two: a table name (schema.table, each part in double quotes
  // when it holds a point or a double quote) or a query text.
  std::optional<std::string> table;
  std::optional<std::string> query;
  std::optional<std::string> password_env;
  // The longest the query may run, in seconds; absent: DATABASE_TIMEOUT_SECONDS.
  std::optional<std::int64_t> timeout;
  friend bool operator==(const DatabaseSide&, const DatabaseSide&) = default;
};

// A query runs for an hour at most unless the side says otherwise.
inline constexpr std::int64_t DATABASE_TIMEOUT_SECONDS = 3600;

// What a group measure totals: the amounts of a column, or the rows of the group.
enum class GroupMeasureKind : std::uint8_t { sum, count };

// "sum" or "count".
std::string_view to_text(GroupMeasureKind kind);
// The kind whose text is `text`, exactly as to_text writes it; absent for any other.
std::optional<GroupMeasureKind> parse_group_measure_kind(std::string_view text);

// One total compared per group. A sum adds a side's column read as a number rule
// reads it (with the side's decimal and thousands separators). A count counts a
// side's rows, or, where that side names a column, adds the column (a ledger that
// holds each group's line count). Totals agree when at most `tolerance` apart.
struct GroupMeasure {
  std::string name;
  std::optional<std::string> left;
  std::optional<std::string> right;
  GroupMeasureKind measure = GroupMeasureKind::sum;
  double tolerance = 0.0;
  friend bool operator==(const GroupMeasure&, const GroupMeasure&) = default;
};

// Group reconciliation: the rows of each side grouped by the values of its group
// columns (the n-th left column pairs with the n-th right column), and the measures
// of each group compared across the sides.
struct GroupRule {
  std::vector<std::string> left;
  std::vector<std::string> right;
  std::vector<GroupMeasure> measures;
  friend bool operator==(const GroupRule&, const GroupRule&) = default;
};

// The bound on a set's rows per side when a rule set names none: enough for a
// payment run against its invoices, small enough that each set stays a record a
// reviewer can read (a key of hundreds of rows is more often a key too coarse).
inline constexpr std::int64_t BALANCE_MAX_SET = 100;

// A balancing match: the rows of one key on each side are matched as a set when
// their sums of the amount agree, instead of the key being a repeated key.
struct BalanceOption {
  // The COMPARE rule whose values are summed (a "number" or "integer" rule); its
  // tolerances apply to the two sums.
  std::string amount;
  // The most rows a side may bring to one set; a larger set is reported, not matched.
  std::int64_t max_set = BALANCE_MAX_SET;
  friend bool operator==(const BalanceOption&, const BalanceOption&) = default;
};

// One rule set.
struct Config {
  std::vector<ColumnRule> keys;
  std::vector<ColumnRule> fields;
  std::optional<std::string> left_sheet;
  std::optional<std::string> right_sheet;
  bool trim_strings = true;
  bool ignore_blank_rows = true;
  ReadOptions left_read_options;
  ReadOptions right_read_options;
  std::vector<ContextColumn> context;
  bool field_statistics = false;  // per-field counts beside the reports
  bool report_matches = true;     // false: MATCH records are left out of the listings
  // When either is set, the verdict passes with this many rows not MATCH at most,
  // and with at most this share (0 to 1) of all rows.
  std::optional<std::int64_t> allowed_differences;
  std::optional<double> allowed_difference_rate;
  // Each input is fingerprinted while it is read (InputFacts::sha256), and the
  // report set gains fingerprints.json.
  bool fingerprints = false;
  // With a review register: the verdict passes when every record not MATCH is
  // explained and no key repeats, whatever the allowances say.
  bool pass_when_explained = false;
  // The review register, as the rule file writes it: a path counted from the rule
  // file's folder (an absolute path stays as it is).
  std::optional<std::string> register_file;
  // The rows of each side that take part; a row outside its side's scope is
  // neither compared nor reported.
  Scope left_scope;
  Scope right_scope;
  // Several sheets of each side's workbooks read as one table, instead of the one
  // sheet `left_sheet` names; and the name of a column added to a side's rows that
  // holds each row's source (its sheet or its file's name), for context columns,
  // scopes and rules. A side reads as before when neither is set.
  std::optional<SheetChoice> left_sheets;
  std::optional<SheetChoice> right_sheets;
  std::optional<std::string> left_source_column;
  std::optional<std::string> right_source_column;
  // A side read from a database instead of a file; absent for a file side.
  std::optional<DatabaseSide> left_database;
  std::optional<DatabaseSide> right_database;
  // Database sides are compared inside their databases: only the rows the databases
  // cannot prove equal are downloaded, and the others count as MATCH without being
  // listed (so matches are never listed, as with report_matches off).
  bool push_down = false;
  // With push_down: every row is downloaded and compared all the same, the figures
  // of the databases only checked against it (an audit run).
  bool push_down_audit = false;
  // True when MATCH records are listed in the reports: report_matches, and never
  // when comparing inside the databases, except in an audit run.
  bool lists_matches() const { return report_matches && (!push_down || push_down_audit); }
  // The most memory the comparison may take, in bytes; absent: chosen from the
  // memory available. A comparison that would need more works through files.
  std::optional<std::uint64_t> memory_limit;
  // With a review register: the upper day limits of the ageing buckets that count
  // the open differences by age, rising (30, 60, 90 make 0-30, 31-60, 61-90 and over
  // 90 days); absent for AGEING_BUCKETS.
  std::optional<std::vector<std::int64_t>> ageing_buckets;
  // Group totals compared beside (or, without KEY rules, instead of) the rows.
  std::optional<GroupRule> groups;
  // With a balancing match, repeated keys are matched as sets (see BalanceOption);
  // absent: a repeated key is reported as repeated.
  std::optional<BalanceOption> balance;
  // True when an allowance is set.
  bool has_allowance() const { return allowed_differences || allowed_difference_rate; }
  friend bool operator==(const Config&, const Config&) = default;
};

// What the reader saw of one input file, asked of the file it had open while it
// read it: reports record these rather than what the file looks like later.
struct InputFacts {
  std::uint64_t size = 0;  // bytes
  std::filesystem::file_time_type modified{};
  // The SHA-256 of the bytes read (64 lowercase hex digits), when the reader was
  // asked to take the file's fingerprint.
  std::optional<std::string> sha256;
  friend bool operator==(const InputFacts&, const InputFacts&) = default;
};

// How the reader read a delimited text file.
struct TextFormat {
  // "utf-8" (a byte-order mark is dropped) or "cp932"; with a declared encoding,
  // its ReadOptions name.
  std::string encoding;
  char delimiter = ',';          // ',', '\t', ';' or '|', or the one declared
  char quote = '"';              // '"' or '\'', or the one declared; '\0' for none
  std::int64_t header_line = 1;  // the line the headers come from, counted from 1
  // When the automatic reading fell back from UTF-8 to code page 932: the offset of
  // the first byte that is not UTF-8.
  std::optional<std::uint64_t> not_utf8_at;
  friend bool operator==(const TextFormat&, const TextFormat&) = default;
};

// What inspecting one data file yields.
struct DataFileInfo {
  std::filesystem::path path;  // as handed in
  std::vector<std::string> headers;
  std::vector<std::string> sheets;
  std::optional<std::string> selected_sheet;
  std::optional<TextFormat> text_format;  // delimited text only
  std::optional<InputFacts> input;        // set by the reader
};

struct Absent {
  friend bool operator==(const Absent&, const Absent&) = default;
};

// The value a rule's normalization makes of a CellValue: absent, text (dates as ISO
// text), an exact integer, or a decimal that keeps its spelling (100.000) yet
// compares and hashes by value.
class NormalizedValue {
 public:
  using Storage = std::variant<Absent, std::string, mpz_class, Decimal>;

  NormalizedValue() = default;
  NormalizedValue(Absent) {}
  NormalizedValue(std::string text) : storage_(std::move(text)) {}
  NormalizedValue(const char* text) : storage_(std::string(text)) {}
  NormalizedValue(mpz_class integer) : storage_(std::move(integer)) {}
  NormalizedValue(Decimal decimal) : storage_(std::move(decimal)) {}

  bool is_absent() const { return std::holds_alternative<Absent>(storage_); }
  bool is_text() const { return std::holds_alternative<std::string>(storage_); }
  bool is_integer() const { return std::holds_alternative<mpz_class>(storage_); }
  bool is_decimal() const { return std::holds_alternative<Decimal>(storage_); }
  const Storage& storage() const { return storage_; }
  Storage& storage() { return storage_; }

  // Empty for absent, the text itself, decimal digits, or the to-scientific-string.
  std::string text() const;

  friend bool operator==(const NormalizedValue& a, const NormalizedValue& b);
  std::size_t hash() const;

 private:
  Storage storage_;
};

using Key = std::vector<NormalizedValue>;

struct KeyHash {
  std::size_t operator()(const Key& key) const;
};

// One COMPARE rule whose values differ for one key.
struct FieldDifference {
  std::string field;
  CellValue left_value;
  CellValue right_value;
};

// The statuses of a RowResult.
enum class RowStatus : std::uint8_t { match, different, missing_left, missing_right, invalid_key };

// The statuses of a result record: a row result's, or a repeated key's (the
// duplicate maps give these records).
enum class RecordStatus : std::uint8_t {
  match,
  different,
  missing_left,
  missing_right,
  invalid_key,
  duplicate_left,
  duplicate_right
};

// "MATCH", "DIFFERENT", "MISSING_LEFT", "MISSING_RIGHT" or "INVALID_KEY".
std::string_view to_text(RowStatus status);
// A row status's text, "DUPLICATE_LEFT" or "DUPLICATE_RIGHT".
std::string_view to_text(RecordStatus status);
// The record status of a row result's records.
constexpr RecordStatus record_status(RowStatus status) { return static_cast<RecordStatus>(status); }
// The record status whose text is `text`, exactly as to_text writes it; absent for
// any other text.
std::optional<RecordStatus> parse_record_status(std::string_view text);

// The outcome for one key, or for one row whose key could not be formed.
struct RowResult {
  Key key;
  RowStatus status = RowStatus::match;
  std::optional<std::int64_t> left_row;
  std::optional<std::int64_t> right_row;
  std::vector<FieldDifference> differences;
  std::string note;
  // With context columns: each entry's left then right value, as read; the empty
  // value for a side that has no such column or row. Empty without context.
  std::vector<CellValue> context;
};

// How one COMPARE rule fared over the pairs compared.
struct FieldStatistics {
  std::string field;
  std::int64_t compared = 0;   // pairs of rows compared
  std::int64_t different = 0;  // of them, pairs whose values differ
  std::int64_t left_blank = 0;
  std::int64_t right_blank = 0;
  // Number rules: the largest and the total absolute difference of the differing
  // pairs whose values both read as finite numbers; absent when there is none.
  std::optional<Decimal> largest;
  std::optional<Decimal> total;
};

// Keys in the order in which each was first found repeated, each with the row
// number of its first occurrence followed by every later one.
using DuplicateMap = std::vector<std::pair<Key, std::vector<std::int64_t>>>;

// Names with counts in a fixed order.
using Counts = std::vector<std::pair<std::string, std::int64_t>>;

// The review statuses, as reports show them; a MATCH record carries none unless it
// was a difference in the last run (RESOLVED).
enum class ReviewStatus : std::uint8_t { none, new_difference, recurring, explained, resolved };
// "", "NEW", "RECURRING", "EXPLAINED" or "RESOLVED".
std::string_view to_text(ReviewStatus status);

// The review of one result record against a register: its status and, when
// EXPLAINED, the reason of the entry that explains it.
struct RecordReview {
  ReviewStatus status = ReviewStatus::none;
  std::string reason;
  // For a record that is no MATCH: the days it has been open, from the UTC day it
  // was first seen (`first_seen`) to the day of the review; -1 for a MATCH record.
  std::int32_t age_days = -1;
  Date first_seen;
};

// The day limits of the ageing buckets when a rule set names none.
inline constexpr std::array<std::int64_t, 3> AGEING_BUCKETS = {30, 60, 90};

// One record of a run that was not a MATCH, as a review register remembers it.
struct RunRecord {
  RecordStatus status = RecordStatus::different;  // DIFFERENT, ..., DUPLICATE_RIGHT
  std::string key;
  std::string field;
  std::string left_value;
  std::string right_value;
  friend bool operator==(const RunRecord&, const RunRecord&) = default;
};

// A result's review against a register, one record at a time.
struct ResultReview {
  std::vector<RecordReview> records;   // one per result record, in record order
  std::vector<std::size_t> row_start;  // per row result, the index of its first record
  bool all_explained = false;          // no record NEW or RECURRING
  // NEW, RECURRING, EXPLAINED and RESOLVED, in that order, always all four; RESOLVED
  // counts `resolved`.
  Counts counts;
  // The differences of the register's last run that this run no longer has.
  std::vector<RunRecord> resolved;
  // The register reviewed against.
  std::filesystem::path register_file;
  // The open differences (every record that is no MATCH) by age: one count per
  // ageing bucket, in bucket order, named "0-30", "31-60", "61-90", "over 90".
  Counts ageing;
};

// What a side's scope did: the rows it left out, and the rows it kept because a
// condition could not read their value (so neither met nor failed it).
struct ScopeCounts {
  std::int64_t left_out = 0;
  std::int64_t unreadable = 0;
  friend bool operator==(const ScopeCounts&, const ScopeCounts&) = default;
};

// One sheet or file a side read as part of its table.
struct SourceFacts {
  std::filesystem::path path;        // the file, as listed or found in its folder
  std::optional<std::string> sheet;  // the sheet read, for a workbook
  std::int64_t rows = 0;             // its data rows
  InputFacts input;                  // what the open file said of itself
  friend bool operator==(const SourceFacts&, const SourceFacts&) = default;
};

// A group's total of one measure on one side: the total of the amounts read (absent
// when the side has no row in the group), the rows it covers, and the rows whose
// amount was blank or could not be read as a number, which are counted here and
// never added.
struct GroupTotal {
  std::optional<Decimal> total;
  std::int64_t rows = 0;
  std::int64_t blank = 0;
  std::int64_t unreadable = 0;
};

// How one measure of a group compared: equal when both totals are there, no amount
// was unreadable and the totals are within the measure's tolerance.
struct GroupMeasureResult {
  std::string measure;
  bool equal = false;
  GroupTotal left;
  GroupTotal right;
};

// A key of the line-level comparison behind a group's gap: a row of the group whose
// key's record is not MATCH (an INVALID_KEY row by its ROW_n), with that record's
// status.
struct GroupKeyDifference {
  Key key;
  RecordStatus status = RecordStatus::different;
};

// One group of the group reconciliation: its values (the left side's spelling when
// both sides have it), MATCH when every measure is equal, DIFFERENT, or MISSING_LEFT
// / MISSING_RIGHT for a group one side does not have.
struct GroupRecord {
  std::vector<std::string> values;
  RecordStatus status = RecordStatus::match;
  std::int64_t left_rows = 0;
  std::int64_t right_rows = 0;
  std::vector<GroupMeasureResult> measures;  // in the rule's measure order
  // With KEY rules, for a group not MATCH: the keys behind its gap, in key order.
  std::vector<GroupKeyDifference> keys;
};

// The key of a group record in review registers and listings: its values joined by
// " | ".
std::string group_key_text(const GroupRecord& record);

// What a balancing match made of one set: a key that repeats on a side.
enum class SetStatus : std::uint8_t {
  balanced,      // the sums agree within the amount rule's tolerances
  not_balanced,  // both sums read, and they differ
  unreadable,    // an amount is blank or cannot be read, so the sums are not known
  over_bound,    // a side brings more rows than the bound: not matched
  one_side       // the key is on one side only
};

// "BALANCED", "NOT_BALANCED", "UNREADABLE_AMOUNT", "OVER_BOUND" or "ONE_SIDE".
std::string_view to_text(SetStatus status);

// One side of a set: its rows and the sum of their amounts.
struct SetSide {
  std::vector<std::int64_t> rows;  // row numbers, in file order
  // The sum of the amounts that could be read, exact; absent when none could.
  std::optional<Decimal> total;
  std::int64_t blank = 0;       // rows with a blank amount, left out of the sum
  std::int64_t unreadable = 0;  // rows whose amount cannot be read, left out too
  friend bool operator==(const SetSide&, const SetSide&) = default;
};

// The set behind one row result of a balancing match.
struct BalanceSet {
  std::size_t row = 0;  // the index of its row result in ComparisonResult::rows
  SetStatus status = SetStatus::balanced;
  SetSide left;
  SetSide right;
  // COMPARE rules other than the amount whose values vary within a side of the set,
  // so that they were not compared.
  std::vector<std::string> varying;
  friend bool operator==(const BalanceSet&, const BalanceSet&) = default;
};
class SpilledRows;

// The outcome of one comparison.
struct ComparisonResult {
  std::filesystem::path left_file;
  std::filesystem::path right_file;
  std::vector<RowResult> rows;
  DuplicateMap duplicate_left;
  DuplicateMap duplicate_right;
  std::optional<Config> config;
  // What the reader saw of each file when it read the rows compared; absent for
  // results built by hand (reports then ask the file system instead).
  std::optional<InputFacts> left_input;
  std::optional<InputFacts> right_input;
  // The rule file the rules came from and what was seen of it, when the caller took
  // its fingerprint (fingerprints.json then lists it after the inputs).
  std::filesystem::path rule_file;
  std::optional<InputFacts> rule_input;
  // How each delimited file was read (detected or declared); absent for workbooks
  // and for results built by hand.
  std::optional<TextFormat> left_text_format;
  std::optional<TextFormat> right_text_format;
  // What the user should be told about how the files were read, one line each
  // ("left file read as CP932: not valid UTF-8 at byte 1234567"); never part of a
  // report.
  std::vector<std::string> notices;
  // One entry per COMPARE rule, in rule order, when the rule set asks for field
  // statistics; empty otherwise.
  std::vector<FieldStatistics> field_statistics;
  // With a review register, each record's review (the reports show it); absent
  // without one.
  std::optional<ResultReview> review;
  // For a side with a scope, what the scope did; absent for a side without one.
  std::optional<ScopeCounts> left_scope;
  std::optional<ScopeCounts> right_scope;
  // For a side read from several sheets or files (or with a source column), each
  // sheet or file in the order read; empty for a side read as one file.
  std::vector<SourceFacts> left_sources;
  std::vector<SourceFacts> right_sources;
  // The database a side was read from; `left_file` or `right_file` then holds the
  // side's description (driver, connection and table or query) instead of a path.
  std::optional<DatabaseSide> left_database;
  std::optional<DatabaseSide> right_database;
  // With groups in the rule set, every group of either side, in the order of their
  // values; empty otherwise.
  std::vector<GroupRecord> groups;
  // Keys found matching inside the databases (push_down), counted as MATCH but not
  // among `rows`.
  std::int64_t unlisted_matches = 0;
  // With a balancing match: every set (a key repeated on a side), in row order.
  std::vector<BalanceSet> balance_sets;
  // The set of row result `row`, or null when it is no set.
  const BalanceSet* balance_set(std::size_t row) const;
  // A comparison too large for memory keeps its rows and duplicate maps in work files
  // (see row_log.h) instead of `rows`, `duplicate_left` and `duplicate_right`, which
  // are then empty; for_each_row and for_each_duplicate read either.
  std::shared_ptr<const SpilledRows> spilled;

  // The row results, held or spilled.
  std::int64_t row_count() const;
  // The entries of the left (or right) duplicate map, held or spilled.
  std::int64_t duplicate_count(bool left) const;
  // Statuses in the order rows first show them, then DUPLICATE_LEFT_KEYS and
  // DUPLICATE_RIGHT_KEYS (always present). Unlisted matches add to MATCH, which
  // comes after the INVALID_KEY rows when no row shows it.
  Counts counts() const;
  // Every row a MATCH and no key repeated within either file; with an allowance in
  // the rule set, no key repeated and the rows not MATCH within every allowance.
  // With "pass_when_explained" and a review, also when no key repeats and every
  // record not MATCH is explained (or accepted). With groups, also every group
  // record a MATCH, or with "pass_when_explained" every one explained.
  bool passed() const;
  // The rows that are not MATCH.
  std::int64_t rows_not_matching() const;
  // True when the rows not MATCH are within every allowance of the rule set (and
  // when it sets none).
  bool within_allowance() const;
  // With groups: MATCH, DIFFERENT, MISSING_LEFT and MISSING_RIGHT group records, in
  // that order, always all four.
  Counts group_counts() const;
  // Every group record a MATCH (true without groups). Allowances count rows only.
  bool groups_passed() const;
};

}  // namespace quellbrook
