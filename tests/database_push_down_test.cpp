// Comparing inside the databases gives what reading both sides whole gives: the same
// records, counts and verdict, for values on which databases and the program's rules
// disagree (full case folding, Unicode blanks and digits, decimal spellings, every
// date form), with PostgreSQL, SQLite and the same rows as CSV files on either side,
// and with buckets so few that every bucket holds many keys.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quellbrook/base/cell_value.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/json.h"
#include "quellbrook/compare/compare.h"
#include "quellbrook/compare/push_down.h"
#include "quellbrook/reading/database.h"
#include "quellbrook/report/report.h"
#include "quellbrook/rules/config.h"
#include "support/database_support.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using testing::sqlite_run;
using testing::TempDir;
using Value = std::optional<std::string>;

// The columns of both sides: a text key, texts read under every rule type, and
// columns of the databases' own types.
const char* const COLUMNS[] = {"id",  "name",     "amount_text", "amount",
                               "qty", "due_text", "due",         "ratio"};
constexpr std::size_t WIDTH = 8;
using Row = std::array<Value, WIDTH>;

// Columns 3 to 7 have types of their own in the databases.
enum class Typed { text, numeric, integer, date, real };
constexpr Typed TYPES[WIDTH] = {Typed::text,    Typed::text, Typed::text, Typed::numeric,
                                Typed::integer, Typed::text, Typed::date, Typed::real};

const std::nullopt_t N = std::nullopt;

Row row(Value id, Value name, Value amount_text = "1", Value amount = "1", Value qty = "1",
        Value due_text = "2024-01-05", Value due = "2024-01-05", Value ratio = "0.5") {
  return {id, name, amount_text, amount, qty, due_text, due, ratio};
}

// Pairs that agree under the rules though their texts differ, pairs that differ, keys
// on one side only, a repeated key, unusable keys and a blank row.
struct Corpus {
  std::vector<Row> left, right;
};

