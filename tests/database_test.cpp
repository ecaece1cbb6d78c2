// Database sides read through their client libraries against real servers: the
// PostgreSQL cluster the test run starts, SQLite files made here, and the same
// cluster through the PostgreSQL ODBC driver. Values keep their kinds; every failure
// is the program's error naming the side, and passwords never show.

#include "quellbrook/reading/database.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "quellbrook/base/errors.h"
#include "quellbrook/compare/compare.h"
#include "quellbrook/report/report.h"
#include "support/database_support.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using testing::sqlite_run;
using testing::TempDir;

// Reads typed columns through DatabaseRows and compares them with the values they should become,
// then checks that one comparison gives the same differences whatever source its right side has.
// The type tests build a two-row table from a TypeCase list, one row of values and one of NULLs,
// read it with read_all and compare the texts made by shown, which put the kind in front of the
// value. The last test loads the same orders into PostgreSQL, SQLite and a CSV file and takes the
// CSV result as the reference for the others.
std::string shown(const CellValue& value) {
  // Indexed by the position of the alternative that CellValue holds, so the words must keep the
  // order of its alternatives. A further alternative needs a word here, or the lookup would run
  // past the end. With the kind in front, the text 0.1 and the real 0.1 cannot pass for each
  // other.
  static const char* KINDS[] = {"empty",   "text",      "integer", "real",
                                "boolean", "date-time", "date",    "time"};
  return std::string(KINDS[value.index()]) + " " + quoted_value(value);
}

// Every record of a side, each value as the comparison would take it.
std::vector<std::vector<CellValue>> read_all(const DatabaseSide& side) {
  // "left" is the name of the side handed to the reader; the test data has no other side here.
  DatabaseRows rows(side, "left");
  std::vector<std::vector<CellValue>> records;
  DatabaseRows::Cursor cursor = rows.cursor();
  std::uint64_t locator = 0;
  // next moves the cursor to the next record and returns false after the last one. It also fills
  // locator, which has to be passed although nothing here uses it.
  while (rows.next(cursor, locator)) {
    std::vector<CellValue> record;
    // There is one cell for each header, so the header count bounds the loop.
    for (std::size_t i = 0; i < rows.headers().size(); ++i)
      record.push_back(cursor.cell(i).to_value());
    records.push_back(std::move(record));
  }
  return records;
}

// A side takes either a table or a query. The query defaults to nothing, so callers with a table
// can leave it out, and callers with a query pass std::nullopt as the table.
DatabaseSide sqlite_side(const std::filesystem::path& file, std::optional<std::string> table,
                         std::optional<std::string> query = std::nullopt) {
  DatabaseSide side;
  side.driver = DatabaseDriver::sqlite;
  side.connection = file.string();
  side.table = std::move(table);
  side.query = std::move(query);
  return side;
}

// The same choice of table or query as sqlite_side, but the connection is an ODBC connection
// string that names a data source. That name must be one that is set up while the side is read.
DatabaseSide odbc_side(const std::string& dsn, std::optional<std::string> table,
                       std::optional<std::string> query = std::nullopt) {
  DatabaseSide side;
  side.driver = DatabaseDriver::odbc;
  side.connection = "DSN=" + dsn;
  side.table = std::move(table);
  side.query = std::move(query);
  return side;
}

// ---------------------------------------------------------------- value kinds

struct TypeCase {
  // Serves as the column name in the test table and as the label of a failure.
  const char* name;
  // The column type as written in CREATE TABLE; empty for a SQLite column without a type.
  const char* type;
  // Pasted into the INSERT as it stands, so texts and dates bring their own SQL quotes.
  const char* literal;
  // What the driver's own client library must give.
  CellValue expected;
  // What the ODBC driver gives instead, where it differs.
  std::optional<CellValue> odbc = std::nullopt;
};

