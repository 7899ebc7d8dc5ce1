// Lost connections and servers that do not answer: every command ends with
// the client's error after its own deadline, a statement still running at the
// deadline is cancelled on the server, and a session killed in the middle of
// a transaction leaves nothing of it behind.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "auth/bcrypt.hpp"
#include "cli/commands/table.hpp"
#include "cli/entry/command_table.hpp"
#include "demo/reset_demo.hpp"
#include "faults/fault_support.hpp"
#include "faults/pg_proxy.hpp"

namespace verdanel::faults {
namespace {

// A loopback listener that accepts every connection and never sends a byte.
// It notes when the first connection came in (the tool's deadline starts
// just before it connects) and when the tool closed it (it gave up).
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "listen: " << std::strerror(errno);
      return;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        std::vector<pollfd> fds{{fd_, POLLIN, 0}};
        for (int c : open_) fds.push_back({c, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
        if (fds[0].revents != 0) {
          int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
          std::lock_guard<std::mutex> g(mu_);
          if (c >= 0 && !firstAccept_) firstAccept_ = Clock::now();
          if (c >= 0) open_.push_back(c);
        }
        // Whatever the client sends is read and dropped; its end is noted.
        for (std::size_t i = 1; i < fds.size(); ++i) {
          if (fds[i].revents == 0) continue;
          char buf[4096];
          if (::read(fds[i].fd, buf, sizeof buf) > 0) continue;
          std::lock_guard<std::mutex> g(mu_);
          if (!firstClose_) firstClose_ = Clock::now();
          ::close(fds[i].fd);
          open_.erase(std::find(open_.begin(), open_.end(), fds[i].fd));
        }
      }
    });
  }
  ~SilentServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int c : open_) ::close(c);
    if (fd_ >= 0) ::close(fd_);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::string dsn() const { return "host=127.0.0.1 port=" + std::to_string(port_) + " dbname=verdanel user=postgres"; }
  int port() const { return port_; }
  std::optional<Clock::time_point> firstAccept() {
    std::lock_guard<std::mutex> g(mu_);
    return firstAccept_;
  }
  // When the client closed a connection first: when it gave up.
  std::optional<Clock::time_point> firstClose() {
    std::lock_guard<std::mutex> g(mu_);
    return firstClose_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<int> open_;
  std::optional<Clock::time_point> firstAccept_;
  std::optional<Clock::time_point> firstClose_;
};