Corpus corpus() {
  Corpus c;
  auto pair = [&](Row l, Row r) {
    c.left.push_back(l);
    c.right.push_back(r);
  };
  // Case folding beyond ASCII: ß, ẞ, the Kelvin sign, the long s, ligatures, ǅ.
  pair(row("A-1", "Straße"), row("a-1", "STRASSE"));
  pair(row("STRAßE-1", "ǅ"), row("strasse-1", "ǆ"));
  pair(row("\u1e9e-2", "x"), row("ss-2", "X"));
  pair(row("\u212a-3", "a\u00a0b"), row("k-3", "A\u00a0B"));
  pair(row("\u017f-4", "y"), row("s-4", "y"));
  pair(row("\ufb01-5", "z"), row("fi-5", "z"));
  // Unicode blanks at the edges, tabs and ideographic spaces.
  pair(row("\u00a0 A-6\u2003", "\tx\u3000"), row("a-6", "X"));
  pair(row("A-7\u202f", "\u2028name\u205f"), row("\u1680a-7", "NAME"));
  // Numbers: a comma is a thousands separator, exponents, signed zero, trailing
  // zeros, 30+30 digits, other scripts' digits, blanks around, blank against empty.
  pair(row("N-1", "n", "1,5", "100.00"), row("N-1", "n", "15", "100"));
  pair(row("N-2", "n", "1e3", "1.50"), row("N-2", "n", "1000", "1.5"));
  pair(row("N-3", "n", "-0", "0.10"), row("N-3", "n", "0", "0.1"));
  pair(row("N-4", "n", "0.10", "-0"), row("N-4", "n", "0.1", "0"));
  const std::string long_number = "123456789012345678901234567890.123456789012345678901234567890";
  pair(row("N-5", "n", long_number, long_number), row("N-5", "n", long_number, long_number));
  pair(row("N-6", "n", long_number + "1"), row("N-6", "n", long_number + "2"));
  pair(row("N-7", "n", "\u0661\u0662"), row("N-7", "n", "12"));
  pair(row("N-8", "n", " 5 "), row("N-8", "n", "5"));
  pair(row("N-9", N, N), row("N-9", "", ""));
  pair(row("N-10", "n", "abc"), row("N-10", "n", "abc"));
  pair(row("N-11", "n", "1", "NaN"), row("N-11", "n", "1", "NaN"));
  pair(row("N-12", "n", "1", "10.00", "5"), row("N-12", "n", "1", "10.009", "6"));
  pair(row("N-13", "n", "1", "10.00"), row("N-13", "n", "1", "10.02"));
  pair(row("N-14", "n", "1", "1", "7"), row("N-14", "n", "1", "1", "7"));
  pair(row("N-15", "n", "1", "1", "1", "2024-01-05", "2024-01-05", "-0.0"),
       row("N-15", "n", "1", "1", "1", "2024-01-05", "2024-01-05", "0.0"));
  pair(row("N-16", "n", "1", "1", "1", "2024-01-05", "2024-01-05", "1e-05"),
       row("N-16", "n", "1", "1", "1", "2024-01-05", "2024-01-05", "1e-05"));
  pair(row("N-17", "n", "1", "1", "1", "2024-01-05", "2024-01-05", "0.1"),
       row("N-17", "n", "1", "1", "1", "2024-01-05", "2024-01-05", "0.25"));
  // Dates in every accepted form, an impossible date, and a changed date.
  pair(row("D-1", "d", "1", "1", "1", "2024-01-05"), row("D-1", "d", "1", "1", "1", "05/01/2024"));
  pair(row("D-2", "d", "1", "1", "1", "2024-1-5"), row("D-2", "d", "1", "1", "1", "2024/01/05"));
  pair(row("D-3", "d", "1", "1", "1", "2024.01.05"), row("D-3", "d", "1", "1", "1", "01/13/2024"));
  pair(row("D-4", "d", "1", "1", "1", "\u0662\u0660\u0662\u0664-01-05"),
       row("D-4", "d", "1", "1", "1", "2024-01-05"));
  pair(row("D-5", "d", "1", "1", "1", "2024-02-30"), row("D-5", "d", "1", "1", "1", "2024-02-30"));
  pair(row("D-6", "d", "1", "1", "1", " 5/01/2024"), row("D-6", "d", "1", "1", "1", "5/1/2024"));
  pair(row("D-7", "d", "1", "1", "1", "2024-01-05", "2024-02-29"),
       row("D-7", "d", "1", "1", "1", "2024-01-05", "2024-03-01"));
  // Control characters (no NUL), and a case-sensitive rule over the same column.
  pair(row("C-1",
           "\x01"
           "abc\x1f"),
       row("C-1",
           "\x01"
           "ABC"));
  pair(row("C-2", "same"), row("C-2", "Same"));
  // Key texts that look like numbers stay texts.
  pair(row("1e3", "t"), row("1000", "t"));
  // Plain rows, most equal, a few different.
  for (int i = 0; i < 300; ++i) {
    std::string id = "F-" + std::to_string(i);
    std::string qty = std::to_string(i % 9);
    pair(row(id, "filler " + std::to_string(i), std::to_string(i) + ".25", "3.10", qty),
         row(id, "filler " + std::to_string(i), std::to_string(i) + ".250",
             i % 97 == 0 ? "3.11" : "3.1", qty));
  }
  // One side only; a repeated key; keys that cannot be used; a blank row.
  c.left.push_back(row("L-1", "only left"));
  c.right.push_back(row("R-1", "only right"));
  c.left.push_back(row("d-9", "first"));
  c.left.push_back(row(" D-9", "again"));
  c.right.push_back(row("D-9", "first"));
  c.left.push_back(row(N, "no key"));
  c.right.push_back(row("", "empty key"));
  c.right.push_back(row("\u3000", "blank key"));
  c.left.push_back(Row{});
  return c;
}

Config rules() {
  Config config;
  config.keys = {{"ID", "id", "id"}};
  config.fields = {{"NAME", "name", "name"},
                   {"CODE", "name", "name", "text", 0.0, true},
                   {"AMOUNT", "amount_text", "amount_text", "number"},
                   {"PRICE", "amount", "amount", "number", 0.01},
                   {"QTY", "qty", "qty", "integer"},
                   {"DUE_TEXT", "due_text", "due_text", "date"},
                   {"DUE", "due", "due", "date"},
                   {"RATIO", "ratio", "ratio", "number"}};
  config.field_statistics = true;
  config.report_matches = false;
  return config;
}

std::string sql_text(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += c;
  }
  return out + "'";
}

std::string postgresql_value(const Value& value, Typed type) {
  if (!value) return "NULL";
  switch (type) {
    case Typed::numeric:
      return sql_text(*value) + "::numeric";
    case Typed::integer:
      return *value + "::integer";
    case Typed::date:
      return sql_text(*value) + "::date";
    case Typed::real:
      return sql_text(*value) + "::float8";
    case Typed::text:
      break;
  }
  return sql_text(*value);
}

std::string sqlite_value(const Value& value, Typed type) {
  if (!value) return "NULL";
  if (type == Typed::integer || type == Typed::real) return *value;
  return sql_text(*value);
}

