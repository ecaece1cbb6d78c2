// Database sides as rule files, batch manifests and the command line name them: one
// "database" object (or one set of --{side}-database-... options), checked before
// anything is read, written back in a fixed order, and read here from SQLite files,
// which need no server.

#include <gtest/gtest.h>

#include <string>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/json.h"
#include "quellbrook/batch/batch.h"
#include "quellbrook/reading/database.h"
#include "quellbrook/rules/config.h"
#include "quellbrook/rules/profiles.h"
#include "support/database_support.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using testing::sqlite_run;
using testing::TempDir;
using testing::throws_error;

// Takes database sides from rule files, batch manifests and command-line options, and checks how
// they are read, refused, written back and compared. The plain tests put a left side into RULES
// through rules_with_left and hand the result to config_from_dict, so a bad object shows as a
// thrown error with no database involved. The SqliteSides fixture gives the batch and command-line
// tests a folder with one SQLite table, two CSV files and RULES saved as rules.json. RULES has to
// start with its brace and go straight on to a member, because the last test drops that one
// character to put "left" in front.
constexpr const char* RULES = R"({"keys": [{"name": "ID", "left": "id", "right": "id"}],
  "fields": [{"name": "QTY", "left": "qty", "right": "qty", "type": "integer"}]})";

// A rule file whose left side is `left` (a JSON object text).
JsonValue rules_with_left(const std::string& left) {
  // RULES is parsed anew on every call, so a side set for one test cannot reach another.
  JsonValue rules = parse_json(RULES, false);
  rules.set("left", parse_json(left, false));
  return rules;
}

TEST(DatabaseRuleFiles, WriteTheDatabaseLastInItsSide) {
  // The members come in as timeout, table, password_env, connection, driver and must go out with
  // the driver first and the timeout last, so the written order cannot be taken from the input.
  Config config = config_from_dict(rules_with_left(
      R"({"database": {"timeout": 60, "table": "ledger.\"open items\"", "password_env": "ERP_PASSWORD",
          "connection": "service=erp", "driver": "postgresql"}})"));
  // The optional is dereferenced at the end of this test, so a missing side has to stop it here.
  ASSERT_TRUE(config.left_database);
  // The whole text is compared, which also pins that "sheet" is still written as null before the
  // database and that the query, which was not given, leaves no member behind.
  EXPECT_EQ(to_pretty_json(*config_to_dict(config).find("left")),
            "{\n"
            "  \"sheet\": null,\n"
            "  \"database\": {\n"
            "    \"driver\": \"postgresql\",\n"
            "    \"connection\": \"service=erp\",\n"
            "    \"table\": \"ledger.\\\"open items\\\"\",\n"
            "    \"password_env\": \"ERP_PASSWORD\",\n"
            "    \"timeout\": 60\n"
            "  }\n"
            "}\n");
  // Reading the written form back must give an equal Config, so a new member has to be both
  // written and read to keep this passing.
  EXPECT_EQ(config_from_dict(config_to_dict(config)), config);
  // The one-line text names driver, connection and table; the password variable and the timeout
  // stay out of it. The table keeps its double quotes as the rule file gave them.
  EXPECT_EQ(database_side_text(*config.left_database),
            "postgresql: service=erp, table ledger.\"open items\"");
}

TEST(DatabaseRuleFiles, ProfilesKeepTheDatabase) {
  TempDir dir;
  // This side has a query where the test above has a table, so both forms go through a write and a
  // read.
  Config config = config_from_dict(rules_with_left(
      R"({"database": {"driver": "odbc", "connection": "ledger", "query": "SELECT * FROM t"}})"));
  save_profile(dir.path(), "Ledger", config);
  // load_profile returns a pair, and its first half is the Config that was saved.
  EXPECT_EQ(load_profile(dir.path(), "Ledger").first, config);
}

TEST(DatabaseRuleFiles, WithoutADatabaseWriteNothingNew) {
  Config config = config_from_dict(parse_json(RULES, false));
  EXPECT_FALSE(config.left_database);
  // "sheet": null appears even for a side with no settings, while a side without a database must
  // not gain a "database" member, not even a null one.
  EXPECT_EQ(to_pretty_json(*config_to_dict(config).find("left")), "{\n  \"sheet\": null\n}\n");
}