double secondsBetween(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

struct DbCommand {
  std::vector<std::string> args;
  std::string input;
  double deadline;
  std::string errorPrefix;  // before the client's error
  // For a command that changes the database: what its error says it was
  // doing when its commit fails, in kCommitFixture.
  std::string doing = "";
  // Whether it hashes a password while it connects: its deadline then runs
  // from the hash being ready.
  bool hashes = false;
};

const std::string kPassword = "geheimes-passwort-1\n";

// Every command that needs the database. The changes change something in
// kCommitFixture.
std::vector<DbCommand> databaseCommands() {
  const std::string email = "ann@example.com";
  const std::string inactive = "ina@example.com";
  const std::string deleted = "del@example.com";
  return {
      {{"db", "ping"}, "", 5, ""},
      {{"db", "check"}, "", 5, ""},
      {{"users", "list"}, "", 5, ""},
      {{"users", "list", "--deleted"}, "", 5, ""},
      {{"users", "show", "--email", email}, "", 5, ""},
      {{"users", "gardens", "--email", email}, "", 5, ""},
      {{"gardens", "list"}, "", 5, ""},
      {{"gardens", "members", "--garden-id", "1"}, "", 5, ""},
      {{"users", "export"}, "", 5, ""},
      {{"users", "create", "--name", "Neu", "--email", "neu@example.com", "--active", "--password-stdin"},
       kPassword,
       5,
       "",
       "create user",
       true},
      {{"users", "create", "--name", "Neu", "--email", "neu@example.com", "--invite", "--password-stdin"},
       kPassword,
       5,
       "",
       "create user",
       true},
      {{"users", "activate", "--email", inactive}, "", 5, "", "update user"},
      {{"users", "deactivate", "--email", email}, "", 5, "", "update user"},
      {{"users", "invite", "--email", inactive}, "", 5, "", "issue invitation"},
      {{"users", "reset-password", "--email", email, "--password-stdin"}, kPassword, 5, "", "reset password", true},
      {{"users", "set-role", "--email", email, "--role", "application:admin"}, "", 5, "", "set user role"},
      {{"users", "update", "--email", email, "--name", "Ann Neu"}, "", 5, "", "update user"},
      {{"users", "delete", "--email", email}, "", 5, "", "delete user"},
      {{"users", "restore", "--email", deleted}, "", 5, "", "restore user"},
      {{"users", "purge", "--email", deleted}, "", 5, "", "purge user"},
      {{"users", "cull", "--lapsed-for", "30"}, "", 5, "", "cull users"},
      // An import's errors name the lines they are about.
      {{"users", "import", "--file", "-", "--active"},
       "name,email\nNeu,neu@example.com\n",
       5,
       "line 2: ",
       "import users"},
      {{"gardens", "add-user", "--garden-id", "1", "--email", inactive, "--role", "member"},
       "",
       5,
       "",
       "add garden member"},
      {{"gardens", "remove-user", "--garden-id", "1", "--email", email}, "", 5, "", "remove garden member"},
      {{"gardens", "set-role", "--garden-id", "1", "--email", email, "--role", "viewer"}, "", 5, "", "set garden role"},
      {{"--yes", "demo", "reset", "--password-stdin"},
       kDemoPassword + "\n",
       30,
       "reset demo data: ",
       "reset demo data: commit demo reset",
       true},
  };
}

// What every change of databaseCommands() acts on: oli owns garden 1, ann
// (active) is a member of it, ina's invitation lapsed 40 days ago, del is
// deleted.
const char* const kCommitFixture = R"sql(
  INSERT INTO users (name, email, password_hash, activated) VALUES
    ('Oli', 'oli@example.com', 'h', true), ('Ann', 'ann@example.com', 'h', true),
    ('Ina', 'ina@example.com', 'h', false), ('Del', 'del@example.com', 'h', true);
  UPDATE users SET deleted_at = now() - interval '1 day' WHERE email = 'del@example.com';
  INSERT INTO gardens (name) VALUES ('Nordbeet');
  INSERT INTO garden_members (garden_id, user_id, role)
    SELECT g.id, u.id, CASE u.email WHEN 'oli@example.com' THEN 'owner' ELSE 'member' END
      FROM gardens g, users u WHERE u.email IN ('oli@example.com', 'ann@example.com');
  INSERT INTO tokens (hash, user_id, expiry, scope)
    SELECT sha256('ina'), id, now() - interval '40 days', 'activation' FROM users WHERE email = 'ina@example.com';
)sql";

std::string joined(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += (s.empty() ? "" : " ") + a;
  return s;
}

// A command added to the table gets its case: every row that needs the
// database is among them, and those that change it say what they were doing
// (their commit is cut in EveryChangeWhoseCommitIsLostOrRefusedSaysSo).
TEST(ConnectionFaults, TheCommandsAreEveryCommandOfTheTableThatNeedsTheDatabase) {
  const auto commands = databaseCommands();
  for (const cli::Command& row : cli::commandTable()) {
    if (row.run == nullptr || row.needs != cli::Needs::kDatabase) continue;
    SCOPED_TRACE(row.path());
    int cases = 0, changes = 0;
    for (const DbCommand& c : commands) {
      auto at = std::find(c.args.begin(), c.args.end(), std::string(row.group));
      if (at == c.args.end() || (!row.name.empty() && (at + 1 == c.args.end() || at[1] != row.name))) continue;
      ++cases;
      changes += c.doing.empty() ? 0 : 1;
    }
    EXPECT_GE(cases, 1) << "no case";
    if (row.effect == cli::Effect::kReads) {
      EXPECT_EQ(changes, 0) << "a listing has no commit";
    } else {
      EXPECT_EQ(changes, cases) << "each case of a change needs the words of its commit error";
    }
  }
}