// One table's SQL, rows in order.
std::string table_sql(const std::string& name, const std::vector<Row>& rows, bool postgresql) {
  std::string sql = "CREATE TABLE " + name + " (";
  for (std::size_t i = 0; i < WIDTH; ++i) {
    const char* type = "text";
    if (TYPES[i] == Typed::numeric) type = postgresql ? "numeric" : "TEXT";
    if (TYPES[i] == Typed::integer) type = "integer";
    if (TYPES[i] == Typed::date) type = "date";
    if (TYPES[i] == Typed::real) type = postgresql ? "float8" : "REAL";
    sql += std::string(i ? ", " : "") + COLUMNS[i] + " " + type;
  }
  sql += ");\n";
  for (const Row& r : rows) {
    sql += "INSERT INTO " + name + " VALUES (";
    for (std::size_t i = 0; i < WIDTH; ++i) {
      sql += std::string(i ? ", " : "") +
             (postgresql ? postgresql_value(r[i], TYPES[i]) : sqlite_value(r[i], TYPES[i]));
    }
    sql += ");\n";
  }
  return sql;
}

std::string csv_text(const std::vector<Row>& rows) {
  std::string out;
  for (std::size_t i = 0; i < WIDTH; ++i) out += std::string(i ? "," : "") + COLUMNS[i];
  out += "\n";
  for (const Row& r : rows) {
    for (std::size_t i = 0; i < WIDTH; ++i) {
      if (i) out += ",";
      if (!r[i]) continue;
      out += '"';
      for (char c : *r[i]) {
        out += c;
        if (c == '"') out += c;
      }
      out += '"';
    }
    out += "\n";
  }
  return out;
}

// What a result says, without where its sides came from: its verdict, its counts by
// name, and its records other than MATCH with their values' texts.
struct Outcome {
  bool passed = false;
  std::map<std::string, std::int64_t> counts;
  std::vector<std::string> records;
  std::vector<std::string> statistics;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

std::string row_text(const RecordRow& row) {
  if (const auto* number = std::get_if<std::int64_t>(&row)) return std::to_string(*number);
  if (const auto* text = std::get_if<std::string>(&row)) return *text;
  return "";
}

std::string value_text(const CellValue& value) {
  return std::holds_alternative<Empty>(value) ? "" : cell_text(value);
}

Outcome outcome(const ComparisonResult& result) {
  Outcome out;
  out.passed = result.passed();
  for (const auto& [name, count] : result.counts()) out.counts[name] = count;
  for (const ResultRecord& record : result_records(result)) {
    if (record.status == RecordStatus::match) continue;
    out.records.push_back(record.key + " | " + std::string(to_text(record.status)) + " | " +
                          row_text(record.left_row) + " | " + row_text(record.right_row) + " | " +
                          record.field + " | " + value_text(record.left_value) + " | " +
                          value_text(record.right_value) + " | " + record.note);
  }
  for (const FieldStatistics& field : result.field_statistics) {
    out.statistics.push_back(
        field.field + " " + std::to_string(field.compared) + " " + std::to_string(field.different) +
        " " + std::to_string(field.left_blank) + " " + std::to_string(field.right_blank) + " " +
        (field.largest ? field.largest->to_string() : "-") + " " +
        (field.total ? field.total->to_string() : "-"));
  }
  return out;
}

std::string describe(const Outcome& outcome) {
  std::string text = outcome.passed ? "PASS\n" : "FAIL\n";
  for (const auto& [name, count] : outcome.counts)
    text += name + "=" + std::to_string(count) + "\n";
  for (const std::string& record : outcome.records) text += record + "\n";
  for (const std::string& line : outcome.statistics) text += line + "\n";
  return text;
}

class DatabasePushDown : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tables on the servers are named after the test, as tests run side by side.
    std::string prefix;
    for (char c : std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())) {
      prefix += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    left_ = prefix + "_left";
    right_ = prefix + "_right";
    Corpus c = corpus();
    dir_.write("left.csv", csv_text(c.left));
    dir_.write("right.csv", csv_text(c.right));
    sqlite_run(dir_ / "sides.sqlite",
               table_sql("push_left", c.left, false) + table_sql("push_right", c.right, false));
    // Reading both CSV files whole is what every other way must give.
    Config config = rules();
    config.left_read_options.delimiter = ',';
    config.right_read_options.delimiter = ',';
    expected_ = outcome(compare_files(dir_ / "left.csv", dir_ / "right.csv", config));
  }

  DatabaseSide sqlite_side(const std::string& table) const {
    DatabaseSide side;
    side.driver = DatabaseDriver::sqlite;
    side.connection = path_text(dir_ / "sides.sqlite");
    side.table = table;
    return side;
  }

  // The comparison with the sides given, read whole or inside the databases.
  Outcome run(const std::optional<DatabaseSide>& left, const std::optional<DatabaseSide>& right,
              bool push_down, std::optional<int> bits = std::nullopt) const {
    Config config = rules();
    config.left_database = left;
    config.right_database = right;
    if (!left) config.left_read_options.delimiter = ',';
    if (!right) config.right_read_options.delimiter = ',';
    config.push_down = push_down;
    std::filesystem::path left_path = left ? std::filesystem::path() : dir_ / "left.csv";
    std::filesystem::path right_path = right ? std::filesystem::path() : dir_ / "right.csv";
    if (!bits) return outcome(compare_files(left_path, right_path, config));
    push_down_detail::PushDownSettings settings;
    settings.bucket_bits = bits;
    std::string why;
    std::optional<ComparisonResult> result =
        push_down_detail::compare_inside(left_path, right_path, config, nullptr, settings, why);
    EXPECT_TRUE(result) << why;
    return result ? outcome(*result) : Outcome{};
  }

  TempDir dir_;
  Outcome expected_;
  std::string left_, right_;
};