// One left side that config_from_dict must refuse.
struct RefusedCase {
  // Becomes part of the test's name, so it may hold letters, digits and underscores and must be
  // unique in the table.
  const char* name;
  // The whole left side as JSON text, not just its database object.
  const char* left;
  // The error type, a colon and the full message, in the form throws_error compares.
  const char* expected;
};

// Each entry breaks one rule and keeps the rest valid, so the message can come from one check
// alone. The wrong JSON kind (connection 5, or a database that is a text) is a WrongTypeError,
// while a wrong or missing value is an InvalidValueError. A query of two blanks counts as given
// but empty, so it gets a message of its own and not the "neither" one. file_read_options gives
// delimiter before encoding, yet the message lists encoding first: its order does not follow the
// file.
const RefusedCase REFUSED[] = {
    {"no_driver", R"({"database": {"connection": "x.sqlite", "table": "t"}})",
     "InvalidValueError: The left database needs a driver"},
    {"unknown_driver", R"({"database": {"driver": "oracle", "connection": "x", "table": "t"}})",
     "InvalidValueError: Unsupported database driver 'oracle' for the left side; expected "
     "postgresql, sqlite, odbc or clickhouse"},
    {"no_connection", R"({"database": {"driver": "sqlite", "table": "t"}})",
     "InvalidValueError: The left database needs a connection"},
    {"table_and_query",
     R"({"database": {"driver": "sqlite", "connection": "x", "table": "t", "query": "SELECT 1"}})",
     "InvalidValueError: The left database needs either a table or a query, not both"},
    {"neither", R"({"database": {"driver": "sqlite", "connection": "x"}})",
     "InvalidValueError: The left database needs either a table or a query, not neither"},
    {"blank_query", R"({"database": {"driver": "sqlite", "connection": "x", "query": "  "}})",
     "InvalidValueError: The left database needs a query text"},
    {"empty_name_part", R"({"database": {"driver": "sqlite", "connection": "x", "table": "a..b"}})",
     "InvalidValueError: Table name 'a..b' must be written as table or schema.table, a part that "
     "holds a point or a double quote in double quotes"},
    {"open_quote", R"({"database": {"driver": "sqlite", "connection": "x", "table": "\"a.b"}})",
     "InvalidValueError: Table name '\"a.b' must be written as table or schema.table, a part "
     "that holds a point or a double quote in double quotes"},
    {"variable_name",
     R"({"database": {"driver": "sqlite", "connection": "x", "table": "t", "password_env": "1 X"}})",
     "InvalidValueError: The left database's password_env must name an environment variable "
     "(letters, digits and _), not '1 X'"},
    {"timeout",
     R"({"database": {"driver": "sqlite", "connection": "x", "table": "t", "timeout": 0}})",
     "InvalidValueError: The left database's timeout must be from 1 to 31536000 seconds"},
    {"connection_not_text", R"({"database": {"driver": "sqlite", "connection": 5, "table": "t"}})",
     "WrongTypeError: The left database's \"connection\" must be a text"},
    {"not_an_object", R"({"database": "erp"})",
     "WrongTypeError: The left \"database\" must be an object"},
    {"file_read_options",
     R"({"delimiter": ";", "encoding": "cp932", "database": {"driver": "sqlite", "connection": "x", "table": "t"}})",
     "InvalidValueError: The left side is read from a database: encoding, delimiter apply to "
     "files only"},
    {"sheet",
     R"({"sheet": "Data", "database": {"driver": "sqlite", "connection": "x", "table": "t"}})",
     "InvalidValueError: The left side is read from a database: sheet apply to files only"},
};

// Has no members of its own; it ties the name of the suite to its parameter type.
class DatabaseRuleFilesRefuse : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(DatabaseRuleFilesRefuse, WithTheirMessage) {
  // The call sits in a lambda so that throws_error can run it and catch what it throws.
  EXPECT_TRUE(throws_error([&] { config_from_dict(rules_with_left(GetParam().left)); },
                           GetParam().expected));
}

// Without this naming function the cases would be numbered, and a failure would not tell which
// side was accepted.
INSTANTIATE_TEST_SUITE_P(Cases, DatabaseRuleFilesRefuse, ::testing::ValuesIn(REFUSED),
                         [](const auto& info) { return std::string(info.param.name); });

