/*
 * Gives database tests their servers and data. A facts file named by an environment variable is
 * read once per process into a TestServer, and later calls return the same object or the same
 * reason for having none. From it tests get side descriptions to hand to the code under test, and
 * they prepare data directly through libpq, HTTP or SQLite. For ODBC, a scoped object writes
 * configuration files and redirects two environment variables until it is destroyed. The helpers
 * that run SQL report errors through fatal GoogleTest assertions, which leave the helper but not
 * the calling test.
 */
#include "support/database_support.h"

#include <curl/curl.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "support/test_support.h"

namespace quellbrook::testing {

namespace {

// Splits at the first equals sign, so a value may contain more of them; lines without one are
// skipped and a repeated name keeps its last value. A file that cannot be opened gives an empty
// map, which test_server reports as missing or incomplete.
std::map<std::string, std::string> read_facts(const std::filesystem::path& path) {
  std::map<std::string, std::string> facts;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::size_t equals = line.find('=');
    if (equals != std::string::npos) facts[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return facts;
}

// Values are put in without quotes, so none may contain a blank. The password is left out for both
// users.
std::string connection_for(const TestServer& server, const std::string& user) {
  return "host=" + server.host + " port=" + server.port + " dbname=" + server.database +
         " user=" + user;
}

}  // namespace

std::string TestServer::connection() const { return connection_for(*this, user); }
std::string TestServer::login_connection() const { return connection_for(*this, login_user); }

DatabaseSide TestServer::table(const std::string& name) const {
  DatabaseSide side;
  side.driver = DatabaseDriver::postgresql;
  side.connection = connection();
  side.table = name;
  return side;
}

DatabaseSide TestServer::query(const std::string& text) const {
  DatabaseSide side;
  side.driver = DatabaseDriver::postgresql;
  side.connection = connection();
  side.query = text;
  return side;
}

void TestServer::run(const std::string& sql) const {
  PGconn* connection = PQconnectdb(this->connection().c_str());
  ASSERT_EQ(PQstatus(connection), CONNECTION_OK) << PQerrorMessage(connection);
  PGresult* result = PQexec(connection, sql.c_str());
  // Status and message are copied before PQclear frees the result, and the check comes last so
  // that a failed statement still closes the connection.
  ExecStatusType status = PQresultStatus(result);
  std::string error = PQresultErrorMessage(result);
  PQclear(result);
  PQfinish(connection);
  ASSERT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) << error << sql;
}

DatabaseSide TestServer::clickhouse_table(const std::string& name) const {
  DatabaseSide side;
  side.driver = DatabaseDriver::clickhouse;
  side.connection = "host=" + host + " port=" + clickhouse_ports.at(0) + " user=" + user;
  side.table = name;
  return side;
}

DatabaseSide TestServer::clickhouse_query(const std::string& text) const {
  DatabaseSide side = clickhouse_table("");
  // The table was set to an empty text, which still counts as present; it must be cleared so that
  // the side holds a query alone.
  side.table.reset();
  side.query = text;
  return side;
}

namespace {

// libcurl passes the byte count in the third argument, the second being 1. Returning a different
// number would abort the transfer.
std::size_t keep_answer(char* data, std::size_t, std::size_t size, void* user) {
  static_cast<std::string*>(user)->append(data, size);
  return size;
}

}  // namespace

void TestServer::clickhouse_run(std::size_t shard, const std::string& sql) const {
  CURL* curl = curl_easy_init();
  ASSERT_NE(curl, nullptr);
  std::string url = "http://" + host + ":" + clickhouse_ports.at(shard) + "/";
  std::string answer;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, sql.c_str());
  // libcurl does not copy the body, so sql must live until the transfer ends. The explicit size
  // keeps it from measuring the text up to a zero byte, and the cast matters because the argument
  // is variadic.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sql.size()));
  curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, "");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &keep_answer);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  ASSERT_EQ(code, CURLE_OK) << curl_easy_strerror(code);
  // An HTTP error still counts as a completed transfer, so the status needs its own check; the
  // answer then holds the server's message.
  ASSERT_EQ(status, 200) << answer << sql;
}

void sqlite_run(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* database = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &database), SQLITE_OK);
  char* error = nullptr;
  int status = sqlite3_exec(database, sql.c_str(), nullptr, nullptr, &error);
  std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(database);
  ASSERT_EQ(status, SQLITE_OK) << message;
}

const TestServer* test_server(std::string& reason) {
  static std::optional<TestServer> server;
  static std::string why;
  static bool looked = false;
  if (!looked) {
    looked = true;
    const char* facts_path = std::getenv("QUELLBROOK_TEST_SERVERS");
    if (facts_path == nullptr || *facts_path == '\0') {
      why =
          "QUELLBROOK_TEST_SERVERS is not set: run the database tests through ctest, which "
          "starts the test servers";
    } else {
      std::map<std::string, std::string> facts = read_facts(facts_path);
      if (facts.count("unavailable")) {
        why = "no test database server: " + facts["unavailable"];
      } else if (!facts.count("port")) {
        why = std::string("the test servers' facts file is missing or incomplete: ") + facts_path;
      } else {
        TestServer found{facts["host"],       facts["port"],
                         facts["database"],   facts["user"],
                         facts["login_user"], read_file(facts["password_file"]),
                         facts["odbc_driver"]};
        std::string ports = facts["clickhouse_ports"];
        // For "81,82" the first pass takes "81" and moves to 3; the second finds no comma, takes
        // "82" up to the end at 5 and moves to 6, which ends the loop. The check for an empty text
        // prevents one blank port.
        for (std::size_t at = 0; !ports.empty() && at <= ports.size();) {
          std::size_t comma = std::min(ports.find(',', at), ports.size());
          found.clickhouse_ports.push_back(ports.substr(at, comma - at));
          at = comma + 1;
        }
        server = found;
      }
    }
  }
  reason = why;
  return server ? &*server : nullptr;
}

ScopedOdbcSource::ScopedOdbcSource(const TestServer& server, const std::filesystem::path& folder,
                                   const std::string& name, bool as_login_user) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "odbcinst.ini")
      << "[PostgreSQL Unicode]\nDriver=" << server.odbc_driver << "\n";
  // A cursor keeps the driver from holding every row; booleans come as bits.
  std::ofstream(folder / "odbc.ini")
      << "[" << name << "]\nDriver=" << server.odbc_driver << "\nServername=" << server.host
      << "\nPort=" << server.port << "\nDatabase=" << server.database
      << "\nUsername=" << (as_login_user ? server.login_user : server.user)
      << "\nUseDeclareFetch=1\nFetch=1000\nBoolsAsChar=0\nSSLmode=disable\n";
  const char* names[2] = {"ODBCINI", "ODBCSYSINI"};
  std::string values[2] = {(folder / "odbc.ini").string(), folder.string()};
  for (int i = 0; i < 2; ++i) {
    // The old value is copied before setenv, which may invalidate the pointer. had_ keeps an unset
    // variable apart from an empty one, so the destructor knows whether to restore or unset it.
    if (const char* old = std::getenv(names[i])) {
      had_[i] = true;
      saved_[i] = old;
    }
    setenv(names[i], values[i].c_str(), 1);
  }
}

ScopedOdbcSource::~ScopedOdbcSource() {
  const char* names[2] = {"ODBCINI", "ODBCSYSINI"};
  for (int i = 0; i < 2; ++i) {
    if (had_[i]) {
      setenv(names[i], saved_[i].c_str(), 1);
    } else {
      unsetenv(names[i]);
    }
  }
}

}  // namespace quellbrook::testing