TEST_F(DatabasePushDown, TheCorpusHasItsKnownDifferences) {
  std::string text = describe(expected_);
  EXPECT_FALSE(expected_.passed);
  EXPECT_EQ(expected_.counts.at("MISSING_LEFT"), 2) << text;   // R-1 and 1000
  EXPECT_EQ(expected_.counts.at("MISSING_RIGHT"), 2) << text;  // L-1 and 1e3
  EXPECT_EQ(expected_.counts.at("INVALID_KEY"), 3) << text;
  EXPECT_EQ(expected_.counts.at("DUPLICATE_LEFT_KEYS"), 1) << text;
  // Among the pairs: the case-sensitive CODE everywhere, N-6, N-10, N-11, N-12, N-13,
  // N-17, D-5 and D-7 differ; the folded names, spellings and date forms do not.
  for (const char* key : {"n-6", "n-10", "n-11", "n-12", "n-13", "n-17", "d-5", "d-7", "c-2"}) {
    EXPECT_NE(text.find(std::string(key) + " | DIFFERENT"), std::string::npos) << key << text;
  }
  for (const char* key : {"strasse-1 | DIFFERENT | 3 | 3 | NAME", "n-1 | DIFFERENT",
                          "n-2 | DIFFERENT", "d-1 | DIFFERENT", "d-4 | DIFFERENT"}) {
    EXPECT_EQ(text.find(key), std::string::npos) << key << text;
  }
}

TEST_F(DatabasePushDown, SqliteGivesWhatTheFilesGive) {
  std::optional<DatabaseSide> left = sqlite_side("push_left"), right = sqlite_side("push_right");
  EXPECT_EQ(describe(run(left, right, false)), describe(expected_));
  EXPECT_EQ(describe(run(left, right, true)), describe(expected_));
  EXPECT_EQ(describe(run(left, right, true, 1)), describe(expected_));
  EXPECT_EQ(describe(run(std::nullopt, right, true)), describe(expected_));
}

// Group totals add every row of a group, matching or not, so a rule set with groups
// reads both sides whole and totals what the files total.
TEST_F(DatabasePushDown, GroupTotalsReadBothSidesWhole) {
  Config config = rules();
  config.groups = GroupRule{
      {"qty"}, {"qty"}, {{"lines", std::nullopt, std::nullopt, GroupMeasureKind::count, 0.0}}};
  auto totals = [](const ComparisonResult& result) {
    std::string text;
    for (const GroupRecord& group : result.groups) {
      text += group_key_text(group) + " " + std::to_string(group.left_rows) + "/" +
              std::to_string(group.right_rows) + "\n";
    }
    return text;
  };
  Config files = config;
  files.left_read_options.delimiter = ',';
  files.right_read_options.delimiter = ',';
  std::string expected = totals(compare_files(dir_ / "left.csv", dir_ / "right.csv", files));
  ASSERT_FALSE(expected.empty());
  config.left_database = sqlite_side("push_left");
  config.right_database = sqlite_side("push_right");
  config.push_down = true;
  ComparisonResult result = compare_files("", "", config);
  EXPECT_EQ(totals(result), expected);
  EXPECT_EQ(result.unlisted_matches, 0);
  ASSERT_EQ(result.notices.size(), 1u);
  EXPECT_EQ(result.notices[0], "both sides read whole: group totals add every row");
}

class DatabasePushDownServer : public DatabasePushDown {
 public:
  // The corpus as the tables `left` and `right`.
  static void load_into(const testing::TestServer& server, const std::string& left,
                        const std::string& right) {
    Corpus c = corpus();
    server.run("DROP TABLE IF EXISTS " + left + "; DROP TABLE IF EXISTS " + right + ";\n" +
               table_sql(left, c.left, true) + table_sql(right, c.right, true) + "ANALYZE " + left +
               "; ANALYZE " + right + ";");
  }

 protected:
  void load(const testing::TestServer& server) { load_into(server, left_, right_); }
};