// date_order is a read option like encoding and delimiter, but it says how text dates are
// understood, and a database can hold those too, so it is allowed beside "database".
TEST(DatabaseRuleFiles, DateOrderStillReadsTextDates) {
  Config config = config_from_dict(rules_with_left(
      R"({"date_order": "DMY", "database": {"driver": "sqlite", "connection": "x", "table": "t"}})"));
  EXPECT_EQ(config.left_read_options.date_order, DateOrder::DMY);
}

TEST(DatabaseTableNames, SplitIntoTheirParts) {
  // Points split a name only outside double quotes, the quotes themselves are dropped, and a
  // doubled quote inside them stands for one: "Open ""Items""" becomes Open "Items". Upper case is
  // kept, and three parts are accepted as well as one or two.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"orders", {"orders"}},
      {"public.orders", {"public", "orders"}},
      {"\"my.schema\".\"Open \"\"Items\"\"\"", {"my.schema", "Open \"Items\""}},
      {"catalog.schema.table", {"catalog", "schema", "table"}},
      {"Orders", {"Orders"}},
  };
  for (const auto& [text, parts] : cases) EXPECT_EQ(table_name_parts(text), parts) << text;
}

// A relative SQLite file is joined to the given folder and its ".." steps are resolved, so
// ../data/erp.sqlite from /rules becomes /data/erp.sqlite. A full path and a file: URI pass
// through unchanged.
TEST(DatabaseFiles, CountFromTheFolderThatNamesThem) {
  DatabaseSide side;
  side.driver = DatabaseDriver::sqlite;
  side.table = "t";
  const std::pair<std::string, std::string> cases[] = {
      {"erp.sqlite", "/rules/erp.sqlite"},
      {"../data/erp.sqlite", "/data/erp.sqlite"},
      {"/srv/erp.sqlite", "/srv/erp.sqlite"},
      {"file:erp.sqlite?immutable=1", "file:erp.sqlite?immutable=1"},
  };
  // The same side is used again with only its connection changed, so the driver and table set
  // above hold for each case.
  for (const auto& [given, expected] : cases) {
    side.connection = given;
    EXPECT_EQ(database_file_from(side, "/rules").connection, expected) << given;
  }
  // A rule file named without a folder is in the working folder.
  side.connection = "erp.sqlite";
  EXPECT_EQ(database_file_from(side, "").connection,
            path_text(std::filesystem::current_path() / "erp.sqlite"));
  // An ODBC connection is not a file name, so "erp" must come back as it is and not as /rules/erp.
  side.driver = DatabaseDriver::odbc;
  side.connection = "erp";
  EXPECT_EQ(database_file_from(side, "/rules").connection, "erp");
}

// ---------------------------------------------------------------- batches and the command line

class SqliteSides : public ::testing::Test {
 protected:
  // Runs before each test. The table holds A=1 and B=2; same.csv agrees with it and other.csv has
  // B=3, so comparing it with other.csv gives one equal key and one different key.
  void SetUp() override {
    sqlite_run(dir_ / "erp.sqlite",
               "CREATE TABLE orders (id TEXT, qty INTEGER); INSERT INTO orders VALUES ('A', 1), "
               "('B', 2);");
    dir_.write("same.csv", "id,qty\nA,1\nB,2\n");
    dir_.write("other.csv", "id,qty\nA,1\nB,3\n");
    dir_.write("rules.json", RULES);
  }
  // A member of the fixture, which is built anew for each test, so files written by one test are
  // not shared with the next.
  TempDir dir_;
};

TEST_F(SqliteSides, BatchJobsNameThemAsADatabaseObject) {
  // The first job has the database on the left through a table, the second on the right through a
  // query, so both sides and both forms are covered by one manifest.
  dir_.write("batch.json", R"({"config": "rules.json", "jobs": [
    {"name": "same", "left": {"database": {"driver": "sqlite", "connection": "erp.sqlite", "table": "orders"}},
     "right": "same.csv"},
    {"name": "other", "left": "other.csv",
     "right": {"database": {"driver": "sqlite", "connection": "erp.sqlite", "query": "SELECT id, qty FROM orders"}}}]})");
  BatchResult result = run_batch(dir_ / "batch.json");
  // The jobs are indexed below, so a wrong count has to end the test here.
  ASSERT_EQ(result.jobs.size(), 2u);
  EXPECT_EQ(result.jobs[0].status, JobStatus::pass) << result.jobs[0].error;
  EXPECT_EQ(result.jobs[1].status, JobStatus::fail) << result.jobs[1].error;
  // For a database side the job's left holds the describing text in place of a file path, and the
  // relative connection has been resolved to the manifest's folder.
  EXPECT_EQ(path_text(result.jobs[0].left),
            "sqlite: " + path_text(dir_.path() / "erp.sqlite") + ", table orders");
  std::string summary = testing::read_file(result.output_root / "batch_summary.csv");
  EXPECT_NE(summary.find("sqlite: "), std::string::npos) << summary;
}

