// Every way a database side can fail is the program's error naming the side, before
// anything is written; and a password given to a side never shows in a message or
// a file.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "quellbrook/base/errors.h"
#include "quellbrook/compare/compare.h"
#include "quellbrook/reading/database.h"
#include "quellbrook/report/report.h"
#include "quellbrook/rules/config.h"
#include "support/database_support.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using testing::sqlite_run;
using testing::TempDir;
using testing::TestServer;

// Asks both sides for the columns id and price, with price compared as a number. A side lacking
// one of them fails with "missing columns", so queries meant to fail for another reason still name
// both where they can.
Config rules() {
  Config config;
  config.keys = {{"ID", "id", "id"}};
  config.fields = {{"PRICE", "price", "price", "number"}};
  return config;
}

// "Kind: message" of what comparing the side with a small CSV file throws.
std::string failure_of(const DatabaseSide& side, const std::filesystem::path& folder) {
  Config config = rules();
  // The database is the left side, which is why the expected messages begin with "Left".
  config.left_database = side;
  std::filesystem::path right = folder / "right.csv";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the comparison opens it.
  std::ofstream(right) << "id,price\n1,2\n";
  try {
    // The left path stays empty because the left side comes from the database.
    compare_files({}, right, config);
  } catch (const Error& error) {
    return error_text(error);
  }
  // Matches no expected text, so a case that wrongly succeeds shows up as a difference in the
  // caller.
  return "no error";
}

// What a case needs to build its side.
struct Place {
  // Null unless the case sets needs_server, and postgres() dereferences it. A case built with
  // postgres() therefore has to set that flag.
  const TestServer* server;
  std::filesystem::path folder;
  std::filesystem::path sqlite;  // holds a table t (id, price)
};

struct FailureCase {
  // Also steers the set-up: a name that starts with "odbc_" gets the ODBC source registered, so a
  // case that needs the source must keep that prefix.
  const char* name;
  bool needs_server;
  // A function and not a finished side, because the server and the temporary folder are known only
  // while the test runs.
  std::function<DatabaseSide(const Place&)> side;
  std::string expected;  // the whole text, or its start when it ends in "..."
};

// Give a table or a query. The query is read only when the table is absent, and it must then hold
// a value, as it is dereferenced without a check.
DatabaseSide postgres(const Place& place, std::optional<std::string> table,
                      std::optional<std::string> query = std::nullopt) {
  DatabaseSide side = table ? place.server->table(*table) : place.server->query(*query);
  return side;
}

DatabaseSide sqlite(const Place& place, std::optional<std::string> table,
                    std::optional<std::string> query = std::nullopt) {
  DatabaseSide side;
  side.driver = DatabaseDriver::sqlite;
  side.connection = place.sqlite.string();
  side.table = table;
  side.query = query;
  return side;
}

// Needs nothing from the place, since the connection is a fixed source name. That name must equal
// the one the test hands to ScopedOdbcSource.
DatabaseSide odbc(const Place&, std::optional<std::string> table,
                  std::optional<std::string> query = std::nullopt) {
  DatabaseSide side;
  side.driver = DatabaseDriver::odbc;
  side.connection = "DSN=qb_test";
  side.table = table;
  side.query = query;
  return side;
}