TEST_F(DatabasePushDownServer, PostgresqlGivesWhatTheFilesGive) {
  QUELLBROOK_REQUIRE_SERVER(server);
  load(server);
  DatabaseSide left = server.table(left_), right = server.table(right_);
  EXPECT_EQ(describe(run(left, right, false)), describe(expected_));
  EXPECT_EQ(describe(run(left, right, true)), describe(expected_));
  // Two buckets: every bucket differs, so everything is fetched, still exactly.
  EXPECT_EQ(describe(run(left, right, true, 1)), describe(expected_));
  // A file against a database, and two databases of two kinds.
  EXPECT_EQ(describe(run(std::nullopt, right, true)), describe(expected_));
  EXPECT_EQ(describe(run(left, std::nullopt, true, 4)), describe(expected_));
  EXPECT_EQ(describe(run(sqlite_side("push_left"), right, true)), describe(expected_));
  // A query side is numbered in its own order.
  DatabaseSide query = server.query(
      "SELECT id, name, amount_text, amount, qty, due_text, due, ratio FROM " + right_);
  EXPECT_EQ(describe(run(left, query, true)), describe(expected_));
}

TEST_F(DatabasePushDownServer, ListNoMatchesAndSayWhatWasDownloaded) {
  QUELLBROOK_REQUIRE_SERVER(server);
  load(server);
  Config config = rules();
  config.report_matches = true;
  config.push_down = true;
  config.left_database = server.table(left_);
  config.right_database = server.table(right_);
  ComparisonResult result = compare_files("", "", config);
  EXPECT_GT(result.unlisted_matches, 200);
  EXPECT_FALSE(result.config->lists_matches());
  ASSERT_EQ(result.notices.size(), 1u);
  EXPECT_EQ(result.notices[0].rfind("compared inside the databases: ", 0), 0u) << result.notices[0];
  for (const std::string& record : outcome(result).records) {
    EXPECT_EQ(record.find("| MATCH |"), std::string::npos) << record;
  }
}

// An audit run downloads every row: its records, matches listed, are those of
// reading both sides whole, and it says how many buckets the figures proved equal.
TEST_F(DatabasePushDownServer, AnAuditRunDownloadsEveryRow) {
  QUELLBROOK_REQUIRE_SERVER(server);
  load(server);
  Config config = rules();
  config.report_matches = true;
  config.left_database = server.table(left_);
  config.right_database = server.table(right_);
  ComparisonResult whole = compare_files("", "", config);
  config.push_down = config.push_down_audit = true;
  ComparisonResult audit = compare_files("", "", config);
  EXPECT_EQ(audit.unlisted_matches, 0);
  EXPECT_TRUE(audit.config->lists_matches());
  EXPECT_EQ(result_records(audit).size(), result_records(whole).size());
  EXPECT_EQ(describe(outcome(audit)), describe(outcome(whole)));
  ASSERT_EQ(audit.notices.size(), 1u);
  EXPECT_EQ(audit.notices[0].rfind("audited inside the databases: every row downloaded (", 0), 0u)
      << audit.notices[0];
}

TEST_F(DatabasePushDownServer, TypesWithoutACanonicalFormAreReadWhole) {
  QUELLBROOK_REQUIRE_SERVER(server);
  load(server);
  Config config = rules();
  config.push_down = true;
  // A real under a text rule: PostgreSQL writes 10 where the program reads 10.0.
  config.fields.push_back({"RATIO_TEXT", "ratio", "ratio"});
  config.left_database = server.table(left_);
  config.right_database = server.table(right_);
  ComparisonResult result = compare_files("", "", config);
  EXPECT_EQ(result.unlisted_matches, 0);
  ASSERT_EQ(result.notices.size(), 1u);
  EXPECT_EQ(result.notices[0],
            "both sides read whole: the left column 'ratio' has a type PostgreSQL cannot compare "
            "exactly under the rule 'RATIO_TEXT'");
}

TEST_F(DatabasePushDownServer, EachSideSeesOneSnapshot) {
  QUELLBROOK_REQUIRE_SERVER(server);
  server.run(
      "DROP TABLE IF EXISTS snapshot_rows; CREATE TABLE snapshot_rows (id text);"
      "INSERT INTO snapshot_rows VALUES ('a');");
  DatabaseSession session(server.table("snapshot_rows"), "left");
  auto count = [&] {
    std::string rows;
    session.read("SELECT count(*) FROM snapshot_rows",
                 [&](const StoredRecord& record) { rows = record.data; });
    return rows;
  };
  EXPECT_EQ(count(), "1");
  server.run("INSERT INTO snapshot_rows VALUES ('b');");
  EXPECT_EQ(count(), "1");
  DatabaseSession later(server.table("snapshot_rows"), "left");
  std::string rows;
  later.read("SELECT count(*) FROM snapshot_rows",
             [&](const StoredRecord& record) { rows = record.data; });
  EXPECT_EQ(rows, "2");
}