TEST(ConnectionFaults, ServerThatNeverAnswersEndsEveryCommandAtItsDeadline) {
  const auto commands = databaseCommands();
  struct Outcome {
    RunResult res;
    double gaveUp = -1;  // seconds from connecting to closing the connection
    double ended = -1;   // seconds from connecting to the end of the process
    int port = 0;
  };
  std::vector<Outcome> outcomes(commands.size());
  auto run = [&](int i) {
    const DbCommand& c = commands[static_cast<std::size_t>(i)];
    SilentServer server;
    auto res = runVerdanel(c.args, withEnv(toolEnv(server.dsn()), c.input));
    auto end = Clock::now();
    auto accepted = server.firstAccept();
    // The listener notes the close as it happens; give it a moment to have
    // looked.
    std::optional<Clock::time_point> closed;
    testing::eventually([&] { return (closed = server.firstClose()).has_value(); }, std::chrono::seconds(1),
                        std::chrono::milliseconds(10));
    Outcome& o = outcomes[static_cast<std::size_t>(i)];
    o.res = res;
    o.port = server.port();
    if (accepted) o.ended = secondsBetween(*accepted, end);
    if (accepted && closed) o.gaveUp = secondsBetween(*accepted, *closed);
  };
  // A command that hashes a password connects at once and gives up a
  // deadline after the hash is ready. Those run in a second wave, beside
  // one another only, once a hash has been timed here: started with all
  // the others, their hash shared two cores with twenty starting processes
  // and took ten times as long.
  std::vector<int> plain, hashing;
  for (int i = 0; i < static_cast<int>(commands.size()); ++i) {
    (commands[static_cast<std::size_t>(i)].hashes ? hashing : plain).push_back(i);
  }
  auto wave = [&](const std::vector<int>& which) {
    parallelFor(static_cast<int>(which.size()), static_cast<int>(which.size()),
                [&](int, int k) { run(which[static_cast<std::size_t>(k)]); });
  };
  wave(plain);
  const auto hashStart = Clock::now();
  ASSERT_TRUE(auth::bcryptHash("a password to time").ok());
  const double hashSeconds = secondsBetween(hashStart, Clock::now());
  // Each hash of the wave shares the cores with the others: a few hashes'
  // time, and never less than a second, still well below a deadline, so
  // that one that ran twice over is caught.
  const double hashAllowance = std::max(1.0, (static_cast<double>(hashing.size()) + 2) * hashSeconds);
  wave(hashing);

  for (std::size_t i = 0; i < commands.size(); ++i) {
    const DbCommand& c = commands[i];
    const Outcome& o = outcomes[i];
    SCOPED_TRACE(joined(c.args));
    EXPECT_EQ(o.res.status, 1);
    EXPECT_EQ(o.res.out, "");
    EXPECT_EQ(o.res.err, "error: " + c.errorPrefix + "connect to database at 127.0.0.1:" + std::to_string(o.port) +
                             ": context deadline exceeded\n");
    EXPECT_GE(o.gaveUp, 0.9 * c.deadline) << "no connection, or given up early";
    EXPECT_LE(o.gaveUp, 1.1 * c.deadline + (c.hashes ? hashAllowance : 0.0))
        << "one hash took " << hashSeconds << " s here";
    // The process ends right after; the slack covers its exit on a busy machine.
    EXPECT_LE(o.ended - o.gaveUp, 2.0);
    std::printf(
        "silent server: %-58s deadline %2.0f s: gave up %.3f s after connecting, ended after %.3f s "
        "(%.3f s in all)\n",
        joined(c.args).c_str(), c.deadline, o.gaveUp, o.ended, o.res.seconds);
  }
}

// The tool's sessions on the scratch database: pid, state, wait event,
// statement.
const char* const kOurSessions =
    "SELECT pid, state, coalesce(wait_event_type, ''), left(query, 60) FROM pg_stat_activity "
    "WHERE datname = current_database() AND application_name = 'verdanel'";