const FailureCase FAILURES[] = {
    {"unreachable_server", true,
     [](const Place& place) {
       DatabaseSide side = postgres(place, "t");
       // Replaces the test server's address with a port where no server is expected, and
       // connect_timeout bounds the wait should no answer come.
       side.connection = "host=127.0.0.1 port=1 dbname=qb_test user=quellbrook connect_timeout=5";
       return side;
     },
     "DataFileError: Left database (postgresql): could not connect: ..."},
    {"missing_table", true, [](const Place& place) { return postgres(place, "no_such_table"); },
     "DataFileError: Left table no_such_table not found in the database (postgresql): ..."},
    {"missing_column", true, [](const Place& place) { return postgres(place, "errors_no_price"); },
     "InvalidValueError: Left table errors_no_price missing columns: price"},
    {"failing_query", true,
     [](const Place& place) { return postgres(place, std::nullopt, "SELECT id, price FROM"); },
     "DataFileError: Left query failed (postgresql): ERROR:  syntax error at end of input..."},
    {"query_missing_column", true,
     [](const Place& place) { return postgres(place, std::nullopt, "SELECT 1 AS id"); },
     "InvalidValueError: Left query missing columns: price"},
    {"time_out", true,
     [](const Place& place) {
       // Sleeps for five seconds against a time-out of one, so the time-out ends the query well
       // before it could give its row.
       DatabaseSide side =
           postgres(place, std::nullopt, "SELECT 1 AS id, 2 AS price FROM pg_sleep(5)");
       side.timeout = 1;
       return side;
     },
     "DataFileError: Left query stopped after its time-out of 1 seconds (postgresql)"},
    {"query_that_writes", true,
     [](const Place& place) {
       // RETURNING makes the statement give rows with both columns, so it looks like a readable
       // query and has to be refused for writing.
       return postgres(place, std::nullopt, "DELETE FROM errors_prices RETURNING id, price");
     },
     "DataFileError: Left query must only read: it would change the database (postgresql): ..."},
    {"two_statements", true,
     [](const Place& place) {
       // The first statement alone would be a valid side. The failure must come from the second,
       // whose table is shared with other cases and has to survive.
       return postgres(place, std::nullopt, "SELECT 1 AS id, 2 AS price; DROP TABLE errors_prices");
     },
     "DataFileError: Left query failed (postgresql): ERROR:  cannot insert multiple commands "
     "into a prepared statement"},
    {"escape_from_the_copy", true,
     [](const Place& place) {
       // The text closes a parenthesis it never opened and leaves another open at its end. Placed
       // between "COPY (" and ") TO STDOUT" it would read as a complete copy, a COMMIT, a DROP
       // TABLE and a second copy. The query must fail as a whole instead.
       return postgres(place, std::nullopt,
                       "SELECT 1 AS id, 2 AS price) TO STDOUT; COMMIT; DROP TABLE "
                       "errors_prices; COPY (SELECT 1");
     },
     "DataFileError: Left query failed (postgresql): ..."},
    {"no_columns", true, [](const Place& place) { return postgres(place, std::nullopt, "SELECT"); },
     "DataFileError: Left query gives no columns to compare (postgresql)"},
    {"server_gone_mid_read", true,
     [](const Place& place) {
       // The query ends its own server process on reaching row 3000 of 100000, so the connection
       // breaks after the query has started and the error must speak of the read, not of
       // connecting.
       return postgres(place, std::nullopt,
                       "SELECT g AS id, CASE WHEN g = 3000 THEN "
                       "pg_terminate_backend(pg_backend_pid())::int ELSE g END AS price "
                       "FROM generate_series(1, 100000) AS g");
     },
     "DataFileError: Left database (postgresql) failed during the read: ..."},
    {"password_variable_unset", false,
     [](const Place& place) {
       // The SQLite table itself is readable and the case needs no server, so only the unset
       // variable can make it fail.
       DatabaseSide side = sqlite(place, "t");
       side.password_env = "QUELLBROOK_TEST_UNSET_PASSWORD";
       return side;
     },
     "DataFileError: Left database: the environment variable QUELLBROOK_TEST_UNSET_PASSWORD "
     "named by password_env is not set"},
    {"sqlite_missing_file", false,
     [](const Place& place) {
       DatabaseSide side = sqlite(place, "t");
       // SQLite creates a missing file when opened in its default mode. The expected error
       // therefore also pins that a mistyped path is reported and not turned into a new, empty
       // database.
       side.connection = (place.folder / "absent.sqlite").string();
       return side;
     },
     "DataFileError: Left database (sqlite): could not connect: unable to open database file"},
    {"sqlite_not_a_database", false,
     [](const Place& place) {
       DatabaseSide side = sqlite(place, "t");
       // The file does not exist yet when this path is built. failure_of() writes it before it
       // starts the comparison, so the side finds a CSV file where a database should be.
       side.connection = (place.folder / "right.csv").string();
       return side;
     },
     "DataFileError: Left database (sqlite): could not connect: file is not a database"},
    {"sqlite_missing_table", false, [](const Place& place) { return sqlite(place, "nothing"); },
     "DataFileError: Left table nothing not found in the database (sqlite): no such table: "
     "nothing"},
    {"sqlite_query_that_writes", false,
     [](const Place& place) { return sqlite(place, std::nullopt, "DELETE FROM t RETURNING *"); },
     "DataFileError: Left query must only read: it would change the database (sqlite)"},
    {"sqlite_two_statements", false,
     [](const Place& place) {
       // The first statement alone would read table t without trouble, so the refusal must come
       // from the second.
       return sqlite(place, std::nullopt, "SELECT * FROM t; DELETE FROM t");
     },
     "DataFileError: Left query failed (sqlite): the query must be one statement"},
    {"sqlite_time_out", false,
     [](const Place& place) {
       // The recursion has no end condition and max() can give no row before its input ends, so
       // only the time-out stops this query.
       DatabaseSide side = sqlite(place, std::nullopt,
                                  "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r) "
                                  "SELECT max(i) AS id, 1 AS price FROM r");
       side.timeout = 1;
       return side;
     },
     "DataFileError: Left query stopped after its time-out of 1 seconds (sqlite)"},
    {"odbc_unknown_source", true,
     [](const Place& place) {
       DatabaseSide side = odbc(place, "errors_prices");
       // The table is one the test creates. Only the source name is unknown, which makes
       // connecting the step that fails.
       side.connection = "DSN=no_such_source";
       return side;
     },
     "DataFileError: Left database (odbc): could not connect: ..."},
    {"odbc_missing_table", true, [](const Place& place) { return odbc(place, "no_such_table"); },
     "DataFileError: Left table no_such_table not found in the database (odbc): ..."},
    {"odbc_time_out", true,
     [](const Place& place) {
       DatabaseSide side = odbc(place, std::nullopt, "SELECT 1 AS id, 2 AS price FROM pg_sleep(5)");
       side.timeout = 1;
       return side;
     },
     "DataFileError: Left query stopped after its time-out of 1 seconds (odbc)"},
};

class DatabaseFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DatabaseFailures, AreTheProgramsErrorsNamingTheSide) {
  const FailureCase& failure = GetParam();
  TempDir dir;
  // The server stays null here and is filled in below only for cases that need one.
  Place place{nullptr, dir.path(), dir / "prices.sqlite"};
  // The row equals the one in right.csv, so a case on table t whose fault went unnoticed would
  // compare equal and return "no error".
  sqlite_run(place.sqlite,
             "CREATE TABLE t (id INTEGER, price NUMERIC); INSERT INTO t VALUES (1, 2);");
  // Declared outside the branch so that the source stays registered until the comparison below has
  // used it.
  std::optional<testing::ScopedOdbcSource> odbc_source;
  if (failure.needs_server) {
    QUELLBROOK_REQUIRE_SERVER(server);
    place.server = &server;
    // Cases run at once in several processes: one of them makes the tables.
    server.run(
        "SELECT pg_advisory_xact_lock(7041); CREATE TABLE IF NOT EXISTS errors_prices (id int, "
        "price numeric);"
        "CREATE TABLE IF NOT EXISTS errors_no_price (id int)");
    if (std::string(failure.name).starts_with("odbc_")) {
      QUELLBROOK_REQUIRE_ODBC(server);
      odbc_source.emplace(server, dir / "odbc", "qb_test");
    }
  }
  std::string text = failure_of(failure.side(place), dir.path());
  std::string expected = failure.expected;
  if (expected.ends_with("...")) {
    // Cuts the three dots and compares only the start, for messages whose end is worded by the
    // server, a driver or the system.
    expected.resize(expected.size() - 3);
    EXPECT_TRUE(text.starts_with(expected)) << text;
  } else {
    EXPECT_EQ(text, expected);
  }
}