TEST_F(DatabasePushDown, SqliteSidesSeeOneSnapshotToo) {
  sqlite_run(dir_ / "wal.sqlite",
             "PRAGMA journal_mode=WAL; CREATE TABLE t (id TEXT); INSERT INTO t VALUES ('a');");
  DatabaseSide side;
  side.driver = DatabaseDriver::sqlite;
  side.connection = path_text(dir_ / "wal.sqlite");
  side.table = "t";
  DatabaseSession session(side, "right");
  auto count = [&] {
    std::string rows;
    session.read("SELECT count(*) FROM t", [&](const StoredRecord& record) { rows = record.data; });
    return rows;
  };
  EXPECT_EQ(count(), "1");
  sqlite_run(dir_ / "wal.sqlite", "INSERT INTO t VALUES ('b');");
  EXPECT_EQ(count(), "1");
}

// ClickHouse: the rows spread over the two shards of qb_cluster, read through a
// Distributed table, so that each shard works out its part of the figures. The
// order in which a distributed table gives its rows changes from read to read, so
// the records are compared without their row numbers (nor the keys named by them),
// in key order.
std::string clickhouse_text(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string clickhouse_rows(const std::string& name, const std::vector<Row>& rows, std::size_t from,
                            std::size_t step) {
  std::string sql = "INSERT INTO " + name + " VALUES ";
  for (std::size_t at = from; at < rows.size(); at += step) {
    sql += at == from ? "(" : ", (";
    for (std::size_t i = 0; i < WIDTH; ++i) {
      const Value& value = rows[at][i];
      std::string text = !value ? "NULL" : clickhouse_text(*value);
      if (value && TYPES[i] == Typed::integer) text = *value;
      if (value && TYPES[i] == Typed::real) text = "toFloat64(" + clickhouse_text(*value) + ")";
      if (value && TYPES[i] == Typed::date) text = "toDate(" + clickhouse_text(*value) + ")";
      sql += std::string(i ? ", " : "") + text;
    }
    sql += ")";
  }
  return sql;
}

std::string without_rows(const Outcome& outcome) {
  Outcome out = outcome;
  for (std::string& record : out.records) {
    std::vector<std::string> parts;
    for (std::size_t at = 0; at <= record.size();) {
      std::size_t end = std::min(record.find(" | ", at), record.size());
      parts.push_back(record.substr(at, end - at));
      at = end + 3;
    }
    // A row without a usable key is named by its row number.
    if (parts[0].rfind("ROW_", 0) == 0) parts[0] = "ROW_";
    record.clear();
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i != 2 && i != 3) record += (record.empty() ? "" : " | ") + parts[i];
    }
  }
  std::sort(out.records.begin(), out.records.end());
  return describe(out);
}

class DatabasePushDownClickHouse : public DatabasePushDown {
 protected:
  void load(const testing::TestServer& server) {
    Corpus c = corpus();
    for (const std::string& name : {left_, right_}) {
      std::string columns;
      for (std::size_t i = 0; i < WIDTH; ++i) {
        const char* type = "Nullable(String)";
        if (TYPES[i] == Typed::integer) type = "Nullable(Int32)";
        if (TYPES[i] == Typed::date) type = "Nullable(Date)";
        if (TYPES[i] == Typed::real) type = "Nullable(Float64)";
        columns += std::string(i ? ", " : "") + COLUMNS[i] + " " + type;
      }
      const std::string local = name + "_local";
      for (std::size_t shard = 0; shard < 2; ++shard) {
        server.clickhouse_run(shard, "DROP TABLE IF EXISTS " + local);
        server.clickhouse_run(shard, "CREATE TABLE " + local + " (" + columns +
                                         ") ENGINE = MergeTree ORDER BY tuple()");
        const std::vector<Row>& rows = name == left_ ? c.left : c.right;
        server.clickhouse_run(shard, clickhouse_rows(local, rows, shard, 2));
      }
      server.clickhouse_run(0, "DROP TABLE IF EXISTS " + name);
      server.clickhouse_run(0, "CREATE TABLE " + name + " AS " + local +
                                   " ENGINE = Distributed(qb_cluster, default, " + local + ")");
    }
  }

  // Tables of `rows` keys K0, K1, ... whose amounts differ by one on the right.
  void number_tables(const testing::TestServer& server, int rows) const {
    for (const std::string& name : {left_, right_}) {
      server.clickhouse_run(0, "DROP TABLE IF EXISTS " + name);
      server.clickhouse_run(
          0, "CREATE TABLE " + name + " (id String, amount Int64) ENGINE = MergeTree ORDER BY id");
      server.clickhouse_run(
          0, "INSERT INTO " + name + " SELECT concat('K', toString(number)), number" +
                 (name == right_ ? " + 1" : "") + " FROM numbers(" + std::to_string(rows) + ")");
    }
  }

