/*
 * Gives each test object its own database, cloned from verdanel_template and dropped through a
 * separate connection to the postgres database, on a server whose address comes from the
 * environment.
 */
#include "support/test_db.hpp"

#include <atomic>
#include <cstdlib>
#include <unistd.h>

#include <gtest/gtest.h>

namespace verdanel::testing {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

bool haveTestServer() { return !env("VERDANEL_TEST_PGHOST").empty(); }

std::string testServerConninfo(const std::string& dbname) {
  std::string s = "host=" + env("VERDANEL_TEST_PGHOST");
  if (!env("VERDANEL_TEST_PGPORT").empty()) s += " port=" + env("VERDANEL_TEST_PGPORT");
  if (!env("VERDANEL_TEST_PGUSER").empty()) s += " user=" + env("VERDANEL_TEST_PGUSER");
  s += " dbname=" + dbname;
  return s;
}

TestDatabase::TestDatabase() {
  static std::atomic<int> counter{0};
  // The process id keeps parallel test programs apart and the counter the objects within one, as
  // in t_4711_0 and t_4711_1.
  name_ = "t_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  {
    Session admin(testServerConninfo("postgres"));
    admin.query("DROP DATABASE IF EXISTS " + name_);
    admin.query("CREATE DATABASE " + name_ + " TEMPLATE verdanel_template");
  }
  dsn_ = testServerConninfo(name_);
  session_ = std::make_unique<Session>(dsn_);
}

TestDatabase::~TestDatabase() {
  // The test's own session closes first; WITH (FORCE) then ends connections the code under test
  // may still hold open.
  session_.reset();
  PGconn* admin = PQconnectdb(testServerConninfo("postgres").c_str());
  if (PQstatus(admin) == CONNECTION_OK) {
    PQclear(PQexec(admin, ("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)").c_str()));
  }
  PQfinish(admin);
}

}  // namespace verdanel::testing