// The generator turns each case's name into part of the test's name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DatabaseFailures, ::testing::ValuesIn(FAILURES),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- passwords

constexpr const char* SECRET = "hunter2-Quellbrook";

struct ConnectionCase {
  const char* name;
  // A text and not a DatabaseDriver, because it is placed in a rule file as its "driver" member.
  const char* driver;
  std::string connection;
};

// Covers the places a password can take: a plain or quoted pair, the user part or a parameter of
// an address, a key's password, and ODBC attributes. In the braced case the value holds a
// semicolon, so cutting the text at each semicolon would split it into
// "Password={hunter2-Quellbrook" and "x}". A check that knows only one spelling of the name would
// let some of these through.
const ConnectionCase CONNECTIONS_WITH_PASSWORDS[] = {
    {"postgresql_pair", "postgresql", std::string("host=db user=u password=") + SECRET},
    {"postgresql_quoted", "postgresql", std::string("host=db password='") + SECRET + "' user=u"},
    {"postgresql_address", "postgresql", std::string("postgresql://u:") + SECRET + "@db/ledger"},
    {"postgresql_address_parameter", "postgresql",
     std::string("postgresql://u@db/ledger?password=") + SECRET},
    {"postgresql_ssl_key_password", "postgresql", std::string("host=db sslpassword=") + SECRET},
    {"odbc_pwd", "odbc", std::string("DSN=ledger;UID=u;PWD=") + SECRET},
    {"odbc_braced_password", "odbc", std::string("DSN=ledger;Password={") + SECRET + ";x}"},
    {"odbc_token", "odbc", std::string("Driver=Spark;Host=h;Token=") + SECRET},
};

class ConnectionsWithPasswords : public ::testing::TestWithParam<ConnectionCase> {};

TEST_P(ConnectionsWithPasswords, AreRefusedWithoutShowingThePassword) {
  const ConnectionCase& given = GetParam();
  // Starts from a complete set of rules turned back into JSON, so the connection is the one thing
  // to refuse.
  JsonValue rule_file = config_to_dict(rules());
  JsonValue database = JsonValue::object(
      {{"driver", given.driver}, {"connection", given.connection}, {"table", "t"}});
  // "left" is present even for a side without a sheet, as the writer always gives it, so the
  // result of find() can be used directly.
  rule_file.find("left")->set("database", database);
  try {
    config_from_dict(rule_file);
    // FAIL() also leaves the test function. An error of another kind is not caught below and fails
    // the test as well.
    FAIL() << "accepted";
  } catch (const InvalidValueError& error) {
    std::string text = error_text(error);
    // Looks for the start of the password only, so a message that shows a shortened form of it is
    // found too.
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_TRUE(text.starts_with(
        "InvalidValueError: The left database connection must not hold a password; name the "
        "environment variable that holds it with password_env"))
        << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectionsWithPasswords,
                         ::testing::ValuesIn(CONNECTIONS_WITH_PASSWORDS),
                         [](const auto& info) { return std::string(info.param.name); });

// Every file below a folder, read whole.
std::string all_files(const std::filesystem::path& folder) {
  std::string bytes;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    // Folders are entries of the walk as well and cannot be read as files.
    if (entry.is_regular_file()) bytes += testing::read_file(entry.path());
  }
  return bytes;
}

