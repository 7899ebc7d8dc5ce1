// A plain libpq session of a test's own on a database of the test server:
// to hold locks, look at the server while the tool runs, or check what the
// tool wrote. The connection is closed when the session goes, also when an
// assertion ends the test early.
#pragma once

#include <string>
#include <vector>

#include <libpq-fe.h>

namespace verdanel::testing {

using Rows = std::vector<std::vector<std::string>>;

// Unlike the code under test it reports errors into the running test
// instead of returning them, except through tryExec, for statements that
// are meant to fail. One session serves one thread at a time.
class Session {
 public:
  explicit Session(const std::string& conninfo);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Rows as texts (NULL as the text "<null>"); a failure is recorded in the
  // test. The parameters are passed as texts, $1 onwards.
  Rows query(const std::string& sql, const std::vector<std::string>& params = {});
  // The single value of a one-row, one-column query.
  std::string scalar(const std::string& sql, const std::vector<std::string>& params = {});
  // Runs SQL, returning the server's error message or "" on success.
  std::string tryExec(const std::string& sql);

 private:
  std::string run(const std::string& sql, const std::vector<std::string>& params, Rows* rows);

  PGconn* conn_;
};

}  // namespace verdanel::testing