// Integers become mpz_class, while numeric stays a text, because a double cannot hold the 32
// digits of numeric_wide and would drop the zeros that numeric(12,3) adds to 100.5. timestamptz is
// read in UTC: 12:30 at +02 becomes 10:30. Dates without a counterpart in DateTime, such as
// infinity or a year BC, stay texts. The real case uses 0.5, which float4 holds exactly, so
// widening it to a double changes nothing.
const TypeCase POSTGRESQL_TYPES[] = {
    {"smallint", "int2", "-32768", mpz_class(-32768)},
    {"integer", "int4", "2147483647", mpz_class(2147483647)},
    {"bigint", "int8", "9223372036854775807", mpz_class("9223372036854775807")},
    {"numeric_wide", "numeric", "12345678901234567890.123456789012",
     std::string("12345678901234567890.123456789012")},
    {"numeric_keeps_scale", "numeric(12,3)", "100.5", std::string("100.500")},
    {"numeric_nan", "numeric", "'NaN'", std::string("NaN")},
    {"double", "float8", "0.1", 0.1},
    {"double_large", "float8", "1e300", 1e300},
    {"real", "float4", "0.5", 0.5},
    {"true", "bool", "true", true},
    {"false", "bool", "false", false},
    {"date", "date", "'2024-02-29'", Date{2024, 2, 29}},
    // PostgreSQL's ODBC driver writes infinite dates its own way; they stay texts there
    // too, never some other date.
    {"date_infinite", "date", "'infinity'", std::string("infinity"),
     CellValue(std::string("0000-00-00"))},
    {"timestamp", "timestamp", "'2024-01-05 10:30:00.123456'",
     DateTime{{2024, 1, 5}, {10, 30, 0, 123456}}},
    {"timestamp_whole", "timestamp", "'2024-01-05 10:30:00'",
     DateTime{{2024, 1, 5}, {10, 30, 0, 0}}},
    {"timestamp_infinite", "timestamp", "'-infinity'", std::string("-infinity"),
     CellValue(std::string("9999-01-01 00:00:00 BC"))},
    {"timestamp_before_christ", "timestamp", "'0044-03-15 12:00:00 BC'",
     std::string("0044-03-15 12:00:00 BC")},
    {"timestamptz_in_utc", "timestamptz", "'2024-01-05 12:30:00+02'",
     DateTime{{2024, 1, 5}, {10, 30, 0, 0}}},
    {"time", "time", "'23:59:59.5'", TimeOfDay{23, 59, 59, 500000}},
    {"text_with_controls", "text", "E'a\\tb\\nc\\\\d'", std::string("a\tb\nc\\d")},
    {"text_unicode", "text", "'Straße 日本'", std::string("Straße 日本")},
    {"char_padded", "char(4)", "'ab'", std::string("ab  ")},
    {"uuid", "uuid", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'",
     std::string("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"),
     CellValue(std::string("A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11"))},
    {"bytea", "bytea", "'\\x01ff'::bytea", std::string("\\x01ff")},
    {"json", "json", "'{\"a\": 1}'", std::string("{\"a\": 1}")},
    {"interval", "interval", "'1 day 02:00'", std::string("1 day 02:00:00")},
};

