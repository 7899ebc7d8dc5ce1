// Scratch databases for tests: each TestDatabase is a fresh clone of the
// development schema (the template database the test script prepares),
// dropped again when the test ends.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/session.hpp"

namespace verdanel::testing {

// Connection settings of the test server, from VERDANEL_TEST_PGHOST and
// VERDANEL_TEST_PGPORT. Empty when no test server is configured.
std::string testServerConninfo(const std::string& dbname);

// True when a test server is configured. Tests that need one call
// VERDANEL_REQUIRE_DB() which skips outside CI and fails inside it.
bool haveTestServer();

#define VERDANEL_REQUIRE_DB()                                                      \
  do {                                                                             \
    if (!::verdanel::testing::haveTestServer()) {                                  \
      if (std::getenv("CI") != nullptr) FAIL() << "no test database server in CI"; \
      GTEST_SKIP() << "no test database server (run scripts/test)";                \
    }                                                                              \
  } while (0)

class TestDatabase {
 public:
  TestDatabase();
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& name() const { return name_; }
  // A connection string for the code under test.
  const std::string& dsn() const { return dsn_; }

  // Runs SQL on a connection of the test's own and returns the rows as texts
  // (NULL as the text "<null>"); fails the test on an error.
  Rows query(const std::string& sql) { return session_->query(sql); }
  // The single value of a one-row, one-column query.
  std::string scalar(const std::string& sql) { return session_->scalar(sql); }
  // Runs SQL, returning the server's error message or "" on success.
  std::string tryExec(const std::string& sql) { return session_->tryExec(sql); }

 private:
  std::string name_;
  std::string dsn_;
  std::unique_ptr<Session> session_;
};

}  // namespace verdanel::testing
