/*
 * Wraps one libpq connection and turns result sets into vectors of strings. Every statement goes
 * through run(), which returns an error text; query() and scalar() turn that text into a test
 * failure, while tryExec() hands it to the caller. Failures are recorded with ADD_FAILURE, so the
 * test goes on after them.
 */
#include "support/session.hpp"

#include <gtest/gtest.h>

namespace verdanel::testing {

Session::Session(const std::string& conninfo) : conn_(PQconnectdb(conninfo.c_str())) {
  if (PQstatus(conn_) != CONNECTION_OK) ADD_FAILURE() << "connect: " << PQerrorMessage(conn_);
}

Session::~Session() { PQfinish(conn_); }

Rows Session::query(const std::string& sql, const std::vector<std::string>& params) {
  Rows rows;
  std::string err = run(sql, params, &rows);
  if (!err.empty()) ADD_FAILURE() << sql << ": " << err;
  return rows;
}

std::string Session::scalar(const std::string& sql, const std::vector<std::string>& params) {
  Rows rows = query(sql, params);
  // A failed query gives no rows and lands here too, so one bad statement records two failures.
  if (rows.size() != 1 || rows[0].size() != 1) {
    ADD_FAILURE() << sql << ": expected one value, got " << rows.size() << " rows";
    return "";
  }
  return rows[0][0];
}

std::string Session::tryExec(const std::string& sql) { return run(sql, {}, nullptr); }

std::string Session::run(const std::string& sql, const std::vector<std::string>& params, Rows* rows) {
  PGresult* r = nullptr;
  // PQexec accepts several statements in one string, PQexecParams only one, so SQL with parameters
  // must be a single statement.
  if (params.empty()) {
    r = PQexec(conn_, sql.c_str());
  } else {
    std::vector<const char*> values;
    for (const auto& p : params) values.push_back(p.c_str());
    r = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
  }
  ExecStatusType st = PQresultStatus(r);
  std::string err;
  if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
    err = PQerrorMessage(conn_);
  } else if (rows != nullptr) {
    for (int i = 0; i < PQntuples(r); ++i) {
      std::vector<std::string> row;
      for (int j = 0; j < PQnfields(r); ++j) {
        const auto length = static_cast<std::size_t>(PQgetlength(r, i, j));
        row.push_back(PQgetisnull(r, i, j) ? "<null>" : std::string(PQgetvalue(r, i, j), length));
      }
      rows->push_back(std::move(row));
    }
  }
  PQclear(r);
  return err;
}

}  // namespace verdanel::testing