TEST(ConnectionFaults, DeadlineInsideARunningStatementCancelsItOnTheServer) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  Session watcher(db.dsn());
  Session lockHolder(db.dsn());
  // The reset waits for its advisory lock, the account insert for the table.
  ASSERT_EQ(lockHolder.tryExec("SELECT pg_advisory_lock(" + std::to_string(demo::kResetLockKey) + ")"), "");
  Session tableHolder(db.dsn());
  ASSERT_EQ(tableHolder.tryExec("BEGIN; LOCK TABLE users IN SHARE MODE"), "");
  const Rows before = snapshot(watcher);

  struct Case {
    std::vector<std::string> args;
    std::string input;
    double deadline;
    std::string error;
    std::string waitingOn;  // start of the statement that blocks
  };
  const std::vector<Case> cases{
      {{"--yes", "demo", "reset", "--password-stdin"},
       kDemoPassword + "\n",
       30,
       "error: reset demo data: lock demo reset: context deadline exceeded\n",
       "SELECT pg_advisory_xact_lock"},
      {{"users", "create", "--name", "Ann", "--email", "ann@example.com", "--active", "--password-stdin"},
       kPassword,
       5,
       "error: create user: context deadline exceeded\n",
       "INSERT INTO users"},
  };
  std::vector<RunResult> results(cases.size());
  std::vector<std::string> pids(cases.size());
  std::vector<double> sinceTransactionStart(cases.size(), -1);
  parallelFor(static_cast<int>(cases.size()), static_cast<int>(cases.size()), [&](int, int i) {
    const auto at = static_cast<std::size_t>(i);
    const Case& c = cases[at];
    Session s(db.dsn());
    std::atomic<bool> ran{false};
    std::thread run([&] {
      results[at] = runVerdanel(c.args, withEnv(toolEnv(db.dsn()), c.input));
      ran = true;
    });
    // The statement runs and waits for the lock. The server knows when the
    // tool's transaction began: just after the store set its deadline (the
    // session itself may begin earlier, while the password is hashed).
    std::string found = waitForRow(s,
                                   "SELECT pid || ' ' || extract(epoch FROM xact_start) FROM pg_stat_activity "
                                   "WHERE datname = current_database() AND application_name = 'verdanel' "
                                   "AND state = 'active' AND wait_event_type = 'Lock' AND query LIKE '" +
                                       c.waitingOn + "%'",
                                   10);
    if (!found.empty()) {
      pids[at] = found.substr(0, found.find(' '));
      const double began = std::stod(found.substr(found.find(' ') + 1));
      // The session ends when the tool has cancelled the statement and
      // closed the connection; by the server's clock, counted from the
      // transaction's start, so without the password hashing that comes
      // before it. Without the cancel it would wait on.
      // Once the tool has ended, its session gets two seconds more to go.
      auto ended = [&] {
        Rows r = s.query("SELECT extract(epoch FROM clock_timestamp()), count(*) FROM pg_stat_activity WHERE pid = " +
                         pids[at]);
        if (r.size() != 1 || r[0][1] != "0") return false;
        sinceTransactionStart[at] = std::stod(r[0][0]) - began;
        return true;
      };
      bool gone = false;
      testing::eventually([&] { return ran || (gone = ended()); }, std::chrono::seconds(120),
                          std::chrono::milliseconds(10));
      if (!gone) testing::eventually(ended, std::chrono::seconds(2), std::chrono::milliseconds(10));
    }
    run.join();
  });

  // With the locks still held, the cancelled statements are gone at once;
  // without the cancel they would wait as long as the locks are held.
  std::string left;
  testing::eventually(
      [&] {
        left.clear();
        for (const auto& row : watcher.query(kOurSessions)) left += row[0] + " " + row[1] + " " + row[3] + "\n";
        return left.empty();
      },
      std::chrono::seconds(1));
  EXPECT_EQ(left, "") << "statements of the tool still on the server";

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(joined(c.args));
    EXPECT_NE(pids[i], "") << "the statement never waited on the lock";
    EXPECT_EQ(results[i].status, 1);
    EXPECT_EQ(results[i].out, "");
    EXPECT_EQ(results[i].err, c.error);
    EXPECT_GE(sinceTransactionStart[i], 0.9 * c.deadline) << "session never ended, or ended early";
    EXPECT_LE(sinceTransactionStart[i], 1.1 * c.deadline);
    std::printf(
        "blocked statement: %-58s deadline %2.0f s: its session ended %.3f s after its transaction began "
        "(%.3f s in all); no statement left on the server\n",
        joined(c.args).c_str(), c.deadline, sinceTransactionStart[i], results[i].seconds);
  }
  ASSERT_EQ(tableHolder.tryExec("ROLLBACK"), "");
  ASSERT_EQ(lockHolder.tryExec("SELECT pg_advisory_unlock_all()"), "");
  const Rows after = snapshot(watcher);
  EXPECT_EQ(after, before) << changedTables(before, after);
}

// A trigger that makes the first irrigation run of a reset wait for a lock
// the test holds: the reset is then blocked after nearly all its writes.
const char* const kBlockIrrigationRuns = R"sql(
  CREATE SCHEMA faults;
  CREATE FUNCTION faults.wait_for_test() RETURNS trigger LANGUAGE plpgsql AS $f$
  BEGIN
    PERFORM pg_advisory_xact_lock(4711);
    RETURN NULL;
  END $f$;
  CREATE TRIGGER faults_wait BEFORE INSERT ON public.irrigation_runs
    FOR EACH STATEMENT EXECUTE FUNCTION faults.wait_for_test();
)sql";