// A batch job compares inside the databases when its rule file says push_down.
TEST_F(SqliteSides, BatchJobsPushDownFromTheirRuleFile) {
  // RULES has no "options", so this test needs a rule file of its own with the same key and field.
  dir_.write("push_rules.json", R"({"keys": [{"name": "ID", "left": "id", "right": "id"}],
    "fields": [{"name": "QTY", "left": "qty", "right": "qty", "type": "integer"}],
    "options": {"push_down": true}})");
  dir_.write("batch.json", R"({"config": "push_rules.json", "jobs": [
    {"name": "other", "left": "other.csv",
     "right": {"database": {"driver": "sqlite", "connection": "erp.sqlite", "table": "orders"}}}]})");
  BatchResult result = run_batch(dir_ / "batch.json");
  ASSERT_EQ(result.jobs.size(), 1u);
  EXPECT_EQ(result.jobs[0].status, JobStatus::fail) << result.jobs[0].error;
  // back() on an empty vector is undefined, so this must stay an ASSERT.
  ASSERT_FALSE(result.jobs[0].notices.empty());
  // rfind with position 0 can match only at the start, which makes this a test for a prefix. The
  // count is 1 because A is equal on both sides and B is 3 against 2.
  EXPECT_EQ(result.jobs[0].notices.back().rfind("compared inside the databases: 1 matching", 0), 0u)
      << result.jobs[0].notices.back();
}

// Only load_batch_manifest is called here, so the refusal comes from reading the manifest and no
// job has started.
TEST_F(SqliteSides, BatchJobsRefuseABadDatabaseBeforeRunning) {
  dir_.write("batch.json", R"({"config": "rules.json", "jobs": [
    {"left": {"database": {"driver": "sqlite", "table": "orders"}}, "right": "same.csv"}]})");
  // The job has no name, so the message counts it, starting from 1, and adds the side before the
  // usual text.
  EXPECT_TRUE(throws_error([&] { load_batch_manifest(dir_ / "batch.json"); },
                           "InvalidValueError: Batch job #1 left: The left database needs a "
                           "connection"));
  // Replaces the manifest above. An object is accepted as a side only with a "database" member, so
  // a file wrapped in an object is refused too.
  dir_.write("batch.json", R"({"config": "rules.json", "jobs": [
    {"left": {"path": "x.csv"}, "right": "same.csv"}]})");
  EXPECT_TRUE(throws_error([&] { load_batch_manifest(dir_ / "batch.json"); },
                           "InvalidValueError: Batch job #1 left must be a file path or an "
                           "object with \"database\""));
}

// One run of the program with what it must return and report.
struct CommandCase {
  const char* name;
  std::vector<std::string> arguments;
  // In the table below 0 means the sides agree, 1 that they differ, 2 a usage error and 3 data
  // that could not be read.
  int status;
  const char* error;  // a part of standard error; empty for none
};

// COMMANDS copies this list while it is being initialized, and objects in one file are initialized
// from top to bottom, so it has to stay above that table.
const std::vector<std::string> LEFT_SQLITE = {"--left-database-driver",     "sqlite",
                                              "--left-database-connection", "erp.sqlite",
                                              "--left-database-table",      "orders"};