  static Config id_and_amount() {
    Config config;
    config.keys = {{"ID", "id", "id"}};
    config.fields = {{"AMOUNT", "amount", "amount", "integer"}};
    config.report_matches = false;
    config.push_down = true;
    return config;
  }
};

TEST_F(DatabasePushDownClickHouse, TheClusterGivesWhatTheFilesGive) {
  QUELLBROOK_REQUIRE_SERVER(server);
  QUELLBROOK_REQUIRE_CLICKHOUSE(server);
  load(server);
  DatabaseSide left = server.clickhouse_table(left_);
  DatabaseSide right = server.clickhouse_table(right_);
  const std::string expected = without_rows(expected_);
  EXPECT_EQ(without_rows(run(left, right, false)), expected);
  EXPECT_EQ(without_rows(run(left, right, true)), expected);
  // Two buckets: every bucket differs, so everything is fetched, still exactly.
  EXPECT_EQ(without_rows(run(left, right, true, 1)), expected);
  // A file, SQLite and a query against the cluster.
  EXPECT_EQ(without_rows(run(std::nullopt, right, true)), expected);
  EXPECT_EQ(without_rows(run(sqlite_side("push_left"), right, true, 4)), expected);
  DatabaseSide query = server.clickhouse_query(
      "SELECT id, name, amount_text, amount, qty, due_text, due, ratio FROM " + right_);
  EXPECT_EQ(without_rows(run(left, query, true)), expected);
}

TEST_F(DatabasePushDownClickHouse, AgainstPostgresql) {
  QUELLBROOK_REQUIRE_SERVER(server);
  QUELLBROOK_REQUIRE_CLICKHOUSE(server);
  load(server);
  DatabasePushDownServer::load_into(server, left_, right_);
  EXPECT_EQ(without_rows(run(server.table(left_), server.clickhouse_table(right_), true)),
            without_rows(expected_));
}

// The password comes from the variable the side names and travels as basic
// authentication: a wrong one fails naming the side, and never shows.
TEST_F(DatabasePushDownClickHouse, LogsInWithThePasswordFromTheEnvironment) {
  QUELLBROOK_REQUIRE_SERVER(server);
  QUELLBROOK_REQUIRE_CLICKHOUSE(server);
  load(server);
  DatabaseSide side = server.clickhouse_table(left_);
  side.connection =
      "host=" + server.host + " port=" + server.clickhouse_ports[0] + " user=" + server.login_user;
  side.password_env = "QB_CLICKHOUSE_TEST_PASSWORD";
  setenv("QB_CLICKHOUSE_TEST_PASSWORD", server.password.c_str(), 1);
  EXPECT_EQ(without_rows(run(side, server.clickhouse_table(right_), true)),
            without_rows(expected_));
  setenv("QB_CLICKHOUSE_TEST_PASSWORD", "wrong-secret-1234", 1);
  try {
    run(side, std::nullopt, false);
    ADD_FAILURE() << "a wrong password was taken";
  } catch (const DataFileError& error) {
    std::string message = error.what();
    EXPECT_EQ(message.rfind("Left database (clickhouse): could not connect", 0), 0u) << message;
    EXPECT_EQ(message.find("wrong-secret-1234"), std::string::npos) << message;
  }
  unsetenv("QB_CLICKHOUSE_TEST_PASSWORD");
}

// Tens of thousands of differing buckets make a list of bucket numbers longer than
// ClickHouse takes in one statement by default.
TEST_F(DatabasePushDownClickHouse, FetchesManyBucketsAtOnce) {
  QUELLBROOK_REQUIRE_SERVER(server);
  QUELLBROOK_REQUIRE_CLICKHOUSE(server);
  number_tables(server, 60000);
  Config config = id_and_amount();
  config.left_database = server.clickhouse_table(left_);
  config.right_database = server.clickhouse_table(right_);
  push_down_detail::PushDownSettings settings;
  settings.bucket_bits = 20;
  std::string why;
  std::optional<ComparisonResult> result =
      push_down_detail::compare_inside("", "", config, nullptr, settings, why);
  ASSERT_TRUE(result) << why;
  EXPECT_EQ(outcome(*result).counts.at("DIFFERENT"), 60000);
  EXPECT_EQ(result->unlisted_matches, 0);
}