const char* const kOtherData = R"sql(
  INSERT INTO users (name, email, password_hash, activated) VALUES ('Alte Nutzerin', 'alt@example.org', 'x', true);
  INSERT INTO sessions (token, data, expiry) VALUES ('sitzung', '\x00', now() + interval '1 day');
  INSERT INTO gardens (name) VALUES ('Altgarten');
  UPDATE application_settings SET timezone = 'UTC';
)sql";

// Runs the command, waits until its statement (text starting with
// waitingOn) waits for a lock, kills the session from the test, and returns
// the command's result; pid stays empty if the statement never waited.
RunResult terminateWhileWaiting(TestDatabase& db, const std::vector<std::string>& args, const std::string& input,
                                const std::string& waitingOn, std::string& pid) {
  Session s(db.dsn());
  RunResult res;
  std::thread run([&] { res = runVerdanel(args, withEnv(toolEnv(db.dsn()), input)); });
  pid = waitForRow(
      s,
      "SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND application_name = 'verdanel' "
      "AND wait_event_type = 'Lock' AND query LIKE '" +
          waitingOn + "%'",
      20);
  if (!pid.empty()) { EXPECT_EQ(s.scalar("SELECT pg_terminate_backend(" + pid + ")"), "t"); }
  run.join();
  return res;
}

TEST(ConnectionFaults, SessionKilledDuringAResetLeavesTheDatabaseAsItWas) {
  VERDANEL_REQUIRE_DB();
  struct Case {
    std::string what;
    std::string hold;  // run by the test before the reset, in a session it keeps open
    std::string release;
    std::string waitingOn;  // the statement the reset is stuck in
    std::string step;
  };
  const std::vector<Case> cases{
      // The wipe's deletes have run; its settings update waits for the row.
      {"inside the wipe", "BEGIN; SELECT * FROM application_settings FOR UPDATE", "ROLLBACK",
       "UPDATE application_settings", "clear demo data"},
      // Everything up to the irrigation runs has been written.
      {"at the irrigation runs", "SELECT pg_advisory_lock(4711)", "SELECT pg_advisory_unlock(4711)",
       "INSERT INTO irrigation_runs", "create demo irrigation run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDatabase db;
    Session setup(db.dsn());
    ASSERT_EQ(setup.tryExec(kBlockIrrigationRuns), "");
    auto first = runReset(db.dsn());
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(setup.tryExec(kOtherData), "");
    const Rows before = snapshot(setup);

    Session holder(db.dsn());
    ASSERT_EQ(holder.tryExec(c.hold), "");
    std::string pid;
    RunResult res = terminateWhileWaiting(db, {"--yes", "demo", "reset", "--password-stdin"}, kDemoPassword + "\n",
                                          c.waitingOn, pid);
    EXPECT_NE(pid, "") << "the reset never waited in " << c.waitingOn;
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, "");
    EXPECT_EQ(lineCount(res.err), 1) << res.err;
    EXPECT_EQ(res.err.rfind("error: reset demo data: " + c.step + ": ", 0), 0u) << res.err;
    EXPECT_NE(res.err.find("terminating connection due to administrator command"), std::string::npos) << res.err;
    EXPECT_EQ(holder.tryExec(c.release), "");

    const Rows after = snapshot(setup);
    EXPECT_EQ(after, before) << changedTables(before, after);
  }
}

TEST(ConnectionFaults, SessionKilledWhileCreatingAUserLeavesNoAccount) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  Session holder(db.dsn());
  // The account row is inserted; the activation token waits for the table.
  ASSERT_EQ(holder.tryExec("BEGIN; LOCK TABLE tokens IN SHARE MODE"), "");
  std::string pid;
  RunResult res = terminateWhileWaiting(
      db, {"users", "create", "--name", "Ann", "--email", "ann@example.com", "--invite", "--password-stdin"}, kPassword,
      "INSERT INTO tokens", pid);
  EXPECT_NE(pid, "") << "the token insert never waited";
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.out, "");
  EXPECT_EQ(lineCount(res.err), 1) << res.err;
  EXPECT_EQ(res.err.rfind("error: ", 0), 0u) << res.err;
  EXPECT_NE(res.err.find("terminating connection due to administrator command"), std::string::npos) << res.err;
  ASSERT_EQ(holder.tryExec("ROLLBACK"), "");
  Session check(db.dsn());
  EXPECT_EQ(check.scalar("SELECT count(*) FROM users"), "0");
  EXPECT_EQ(check.scalar("SELECT count(*) FROM tokens"), "0");
}