TEST(DatabasePasswords, ComeFromTheNamedVariableAndShowNowhere) {
  QUELLBROOK_REQUIRE_SERVER(server);
  // The table holds 2.50 and the CSV file 2.5, which are equal under the number rule, so the run
  // can end with status 0.
  server.run(
      "DROP TABLE IF EXISTS password_prices; CREATE TABLE password_prices (id int, price "
      "numeric); INSERT INTO password_prices VALUES (1, 2.50)");
  TempDir dir;
  dir.write("right.csv", "id,price\n1,2.5\n");
  // The program is told only the variable's name on its command line, and the password reaches it
  // through the environment.
  testing::ScopedEnv password("QUELLBROOK_TEST_PASSWORD", server.password);
  testing::ProgramRun run = testing::run_program(
      dir.path(), {"compare", "right.csv", "--key", "id", "--compare", "price:number",
                   "--left-database-driver", "postgresql", "--left-database-connection",
                   server.login_connection(), "--left-database-table", "password_prices",
                   "--left-database-password-env", "QUELLBROOK_TEST_PASSWORD", "--out", "out"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Joins the files below the folder, the report in "out" among them, with both output streams, so
  // one search covers them all.
  std::string everything = all_files(dir.path()) + run.out + run.err;
  EXPECT_EQ(everything.find(server.password), std::string::npos);
  // The variable's name must be found in the same text. This shows that the saved settings were
  // among what was searched, so the check above did not pass for want of them.
  EXPECT_NE(everything.find("\"password_env\": \"QUELLBROOK_TEST_PASSWORD\""), std::string::npos);
}

TEST(DatabasePasswords, AWrongOneIsNotRepeatedInTheError) {
  QUELLBROOK_REQUIRE_SERVER(server);
  TempDir dir;
  // The variable is set but holds a password the server does not accept, unlike the unset variable
  // among the failure cases.
  testing::ScopedEnv password("QUELLBROOK_TEST_PASSWORD", SECRET);
  // The table need not exist, because logging in fails before it is looked up.
  DatabaseSide side = server.table("password_prices");
  // Replaces the connection that table() supplied with the login one, where the password matters.
  side.connection = server.login_connection();
  side.password_env = "QUELLBROOK_TEST_PASSWORD";
  std::string text = failure_of(side, dir.path());
  EXPECT_TRUE(text.starts_with("DataFileError: Left database (postgresql): could not connect: "))
      << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
}

// Needs no server: the connection text is refused before anything is contacted, so the host "db"
// never has to exist.
TEST(DatabasePasswords, AConnectionWithOneIsRefusedOnTheCommandLineUnshown) {
  TempDir dir;
  dir.write("right.csv", "id,price\n1,2\n");
  testing::ProgramRun run = testing::run_program(
      dir.path(), {"compare", "right.csv", "--key", "id", "--left-database-driver", "postgresql",
                   "--left-database-connection", std::string("host=db user=u password=") + SECRET,
                   "--left-database-table", "t"});
  // A refused argument ends with status 2, while a database that fails during the run ends with 3,
  // as the last test shows.
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ((run.out + run.err).find("hunter2"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("must not hold a password"), std::string::npos) << run.err;
}

TEST(DatabaseFailuresOnTheCommandLine, EndWithStatusThreeAndWriteNothing) {
  QUELLBROOK_REQUIRE_SERVER(server);
  TempDir dir;
  dir.write("right.csv", "id,price\n1,2\n");
  // The same query as the server_gone_mid_read case, run through the program, so the failure
  // arrives once reading is under way.
  testing::ProgramRun run = testing::run_program(
      dir.path(), {"compare", "right.csv", "--key", "id", "--compare", "price", "--out", "out",
                   "--left-database-driver", "postgresql", "--left-database-connection",
                   server.connection(), "--left-database-query",
                   "SELECT g AS id, CASE WHEN g = 3000 THEN "
                   "pg_terminate_backend(pg_backend_pid())::int ELSE g END AS price "
                   "FROM generate_series(1, 100000) AS g"});
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_TRUE(
      run.err.starts_with("DataFileError: Left database (postgresql) failed during the read"))
      << run.err;
  // The output folder is named on the command line but must not be created when a side fails, not
  // even empty.
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

}  // namespace
}  // namespace quellbrook