// Takes the first list by value and returns it extended, so LEFT_SQLITE is not changed and calls
// can be nested, as both_databases does.
std::vector<std::string> joined(std::vector<std::string> first,
                                const std::vector<std::string>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

// With one database side the command takes one file, and with two it takes none. both_databases
// sorts its query by falling id and still ends with 0, because records are paired by key and not
// by position. The last case has no rule file: id is the key, qty is compared because both sides
// have that header, and B=3 against B=2 gives status 1.
const CommandCase COMMANDS[] = {
    {"left_database_right_file",
     joined({"compare", "same.csv", "--rules", "rules.json"}, LEFT_SQLITE), 0, ""},
    {"a_difference", joined({"compare", "other.csv", "--rules", "rules.json"}, LEFT_SQLITE), 1, ""},
    {"pushed_down",
     joined({"compare", "other.csv", "--rules", "rules.json", "--push-down"}, LEFT_SQLITE), 1,
     "compared inside the databases: 1 matching keys proven equal there and not listed"},
    {"both_databases",
     joined(joined({"compare", "--rules", "rules.json"}, LEFT_SQLITE),
            {"--right-database-driver", "sqlite", "--right-database-connection", "erp.sqlite",
             "--right-database-query", "SELECT id, qty FROM orders ORDER BY id DESC"}),
     0, ""},
    {"a_file_too_many",
     joined({"compare", "same.csv", "other.csv", "--rules", "rules.json"}, LEFT_SQLITE), 2,
     "expected one file, the right side (the other reads a database)"},
    {"no_driver",
     {"compare", "same.csv", "--rules", "rules.json", "--left-database-table", "t"},
     2,
     "argument --left-database-driver: required with the other --left-database-... options"},
    {"unknown_driver",
     {"compare", "same.csv", "--rules", "rules.json", "--left-database-driver", "oracle"},
     2,
     "argument --left-database-driver: expected postgresql, sqlite, odbc or clickhouse, not "
     "'oracle'"},
    {"missing_table",
     {"compare", "same.csv", "--rules", "rules.json", "--left-database-driver", "sqlite",
      "--left-database-connection", "erp.sqlite", "--left-database-table", "absent"},
     3,
     "DataFileError: Left table absent not found in the database (sqlite): no such table: absent"},
    {"keys_only_compares_same_headers",
     joined({"compare", "other.csv", "--key", "id"}, LEFT_SQLITE), 1, ""},
};

// SqliteSides is already a ::testing::Test, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second Test base.
class DatabaseCommandLine : public SqliteSides,
                            public ::testing::WithParamInterface<CommandCase> {};

TEST_P(DatabaseCommandLine, NamesDatabaseSidesByOptions) {
  const CommandCase& command = GetParam();
  // The file names in the cases are relative and are found in the fixture's folder, which is
  // passed as the first argument.
  testing::ProgramRun run = testing::run_program(dir_.path(), command.arguments);
  EXPECT_EQ(run.status, command.status) << run.out << run.err;
  EXPECT_NE(run.err.find(command.error), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, DatabaseCommandLine, ::testing::ValuesIn(COMMANDS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SqliteSides, ARuleFileNamesItsDatabaseFromItsOwnFolder) {
  // RULES + 1 skips the opening brace of RULES, so its members follow the "left" member written
  // here and the two texts form one object. The comma at the end of the first text is part of that
  // joint.
  dir_.write("rules/db_rules.json", std::string(R"({"left": {"database": {"driver": "sqlite",
    "connection": "../erp.sqlite", "table": "orders"}},)") +
                                        (RULES + 1));
  // The left side comes from the rule file, so the command names just the right one.
  // "../erp.sqlite" counts from rules/ and leads to the fixture's folder; counted from the folder
  // the program runs in, it would miss the file.
  testing::ProgramRun run = testing::run_program(
      dir_.path(), {"compare", "same.csv", "--rules", "rules/db_rules.json", "--out", "out"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The saved rules name the file wherever they are read again.
  std::string used = testing::read_file(dir_ / "out" / "used_config.json");
  EXPECT_NE(used.find("\"connection\": \"" + path_text(dir_.path() / "erp.sqlite") + "\""),
            std::string::npos)
      << used;
  std::string evidence = testing::read_file(dir_ / "out" / "evidence.json");
  // The evidence has no file to name for this side, so "left_file" carries the same describing
  // text as a batch job, with the full path in it.
  EXPECT_NE(evidence.find("\"left_file\": \"sqlite: " + path_text(dir_.path() / "erp.sqlite") +
                          ", table orders\""),
            std::string::npos);
}

}  // namespace
}  // namespace quellbrook