// Holds what the three PostgreSQL tests share: they differ in how the table is read, not in how it
// is built or checked.
class PostgresTypes : public ::testing::Test {
 protected:
  // A table of its own for each test, which may run beside the others.
  static std::string make_table(const testing::TestServer& server) {
    std::string table =
        std::string("kinds_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Created unquoted, so kept in lower case as PostgreSQL keeps such names.
    for (char& c : table) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string columns;
    std::string values;
    std::string nulls;
    // The three lists grow together, so the column at position i belongs to entry i of the type
    // table, and check relies on that. The column names are quoted because some, such as true and
    // false, are reserved words.
    for (const TypeCase& type : POSTGRESQL_TYPES) {
      columns += std::string(columns.empty() ? "" : ", ") + "\"" + type.name + "\" " + type.type;
      values += std::string(values.empty() ? "" : ", ") + type.literal;
      nulls += std::string(nulls.empty() ? "" : ", ") + "NULL";
    }
    // The server outlives the test, so a table left by an earlier run is dropped first. The row of
    // values goes in before the row of NULLs, the order in which check expects them.
    server.run("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table + " (" + columns +
               "); INSERT INTO " + table + " VALUES (" + values + "), (" + nulls + ")");
    return table;
  }

  // Returns void because ASSERT_EQ needs that in a helper function.
  static void check(const std::vector<std::vector<CellValue>>& records, bool odbc) {
    ASSERT_EQ(records.size(), 2u);
    for (std::size_t i = 0; i < std::size(POSTGRESQL_TYPES); ++i) {
      const TypeCase& type = POSTGRESQL_TYPES[i];
      // The ODBC value counts only when the read went through ODBC and the entry has one;
      // otherwise both ways must give the same value. For uuid this means upper case through ODBC
      // and lower case without it.
      const CellValue& expected = odbc && type.odbc ? *type.odbc : type.expected;
      EXPECT_EQ(shown(records[0][i]), shown(expected)) << type.name;
      // NULL must become Empty for every type, not an empty text, a zero or false.
      EXPECT_EQ(shown(records[1][i]), shown(Empty{})) << type.name << " NULL";
    }
  }
};

TEST_F(PostgresTypes, TableValuesKeepTheirKinds) {
  // The macro introduces the variable server that the next line uses.
  QUELLBROOK_REQUIRE_SERVER(server);
  check(read_all(server.table(make_table(server))), false);
}

TEST_F(PostgresTypes, QueryValuesKeepTheirKinds) {
  QUELLBROOK_REQUIRE_SERVER(server);
  // The semicolon and line break at the end belong to the test: a query may be written the way it
  // is typed in a client.
  check(read_all(server.query("SELECT * FROM " + make_table(server) + ";\n")), false);
}

TEST_F(PostgresTypes, OdbcValuesKeepTheirKinds) {
  QUELLBROOK_REQUIRE_SERVER(server);
  QUELLBROOK_REQUIRE_ODBC(server);
  std::string table = make_table(server);
  TempDir dir;
  // Sets up the data source that odbc_side names below, so both must use the same name, and it has
  // to be in scope while read_all connects.
  testing::ScopedOdbcSource source(server, dir.path(), "qb_test");
  check(read_all(odbc_side("qb_test", table)), true);
}

// SQLite stores values by its own rules, so the declared type decides how a value is understood,
// and a value that does not fit keeps its stored kind: a BOOLEAN of 2 stays an integer and
// 2023-02-29 stays a text. Seven decimals are accepted when the seventh is zero, as .1234560 is
// exactly 123456 microseconds, but .1234567 would lose a digit and stays a text. In a NUMERIC
// column SQLite itself turns '100.50' into the real 100.5, so the zero is gone before the value is
// read.
const TypeCase SQLITE_TYPES[] = {
    {"integer", "INTEGER", "-9223372036854775808", mpz_class("-9223372036854775808")},
    {"real", "REAL", "0.1", 0.1},
    {"text", "TEXT", "'Straße'", std::string("Straße")},
    {"blob", "BLOB", "x'00ff'", std::string("\\x00ff")},
    {"boolean", "BOOLEAN", "1", true},
    {"boolean_other", "BOOLEAN", "2", mpz_class(2)},
    {"date", "DATE", "'2024-01-05'", Date{2024, 1, 5}},
    {"date_not_iso", "DATE", "'05/01/2024'", std::string("05/01/2024")},
    {"datetime", "DATETIME", "'2024-01-05 10:30:00.25'",
     DateTime{{2024, 1, 5}, {10, 30, 0, 250000}}},
    {"timestamp_t", "TIMESTAMP", "'2024-01-05T10:30:00'", DateTime{{2024, 1, 5}, {10, 30, 0, 0}}},
    {"datetime_seven_digits", "DATETIME", "'2024-01-05 10:30:00.1234560'",
     DateTime{{2024, 1, 5}, {10, 30, 0, 123456}}},
    {"datetime_finer_than_micro", "DATETIME", "'2024-01-05 10:30:00.1234567'",
     std::string("2024-01-05 10:30:00.1234567")},
    {"datetime_no_such_day", "DATETIME", "'2023-02-29 10:30:00'",
     std::string("2023-02-29 10:30:00")},
    {"time", "TIME", "'08:00:00'", TimeOfDay{8, 0, 0, 0}},
    {"numeric_as_stored", "NUMERIC", "'100.50'", 100.5},
    {"untyped_text", "", "'abc'", std::string("abc")},
};

TEST(SqliteTypes, ValuesKeepTheirKinds) {
  TempDir dir;
  std::string columns;
  std::string values;
  std::string nulls;
  for (const TypeCase& type : SQLITE_TYPES) {
    // Names are not quoted here, so a new entry needs a name that SQLite takes as a bare column
    // name.
    columns += std::string(columns.empty() ? "" : ", ") + type.name + " " + type.type;
    values += std::string(values.empty() ? "" : ", ") + type.literal;
    nulls += std::string(nulls.empty() ? "" : ", ") + "NULL";
  }
  std::filesystem::path file = dir / "kinds.sqlite";
  sqlite_run(file, "CREATE TABLE kinds (" + columns + "); INSERT INTO kinds VALUES (" + values +
                       "), (" + nulls + ");");
  std::vector<std::vector<CellValue>> records = read_all(sqlite_side(file, "kinds"));
  // Both records are indexed in the loop, so a wrong count must stop the test first.
  ASSERT_EQ(records.size(), 2u);
  for (std::size_t i = 0; i < std::size(SQLITE_TYPES); ++i) {
    EXPECT_EQ(shown(records[0][i]), shown(SQLITE_TYPES[i].expected)) << SQLITE_TYPES[i].name;
    EXPECT_EQ(shown(records[1][i]), shown(Empty{})) << SQLITE_TYPES[i].name << " NULL";
  }
}

// ---------------------------------------------------------------- one difference, five ways

// The rows both sides share, written once as SQL and once as CSV.
constexpr const char* ORDERS_SQL =
    "CREATE TABLE {t} (order_id text, qty integer, price numeric, due date);"
    "INSERT INTO {t} VALUES ('A-1', 10, 100.50, '2024-01-05'), ('A-2', 21, 50.00, '2024-02-01'),"
    " ('A-3', 7, 9.99, '2024-03-01'), ('A-3', 7, 9.99, '2024-03-01'), ('A-5', 1, 1.00, NULL);";
// Has to hold the same rows in the same order as ORDERS_SQL, as its result is the reference. The
// NULL date of A-5 is written as an empty last column, and A-3 stands twice in both.
constexpr const char* ORDERS_CSV =
    "order_id,qty,price,due\n"
    "A-1,10,100.50,2024-01-05\nA-2,21,50.00,2024-02-01\nA-3,7,9.99,2024-03-01\n"
    "A-3,7,9.99,2024-03-01\nA-5,1,1.00,\n";
// Chosen against the orders above: A-1 agrees because 100.5 and 100.50 are the same number, A-2
// has quantity 20 against 21, A-3 is missing here, A-4 is missing on the right, and A-5 has a date
// where the right side has none.
constexpr const char* LEFT_CSV =
    "order_id,qty,price,due\n"
    "A-1,10,100.5,2024-01-05\nA-2,20,50.00,2024-02-01\nA-4,3,3.00,2024-04-01\nA-5,1,1,2024-05-05\n";

std::string with_table(std::string sql, const std::string& table) {
  // Each search starts again from the front and ends when no {t} is left, so the table name must
  // not contain {t} itself.
  for (std::size_t at = sql.find("{t}"); at != std::string::npos; at = sql.find("{t}")) {
    sql.replace(at, 3, table);
  }
  return sql;
}

Config orders_rules() {
  Config config;
  config.keys = {{"ORDER", "order_id", "order_id"}};
  // The price allows a difference of 0.01; the quantity and the date have to be equal.
  config.fields = {{"QTY", "qty", "qty", "integer"},
                   {"PRICE", "price", "price", "number", 0.01},
                   {"DUE", "due", "due", "date"}};
  return config;
}

// The records of differences.csv for a comparison of LEFT_CSV with a right side.
std::string difference_records(const std::filesystem::path& left,
                               const std::optional<DatabaseSide>& right_database,
                               const std::filesystem::path& right_file,
                               const std::filesystem::path& out) {
  Config config = orders_rules();
  // With a database set, the right side is read from it and the callers pass an empty right_file;
  // without one, right_file is read.
  config.right_database = right_database;
  ComparisonResult result = compare_files(left, right_file, config);
  // write_csv returns the path it wrote, which is read back as text so that results can be
  // compared byte for byte.
  return testing::read_file(write_csv(result, out / "differences.csv"));
}

TEST(DatabaseSides, OneDifferenceFoundAlikeFromEverySource) {
  QUELLBROOK_REQUIRE_SERVER(server);
  QUELLBROOK_REQUIRE_ODBC(server);
  TempDir dir;
  std::filesystem::path left = dir.write("left.csv", LEFT_CSV);
  // File against file gives the reference, so the expected text does not have to be kept up by
  // hand.
  std::string expected =
      difference_records(left, std::nullopt, dir.write("right.csv", ORDERS_CSV), dir.path());
  // Checks the reference itself, as four equal but empty results would prove nothing. The key
  // appears in lower case, and 3,3 fits the place of A-2, the third line of both files with the
  // header counted. The database sides must give the same numbers.
  EXPECT_NE(expected.find("a-2,DIFFERENT,3,3,QTY,20,21,"), std::string::npos) << expected;

  // The server may still hold this table from an earlier run, so it is dropped first; the SQLite
  // file below is new in its own folder and needs no drop.
  server.run(with_table("DROP TABLE IF EXISTS orders_right;", "") +
             with_table(ORDERS_SQL, "orders_right"));
  std::filesystem::path file = dir / "orders.sqlite";
  sqlite_run(file, with_table(ORDERS_SQL, "orders_right"));
  testing::ScopedOdbcSource source(server, dir / "odbc", "qb_test");
  // The query sorts by ctid, the physical place of a row, which for this freshly filled table is
  // the order of insertion. Record numbers are part of the compared text, so the order matters.
  const std::pair<const char*, DatabaseSide> sides[] = {
      {"table", server.table("public.orders_right")},
      {"query", server.query("SELECT order_id, qty, price, due FROM orders_right ORDER BY ctid")},
      {"sqlite", sqlite_side(file, "orders_right")},
      {"odbc", odbc_side("qb_test", "orders_right")},
  };
  for (const auto& [name, side] : sides) {
    // Each source writes to a folder of its own name, and the empty braces stand for the right
    // file that is not used.
    EXPECT_EQ(difference_records(left, side, {}, dir / name), expected) << name;
  }
}

}  // namespace
}  // namespace quellbrook
