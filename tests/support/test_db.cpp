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

PGconn* connectOrFail(const std::string& conninfo) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    ADD_FAILURE() << "cannot connect to test server: " << PQerrorMessage(c);
  }
  return c;
}

void execOrFail(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK) {
    ADD_FAILURE() << sql << ": " << PQerrorMessage(c);
  }
  PQclear(r);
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
  name_ = "t_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  PGconn* admin = connectOrFail(testServerConninfo("postgres"));
  execOrFail(admin, "DROP DATABASE IF EXISTS " + name_);
  execOrFail(admin, "CREATE DATABASE " + name_ + " TEMPLATE verdanel_template");
  PQfinish(admin);
  dsn_ = testServerConninfo(name_);
  conn_ = connectOrFail(dsn_);
}

TestDatabase::~TestDatabase() {
  PQfinish(conn_);
  PGconn* admin = PQconnectdb(testServerConninfo("postgres").c_str());
  if (PQstatus(admin) == CONNECTION_OK) {
    PQclear(PQexec(admin, ("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)").c_str()));
  }
  PQfinish(admin);
}

std::vector<std::vector<std::string>> TestDatabase::query(const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  PGresult* r = PQexec(conn_, sql.c_str());
  ExecStatusType st = PQresultStatus(r);
  if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
    ADD_FAILURE() << sql << ": " << PQerrorMessage(conn_);
  } else {
    for (int i = 0; i < PQntuples(r); ++i) {
      std::vector<std::string> row;
      for (int j = 0; j < PQnfields(r); ++j) {
        row.push_back(PQgetisnull(r, i, j) ? "<null>" : std::string(PQgetvalue(r, i, j), PQgetlength(r, i, j)));
      }
      rows.push_back(std::move(row));
    }
  }
  PQclear(r);
  return rows;
}

std::string TestDatabase::scalar(const std::string& sql) {
  auto rows = query(sql);
  if (rows.size() != 1 || rows[0].size() != 1) {
    ADD_FAILURE() << sql << ": expected one value, got " << rows.size() << " rows";
    return "";
  }
  return rows[0][0];
}

std::string TestDatabase::tryExec(const std::string& sql) {
  PGresult* r = PQexec(conn_, sql.c_str());
  ExecStatusType st = PQresultStatus(r);
  std::string err;
  if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) err = PQerrorMessage(conn_);
  PQclear(r);
  return err;
}

}  // namespace verdanel::testing