// Rows written between a side's two reads: PostgreSQL's snapshot keeps them out of
// both; ClickHouse has none, and the rows fetched no longer being the rows counted
// end the run instead of giving a wrong result.
TEST_F(DatabasePushDownClickHouse, ASideChangingBetweenItsReads) {
  QUELLBROOK_REQUIRE_SERVER(server);
  QUELLBROOK_REQUIRE_CLICKHOUSE(server);
  number_tables(server, 100);
  server.run("DROP TABLE IF EXISTS " + left_ + "; DROP TABLE IF EXISTS " + right_ +
             "; CREATE TABLE " + left_ + " (id text, amount bigint); CREATE TABLE " + right_ +
             " (id text, amount bigint); INSERT INTO " + left_ +
             " SELECT 'K' || i, i FROM generate_series(0, 99) AS i; INSERT INTO " + right_ +
             " SELECT 'K' || i, i + 1 FROM generate_series(0, 99) AS i;");
  Config config = id_and_amount();
  push_down_detail::PushDownSettings settings;
  settings.bucket_bits = 1;  // both buckets differ: every row is fetched
  std::string why;

  config.left_database = server.table(left_);
  config.right_database = server.table(right_);
  settings.between_reads = [&] {
    server.run("INSERT INTO " + right_ + " VALUES ('K100', 1), ('K101', 1);");
  };
  std::optional<ComparisonResult> result =
      push_down_detail::compare_inside("", "", config, nullptr, settings, why);
  ASSERT_TRUE(result) << why;
  EXPECT_EQ(outcome(*result).counts.at("DIFFERENT"), 100);
  EXPECT_EQ(outcome(*result).counts.count("MISSING_LEFT"), 0u);

  config.left_database = server.clickhouse_table(left_);
  config.right_database = server.clickhouse_table(right_);
  settings.between_reads = [&] {
    server.clickhouse_run(0, "INSERT INTO " + right_ + " VALUES ('K100', 1), ('K101', 1)");
  };
  try {
    push_down_detail::compare_inside("", "", config, nullptr, settings, why);
    ADD_FAILURE() << "the change went unseen";
  } catch (const DataFileError& error) {
    EXPECT_EQ(std::string(error.what())
                  .rfind("The right table " + right_ +
                             " changed while it was compared: its rows of "
                             "one bucket were ",
                         0),
              0u)
        << error.what();
  }
}

// Names holding double quotes, backslashes and backquotes stay names: the table and
// its columns are read whole and inside the server alike.
TEST_F(DatabasePushDownClickHouse, NamesStayNames) {
  QUELLBROOK_REQUIRE_SERVER(server);
  QUELLBROOK_REQUIRE_CLICKHOUSE(server);
  server.clickhouse_run(0, R"(DROP TABLE IF EXISTS `odd"na\\me`)");
  server.clickhouse_run(0, R"(CREATE TABLE `odd"na\\me` (`i"d\\` String, `am\`t` Int64)
                              ENGINE = MergeTree ORDER BY tuple())");
  server.clickhouse_run(0, R"(INSERT INTO `odd"na\\me` VALUES ('a', 1), ('b', 2))");
  Config config = id_and_amount();
  config.keys = {{"ID", R"(i"d\)", R"(i"d\)"}};
  config.fields = {{"AMOUNT", "am`t", "am`t", "integer"}};
  config.left_database = server.clickhouse_table(R"("odd""na\me")");
  config.right_database = config.left_database;
  for (bool push_down : {false, true}) {
    config.push_down = push_down;
    ComparisonResult result = compare_files("", "", config);
    EXPECT_TRUE(result.passed()) << push_down;
    EXPECT_EQ(outcome(result).counts.at("MATCH"), 2) << push_down;
  }
}

// Connection texts that would change the address the request goes to are refused.
TEST_F(DatabasePushDownClickHouse, RefusesHostsAndPortsThatAreNot) {
  for (const char* connection :
       {"host=evil.example/path port=8123", "host=a@b port=8123", "host=127.0.0.1 port=80/x",
        "host=127.0.0.1 port=8123 path=/", "host=127.0.0.1?x=1"}) {
    DatabaseSide side;
    side.driver = DatabaseDriver::clickhouse;
    side.connection = connection;
    side.table = "push_left";
    EXPECT_THROW(inspect_database(side, "left"), DataFileError) << connection;
  }
}

// "push_down" is true, false or "audit", and is written back as it was read.
TEST(PushDownOption, ReadsAndWritesItsThreeForms) {
  struct Case {
    const char* given;
    bool push_down;
    bool audit;
  };
  for (const Case& c :
       {Case{"false", false, false}, Case{"true", true, false}, Case{"\"audit\"", true, true}}) {
    Config config;
    read_reconciliation_options(parse_json(std::string(R"({"push_down": )") + c.given + "}", false),
                                config);
    EXPECT_EQ(config.push_down, c.push_down) << c.given;
    EXPECT_EQ(config.push_down_audit, c.audit) << c.given;
    const JsonValue dict = config_to_dict(config);
    const JsonValue* options = dict.find("options");
    const JsonValue* written = options ? options->find("push_down") : nullptr;
    if (!c.push_down) {
      EXPECT_EQ(written, nullptr) << c.given;
    } else {
      ASSERT_NE(written, nullptr) << c.given;
      EXPECT_EQ(written->is_string(), c.audit) << c.given;
    }
  }
}

}  // namespace
}  // namespace quellbrook
