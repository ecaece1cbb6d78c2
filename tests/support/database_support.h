#pragma once
// The database servers the test suite starts (scripts/test_servers.sh, run by ctest
// as a fixture), as the database tests reach them.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "quellbrook/model/model.h"

namespace quellbrook::testing {

// The private PostgreSQL cluster of a test run.
struct TestServer {
  std::string host;
  std::string port;
  std::string database;
  std::string user;        // logs in from 127.0.0.1 without a password
  std::string login_user;  // logs in only with `password`
  std::string password;
  std::string odbc_driver;  // the PostgreSQL ODBC driver's library
  // The HTTP ports of the two ClickHouse shards of qb_cluster; empty without them.
  std::vector<std::string> clickhouse_ports;

  // "host=... port=... dbname=... user=..." for `user`, or for `login_user`.
  std::string connection() const;
  std::string login_connection() const;
  // A PostgreSQL side reading a table or a query as `user`.
  DatabaseSide table(const std::string& name) const;
  DatabaseSide query(const std::string& text) const;
  // Runs SQL as `user`; fails the test on an error.
  void run(const std::string& sql) const;

  // A ClickHouse side reading a table (or a query) from the first shard, as `user`.
  DatabaseSide clickhouse_table(const std::string& name) const;
  DatabaseSide clickhouse_query(const std::string& text) const;
  // Runs one ClickHouse statement on the shard `shard` (0 or 1) as `user`; fails the
  // test on an error.
  void clickhouse_run(std::size_t shard, const std::string& sql) const;
};

// The test server, or null with the reason it cannot be had. When CI is set, a
// missing server fails the test instead of letting it skip.
const TestServer* test_server(std::string& reason);

// Skips the test (or fails it on CI) when no test server runs.
#define QUELLBROOK_REQUIRE_SERVER(server)                        \
  std::string server##_reason;                                   \
  const ::quellbrook::testing::TestServer* server##_pointer =    \
      ::quellbrook::testing::test_server(server##_reason);       \
  if (server##_pointer == nullptr) {                             \
    if (std::getenv("CI") != nullptr) FAIL() << server##_reason; \
    GTEST_SKIP() << server##_reason;                             \
  }                                                              \
  const ::quellbrook::testing::TestServer& server = *server##_pointer

// Runs SQL on a SQLite database file, made when missing; fails the test on an error.
void sqlite_run(const std::filesystem::path& file, const std::string& sql);

// Skips the test (or fails it on CI) when the PostgreSQL ODBC driver is missing.
#define QUELLBROOK_REQUIRE_ODBC(server)                                                        \
  if ((server).odbc_driver.empty()) {                                                          \
    const char* odbc_reason = "the PostgreSQL ODBC driver is not installed (odbc-postgresql)"; \
    if (std::getenv("CI") != nullptr) FAIL() << odbc_reason;                                   \
    GTEST_SKIP() << odbc_reason;                                                               \
  }

// Skips the test (or fails it on CI) when no ClickHouse servers run.
#define QUELLBROOK_REQUIRE_CLICKHOUSE(server)                                          \
  if ((server).clickhouse_ports.size() != 2) {                                         \
    const char* clickhouse_reason = "ClickHouse is not installed (clickhouse-server)"; \
    if (std::getenv("CI") != nullptr) FAIL() << clickhouse_reason;                     \
    GTEST_SKIP() << clickhouse_reason;                                                 \
  }

// An odbc.ini in `folder` with the data source `name` for the test server's
// database (as `user`), and ODBCINI and ODBCSYSINI pointing at it for one scope.
class ScopedOdbcSource {
 public:
  ScopedOdbcSource(const TestServer& server, const std::filesystem::path& folder,
                   const std::string& name, bool as_login_user = false);
  ~ScopedOdbcSource();
  ScopedOdbcSource(const ScopedOdbcSource&) = delete;
  ScopedOdbcSource& operator=(const ScopedOdbcSource&) = delete;

 private:
  std::string saved_[2];
  bool had_[2] = {false, false};
};

}  // namespace quellbrook::testing
