// Shared by the fault tests: a snapshot of every table, the tool's
// environment, the tool started as a child whose pid the test knows, a wait
// for a row, and a small work queue to run many cases side by side. Their
// sessions (to hold locks, terminate backends and look at the server while
// the tool runs) are the shared testing::Session.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/child.hpp"
#include "support/eventually.hpp"
#include "support/run_binary.hpp"
#include "support/session.hpp"
#include "support/test_db.hpp"

namespace verdanel::faults {

using Rows = std::vector<std::vector<std::string>>;
using Clock = std::chrono::steady_clock;

// The account password every fault test pipes in.
inline const std::string kDemoPassword = "demo-passwort-123";

// What every fault test uses of the shared test support.
using testing::RunResult;
using testing::runVerdanel;
using testing::Session;
using testing::TestDatabase;
using testing::withEnv;

// Row count and digest of every table of the application's schema, each
// table's rows in a fixed order.
inline Rows snapshot(Session& s) {
  return s.query(R"sql(
    SELECT table_name,
           (xpath('/row/n/text()', query_to_xml(format(
              'SELECT count(*) || '':'' || md5(coalesce(string_agg(t::text, E''\n'' ORDER BY t::text), '''')) AS n
                 FROM public.%I t', table_name), false, true, '')))[1]::text
      FROM information_schema.tables
     WHERE table_schema = 'public' AND table_type = 'BASE TABLE'
     ORDER BY table_name)sql");
}

// The names of the tables whose snapshot differs.
inline std::string changedTables(const Rows& before, const Rows& after) {
  std::map<std::string, std::string> a;
  for (const auto& r : after) a[r[0]] = r[1];
  std::string out;
  for (const auto& r : before) {
    if (a[r[0]] != r[1]) out += (out.empty() ? "" : ", ") + r[0];
  }
  if (before.size() != after.size()) out += (out.empty() ? "" : ", ") + std::string("(table set)");
  return out;
}

// The environment every run of the tool gets: the database, the demo switch,
// mail into nowhere unless a test says otherwise.
inline std::map<std::string, std::string> toolEnv(const std::string& dsn,
                                                  std::map<std::string, std::string> extra = {}) {
  std::map<std::string, std::string> env = {{"VERDANEL_DB_DSN", dsn}, {"VERDANEL_DEMO_RESET_ENABLED", "true"}};
  for (auto& [k, v] : extra) env[k] = std::move(v);
  return env;
}

inline testing::RunResult runReset(const std::string& dsn, std::map<std::string, std::string> extra = {}) {
  return testing::runVerdanel({"--yes", "demo", "reset", "--password-stdin"},
                              testing::withEnv(toolEnv(dsn, std::move(extra)), kDemoPassword + "\n"));
}

// The tool started as a child process whose pid the test knows.
inline std::unique_ptr<testing::Child> startTool(const std::vector<std::string>& args,
                                                 std::map<std::string, std::string> env, std::string stdinData) {
  return testing::startVerdanel(args, testing::withEnv(std::move(env), std::move(stdinData)));
}

// Polls until the query yields at least one row or the time is up; returns
// the first value of the first row, or "" when none came.
inline std::string waitForRow(Session& s, const std::string& sql, double seconds) {
  std::string first;
  testing::eventually(
      [&] {
        Rows rows = s.query(sql);
        if (!rows.empty() && !rows[0].empty()) first = rows[0][0];
        return !first.empty();
      },
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
  return first;
}

// Runs job(i) for i in [0, count) on up to `threads` threads; each thread
// gets its own index `worker` so that it can use resources of its own.
inline void parallelFor(int count, int threads, const std::function<void(int worker, int i)>& job) {
  std::atomic<int> next{0};
  std::vector<std::thread> pool;
  for (int w = 0; w < threads; ++w) {
    pool.emplace_back([&, w] {
      for (int i = next++; i < count; i = next++) job(w, i);
    });
  }
  for (auto& t : pool) t.join();
}

// The number of lines of a text (a final line break ends the last line).
inline int lineCount(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  if (!s.empty() && s.back() != '\n') ++n;
  return n;
}

}  // namespace verdanel::faults