// Each change's commit: the last COMMIT it sends (a statement on its own has
// one too; the reads before a change have theirs). The proxy either cuts the
// connection instead of passing it on, so that the server never gets it and
// the tool cannot know, or passes on a statement the server refuses in its
// place. Either way nothing is kept; a lost commit says the change may have
// been committed (with detailed statuses, its own status), a refused one is
// a plain failure with the server's reason.
TEST(ConnectionFaults, EveryChangeWhoseCommitIsLostOrRefusedSaysSo) {
  VERDANEL_REQUIRE_DB();
  std::vector<DbCommand> changes;
  for (DbCommand& c : databaseCommands()) {
    if (!c.doing.empty()) changes.push_back(std::move(c));
  }
  constexpr int kWorkers = 4;
  std::vector<std::unique_ptr<PgProxy>> proxies;
  for (int w = 0; w < kWorkers; ++w) {
    proxies.push_back(std::make_unique<PgProxy>());
    ASSERT_EQ(proxies.back()->error(), "");
  }
  struct Outcome {
    std::string trace;  // what went wrong before the faults could be made
    int commit = -1;    // the index of the commit among the statements sent
    RunResult lost, lostDetailed, refused;
    bool lostKeptNothing = false, refusedKeptNothing = false;
  };
  std::vector<Outcome> outcomes(changes.size());
  parallelFor(static_cast<int>(changes.size()), kWorkers, [&](int worker, int i) {
    const DbCommand& c = changes[static_cast<std::size_t>(i)];
    Outcome& o = outcomes[static_cast<std::size_t>(i)];
    PgProxy& proxy = *proxies[static_cast<std::size_t>(worker)];
    auto run = [&](const TestDatabase& db, bool detailed = false) {
      auto env = toolEnv(proxy.dsn(db.name()));
      if (detailed) env["VERDANEL_EXIT_CODES"] = "detailed";
      return runVerdanel(c.args, withEnv(env, c.input));
    };
    int& commit = o.commit;
    {
      TestDatabase probeDb;
      if (std::string e = probeDb.tryExec(kCommitFixture); !e.empty()) {
        o.trace = "fixture: " + e;
        return;
      }
      proxy.clear();
      RunResult probe = run(probeDb);
      if (probe.status != 0) {
        o.trace = "the change failed without a fault: " + probe.err;
        return;
      }
      const auto sent = proxy.statements();
      for (std::size_t k = 0; k < sent.size(); ++k) {
        if (sent[k].rfind("COMMIT", 0) == 0) commit = static_cast<int>(k);
      }
      if (commit < 0) {
        o.trace = "no COMMIT sent";
        return;
      }
    }
    TestDatabase db;
    if (std::string e = db.tryExec(kCommitFixture); !e.empty()) {
      o.trace = "fixture: " + e;
      return;
    }
    Session s(db.dsn());
    const Rows before = snapshot(s);
    proxy.clear();
    proxy.cutAt(commit);
    o.lost = run(db);
    o.lostKeptNothing = snapshot(s) == before;
    proxy.clear();
    proxy.cutAt(commit);
    o.lostDetailed = run(db, true);
    proxy.clear();
    proxy.failAt(commit);
    o.refused = run(db);
    o.refusedKeptNothing = snapshot(s) == before;
  });

  for (std::size_t i = 0; i < changes.size(); ++i) {
    const DbCommand& c = changes[i];
    const Outcome& o = outcomes[i];
    SCOPED_TRACE(joined(c.args));
    ASSERT_EQ(o.trace, "");
    EXPECT_EQ(o.lost.status, 1);
    EXPECT_EQ(o.lost.out, "");
    EXPECT_EQ(lineCount(o.lost.err), 1) << o.lost.err;
    EXPECT_EQ(
        o.lost.err.rfind("error: " + c.doing + ": the change may have been committed: server closed the connection", 0),
        0u)
        << o.lost.err;
    EXPECT_TRUE(o.lostKeptNothing) << "the server never got the COMMIT, yet something changed";
    // With detailed statuses a script can tell this outcome from a failure.
    EXPECT_EQ(o.lostDetailed.status, 7) << o.lostDetailed.err;
    EXPECT_EQ(o.lostDetailed.err, o.lost.err);

    EXPECT_EQ(o.refused.status, 1);
    EXPECT_EQ(o.refused.out, "");
    EXPECT_EQ(lineCount(o.refused.err), 1) << o.refused.err;
    // The server's refusal as for any statement it refuses.
    const std::string refusal =
        "ERROR: syntax error at or near \"injected_fault_" + std::to_string(o.commit) + "\" (SQLSTATE 42601)\n";
    EXPECT_EQ(o.refused.err.rfind("error: ", 0), 0u) << o.refused.err;
    EXPECT_TRUE(o.refused.err.ends_with(refusal)) << o.refused.err;
    EXPECT_EQ(o.refused.err.find("may have been committed"), std::string::npos) << o.refused.err;
    EXPECT_TRUE(o.refusedKeptNothing) << "the server refused the COMMIT, yet something changed";
  }
}

