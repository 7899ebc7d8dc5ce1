// Shared by the fault tests: a plain libpq session of the test's own (to hold
// locks, terminate backends and look at the server while the tool runs), a
// snapshot of every table, the tool started as a child whose pid the test
// knows, and a small work queue to run many cases side by side.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/run_binary.hpp"
#include "support/test_db.hpp"

extern char** environ;

namespace verdanel::faults {

using Rows = std::vector<std::vector<std::string>>;
using Clock = std::chrono::steady_clock;

// The account password every fault test pipes in.
inline const std::string kDemoPassword = "demo-passwort-123";

// One session on a database of the test server. Unlike TestDatabase it can
// be used from any thread (one session per thread) and reports errors
// instead of failing the test, since some statements are meant to fail.
class Session {
 public:
  explicit Session(const std::string& conninfo) : conn_(PQconnectdb(conninfo.c_str())) {
    if (PQstatus(conn_) != CONNECTION_OK) ADD_FAILURE() << "connect: " << PQerrorMessage(conn_);
  }
  ~Session() { PQfinish(conn_); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Rows as texts (NULL as "<null>"); a failure is recorded in the test.
  Rows query(const std::string& sql) {
    Rows rows;
    std::string err = run(sql, &rows);
    if (!err.empty()) ADD_FAILURE() << sql << ": " << err;
    return rows;
  }
  std::string scalar(const std::string& sql) {
    Rows rows = query(sql);
    if (rows.size() != 1 || rows[0].size() != 1) {
      ADD_FAILURE() << sql << ": expected one value, got " << rows.size() << " rows";
      return "";
    }
    return rows[0][0];
  }
  // The server's error message, or "" on success.
  std::string tryExec(const std::string& sql) { return run(sql, nullptr); }

 private:
  std::string run(const std::string& sql, Rows* rows) {
    PGresult* r = PQexec(conn_, sql.c_str());
    ExecStatusType st = PQresultStatus(r);
    std::string err;
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
      err = PQerrorMessage(conn_);
    } else if (rows != nullptr) {
      for (int i = 0; i < PQntuples(r); ++i) {
        std::vector<std::string> row;
        for (int j = 0; j < PQnfields(r); ++j) {
          row.push_back(PQgetisnull(r, i, j) ? "<null>" : std::string(PQgetvalue(r, i, j), PQgetlength(r, i, j)));
        }
        rows->push_back(std::move(row));
      }
    }
    PQclear(r);
    return err;
  }

  PGconn* conn_;
};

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

// The tool started as a child process whose pid the test knows (runVerdanel
// hides it). The environment is built as runVerdanel builds it.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
        const std::string& stdinData) {
    const char* bin = std::getenv("VERDANEL_BIN");
    std::vector<std::string> argStrings{bin ? bin : VERDANEL_BINARY};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "VERDANEL_", 9) == 0) continue;
      envStrings.emplace_back(*e);
    }
    for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    std::vector<char*> argv, envp;
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);

    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
      ADD_FAILURE() << "posix_spawn: " << std::strerror(rc);
      pid_ = -1;
    }
    signal(SIGPIPE, SIG_IGN);
    // Small inputs only: the pipe takes them whole. A child that ended
    // early (EPIPE) is no failure here; its output tells.
    if (!stdinData.empty() && write(in[1], stdinData.data(), stdinData.size()) < 0 && errno != EPIPE) {
      ADD_FAILURE() << "write stdin: " << std::strerror(errno);
    }
    close(in[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      wait(1);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // Reads its output until it ends (killing it after timeoutSeconds).
  testing::RunResult wait(double timeoutSeconds) {
    testing::RunResult res;
    auto start = Clock::now();
    char buf[65536];
    while (out_ >= 0 || err_ >= 0) {
      if (std::chrono::duration<double>(Clock::now() - start).count() > timeoutSeconds) {
        kill(pid_, SIGKILL);
        break;
      }
      pollfd fds[2];
      int n = 0;
      if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
      if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
      if (poll(fds, n, 100) < 0 && errno != EINTR) break;
      for (int i = 0; i < n; ++i) {
        if (fds[i].revents == 0) continue;
        ssize_t r = read(fds[i].fd, buf, sizeof buf);
        bool isOut = fds[i].fd == out_;
        if (r <= 0) {
          close(fds[i].fd);
          (isOut ? out_ : err_) = -1;
        } else {
          (isOut ? res.out : res.err).append(buf, static_cast<std::size_t>(r));
        }
      }
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
    out_ = err_ = -1;
    int status = 0;
    if (pid_ > 0) waitpid(pid_, &status, 0);
    waited_ = true;
    res.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    res.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return res;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool waited_ = false;
};

// Polls until the query yields at least one row or the time is up; returns
// the first value of the first row, or "" when none came.
inline std::string waitForRow(Session& s, const std::string& sql, double seconds) {
  auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < until) {
    Rows rows = s.query(sql);
    if (!rows.empty() && !rows[0].empty()) return rows[0][0];
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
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