// A server that takes the tool's ROLLBACK and never answers it: the
// rollback after a failure, or at the end of a dry run, has a bounded moment
// of its own; then the connection is dropped (which rolls back too) and the
// command ends as it would have, with its own error or its output.
TEST(ConnectionFaults, RollbackThatIsNeverAnsweredEndsWithinItsBound) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  ASSERT_EQ(db.tryExec(kCommitFixture), "");
  Session s(db.dsn());
  const Rows before = snapshot(s);
  struct Case {
    std::string what;
    std::vector<std::string> args;
    int status;
    std::string err;       // the whole of standard error
    std::string outStart;  // the start of standard output
  };
  const std::vector<Case> cases{
      {"a transaction that fails",
       {"users", "delete", "--email", "nobody@example.com"},
       1,
       "error: no user found with email nobody@example.com\n",
       ""},
      {"a statement on its own that fails",
       {"gardens", "add-user", "--garden-id", "1", "--email", "oli@example.com", "--role", "member"},
       1,
       "error: ERROR: duplicate key value violates unique constraint \"garden_members_pkey\" (SQLSTATE 23505)\n",
       ""},
      {"a dry run", {"users", "delete", "--email", "ann@example.com", "--dry-run"}, 0, "", "ID:"},
  };
  // The cases run side by side and touch different accounts: the dry run's
  // locks on ann stay until its connection is dropped.
  std::vector<RunResult> results(cases.size());
  std::vector<bool> swallowed(cases.size());
  parallelFor(static_cast<int>(cases.size()), static_cast<int>(cases.size()), [&](int, int i) {
    const Case& c = cases[static_cast<std::size_t>(i)];
    PgProxy proxy;
    if (!proxy.error().empty()) return;
    proxy.swallowFrom("ROLLBACK");
    auto opts = withEnv(toolEnv(proxy.dsn(db.name())));
    // Long enough for a bound many times the tool's own to show.
    opts.timeoutSeconds = 25;
    results[static_cast<std::size_t>(i)] = runVerdanel(c.args, opts);
    const auto sent = proxy.statements();
    swallowed[static_cast<std::size_t>(i)] = std::find(sent.begin(), sent.end(), "ROLLBACK") != sent.end();
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const RunResult& res = results[i];
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(swallowed[i]) << "the command sent no ROLLBACK";
    EXPECT_EQ(res.status, c.status) << res.err;
    EXPECT_EQ(res.err, c.err);
    EXPECT_EQ(res.out.rfind(c.outStart, 0), 0u) << res.out;
    if (c.outStart.empty()) { EXPECT_EQ(res.out, ""); }
    // The rollback's own bound is 5 seconds; the rest is slack for a busy
    // machine.
    EXPECT_LE(res.seconds, 9.0);
    std::printf("rollback never answered: %s: ended after %.3f s\n", c.what.c_str(), res.seconds);
  }
  EXPECT_EQ(snapshot(s), before);
}

}  // namespace
}  // namespace verdanel::faults

namespace verdanel::faults {
namespace {

// A listing is bounded by the pause since the server's last answer, not by
// its total time. When the server goes silent part-way (the proxy stops
// passing its answers on, the connection stays open), the listing ends five
// seconds after the last answer and prints nothing of what had arrived.
TEST(ConnectionFaults, ListingThatStopsPartWayEndsAPauseAfterTheLastAnswer) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  ASSERT_EQ(db.tryExec("INSERT INTO users (name, email, password_hash) "
                       "SELECT 'Name ' || i, 'user' || i || '@example.org', 'h' FROM generate_series(1, 20000) AS i"),
            "");
  PgProxy proxy;
  ASSERT_EQ(proxy.error(), "");
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "JSON" : "text");
    // Well into the stream of about 1.5 MB.
    proxy.freezeAfter(300000);
    std::vector<std::string> args = {"users", "list"};
    if (json) args.insert(args.begin(), "-json");
    auto res = runVerdanel(args, withEnv(toolEnv(proxy.dsn(db.name()))));
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, "");
    EXPECT_EQ(res.err, "error: list users: context deadline exceeded\n");
    EXPECT_GE(res.seconds, 4.9);
    EXPECT_LE(res.seconds, 7.0);
    std::printf("listing through a server gone silent part-way (%s): ended after %.3f s\n", json ? "JSON" : "text",
                res.seconds);
    proxy.freezeAfter(-1);
  }
  // Through the same proxy, passing everything, the listing is whole.
  auto res = runVerdanel({"users", "list"}, withEnv(toolEnv(proxy.dsn(db.name()))));
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(lineCount(res.out), 20001);
}

}  // namespace
}  // namespace verdanel::faults

namespace verdanel::faults {
namespace {

// The gardens' listings stream as the accounts' does. A stream that breaks
// part-way, for each listing and format, prints nothing and one error line;
// a server gone silent part-way ends it a pause after its last answer, not
// at a deadline over the whole stream.
TEST(ConnectionFaults, ListingsThatFailPartWayPrintNothing) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  ASSERT_EQ(db.tryExec("INSERT INTO users (name, email, password_hash) "
                       "SELECT 'Name ' || i, 'user' || i || '@example.org', 'h' FROM generate_series(1, 20000) AS i"),
            "");
  ASSERT_EQ(db.tryExec("INSERT INTO gardens (id, name) SELECT i, 'Garten ' || i FROM generate_series(1, 30000) AS i"),
            "");
  // Garden 1 has every account; the others one each.
  ASSERT_EQ(db.tryExec("INSERT INTO garden_members (garden_id, user_id, role) "
                       "SELECT 1, id, 'member' FROM users UNION ALL "
                       "SELECT id + 1, id, 'owner' FROM users"),
            "");
  PgProxy proxy;
  ASSERT_EQ(proxy.error(), "");
  const std::map<std::string, std::string> env = toolEnv(proxy.dsn(db.name()));
  struct Case {
    std::vector<std::string> args;
    std::string doing;  // what a deadline error names
    long bytes;         // where the stream breaks, well inside it
  };
  const std::vector<Case> cases = {
      {{"users", "list"}, "list users", 400000},
      {{"-json", "users", "list"}, "list users", 400000},
      {{"gardens", "list"}, "list gardens", 400000},
      {{"-json", "gardens", "list"}, "list gardens", 400000},
      {{"gardens", "members", "--garden-id", "1"}, "list garden members", 600000},
      {{"-json", "gardens", "members", "--garden-id", "1"}, "list garden members", 600000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    // Whole through the proxy.
    auto whole = runVerdanel(c.args, withEnv(env));
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_GT(whole.out.size(), 1000000u);

    proxy.cutAfterBytes(c.bytes);
    auto cut = runVerdanel(c.args, withEnv(env));
    proxy.cutAfterBytes(-1);
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.out, "");
    EXPECT_EQ(cut.err.rfind("error: server closed the connection unexpectedly", 0), 0u) << cut.err;
    EXPECT_EQ(lineCount(cut.err), 1) << cut.err;
  }
  // Silent part-way (the accounts' listing has a test of its own above).
  for (const Case& c : {cases[2], cases[5]}) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    proxy.freezeAfter(c.bytes);
    auto res = runVerdanel(c.args, withEnv(env));
    proxy.freezeAfter(-1);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, "");
    EXPECT_EQ(res.err, "error: " + c.doing + ": context deadline exceeded\n");
    EXPECT_GE(res.seconds, 4.9);
    EXPECT_LE(res.seconds, 7.0);
  }
}

}  // namespace
}  // namespace verdanel::faults
