// The tool against a replicated database: through PgBouncer in its three
// modes, against a hot standby, through a multi-host connection string that
// must find the primary (also with a hung first host and after a failover),
// and with a synchronous standby that never confirms.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "auth/password.hpp"
#include "faults/fault_support.hpp"
#include "store/postgres_store.hpp"
#include "topology/topology.hpp"

namespace verdanel::topology {
namespace {

using faults::lineCount;
using faults::parallelFor;
using faults::Rows;
using faults::Session;
using faults::snapshot;
using faults::toolEnv;
using testing::RunResult;
using testing::runVerdanel;
using testing::withEnv;

const std::string kPassword = "geheimes-passwort-1\n";
const std::string kDemoPassword = faults::kDemoPassword + "\n";
const std::string kUnconfirmed =
    "warning: committed on the primary, but the synchronous standby did not confirm it in time\n";

std::string lineValue(const std::string& out, const std::string& prefix) {
  auto at = out.find(prefix);
  if (at == std::string::npos) return "";
  at += prefix.size();
  return out.substr(at, out.find('\n', at) - at);
}

// The last line of a text that ends with a line break, without it.
std::string lastLine(const std::string& text) {
  if (text.empty() || text.back() != '\n') return text;
  const auto start = text.rfind('\n', text.size() - 2);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     text.size() - 1 - (start == std::string::npos ? 0 : start + 1));
}

std::string joined(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += (s.empty() ? "" : " ") + a;
  return s;
}

RunResult tool(const std::string& dsn, const std::vector<std::string>& args, const std::string& input = "") {
  return runVerdanel(args, withEnv(toolEnv(dsn), input));
}

class Replicated : public ::testing::Test {
 protected:
  void SetUp() override {
    Topology& t = shared();
    if (t.missing()) {
      if (std::getenv("CI") != nullptr) GTEST_FAIL() << t.error();
      GTEST_SKIP() << t.error();
    }
    ASSERT_EQ(t.error(), "");
  }
  void TearDown() override {
    if (HasFailure()) shared().keep();
  }

 public:
  Topology& topo() { return shared(); }
  std::string primary(const std::string& db, const std::string& extra = "") {
    return Topology::dsnAt(topo().primaryPort(), db, extra);
  }
  std::string standby(const std::string& db) { return Topology::dsnAt(topo().standbyPort(), db); }
  std::string bouncer(const std::string& db) { return Topology::dsnAt(topo().bouncerPort(), db); }
  // Both servers in the given order, for writes.
  std::string bothHosts(int first, int second, const std::string& db, const std::string& extra) {
    return "host=127.0.0.1,127.0.0.1 port=" + std::to_string(first) + "," + std::to_string(second) + " dbname=" + db +
           " user=postgres sslmode=disable gssencmode=disable " + extra;
  }
};

struct Step {
  std::vector<std::string> args;
  std::string input;
  std::string shows;  // a line the output must hold
};

// Every command once, in an order where each finds what it needs.
std::vector<Step> everyCommand(const std::string& gardenID) {
  const std::string email = "ann@example.com";
  return {
      {{"db", "ping"}, "", "database: ok"},
      {{"users", "create", "--name", "Ann", "--email", email, "--invite", "--password-stdin"},
       kPassword,
       "Email:   " + email},
      {{"users", "list"}, "", "demo@example.com"},
      {{"-json", "users", "list"}, "", "\"email\": \"" + email + "\","},
      {{"users", "show", "--email", email}, "", "Active:  false"},
      {{"users", "invite", "--email", email}, "", "Activation URL: http://localhost:4040/activate?token="},
      {{"users", "activate", "--email", email}, "", "Active:  true"},
      {{"users", "deactivate", "--email", email}, "", "Active:  false"},
      {{"users", "reset-password", "--email", email, "--password-stdin"}, kPassword, "Email:   " + email},
      {{"users", "set-role", "--email", email, "--role", "application:admin"}, "", "Role:    application:admin"},
      {{"gardens", "add-user", "--garden-id", gardenID, "--email", email, "--role", "member"}, "", "Role: member"},
      {{"users", "list", "--role", "application:admin", "--search", "ann"}, "", email},
      {{"gardens", "list"}, "", "Sonnengarten"},
      {{"gardens", "members", "--garden-id", gardenID}, "", email},
      {{"gardens", "remove-user", "--garden-id", gardenID, "--email", "timo@example.com"}, "", "timo@example.com"},
      {{"--yes", "users", "delete", "--email", "mara@example.com"}, "", "mara@example.com"},
  };
}

TEST_F(Replicated, EveryCommandWorksThroughPgBouncerInTransactionAndSessionMode) {
  ASSERT_EQ(topo().createDatabase("bouncer_tx"), "");
  ASSERT_EQ(topo().createDatabase("bouncer_session"), "");
  // The demo reset first: the other commands work on what it seeds.
  struct Mode {
    std::string name;
    std::string db;
  };
  for (const Mode& m : {Mode{"transaction", "bouncer_tx"}, Mode{"session", "bouncer_session"}}) {
    SCOPED_TRACE(m.name + " mode");
    const std::string dsn = bouncer(m.db);
    RunResult reset = tool(dsn, {"--yes", "demo", "reset", "--password-stdin"}, kDemoPassword);
    ASSERT_EQ(reset.status, 0) << reset.err;
    EXPECT_EQ(reset.err, "");
    EXPECT_NE(reset.out.find("Demo reset complete."), std::string::npos) << reset.out;
    Session check(primary(m.db));
    const std::string garden = check.scalar("SELECT id FROM gardens WHERE name = 'Sonnengarten'");
    for (const Step& s : everyCommand(garden)) {
      SCOPED_TRACE(joined(s.args));
      RunResult r = tool(dsn, s.args, s.input);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_NE(r.out.find(s.shows), std::string::npos) << r.out;
    }
    EXPECT_EQ(check.scalar("SELECT u.application_role || ' ' || m.role FROM users u JOIN garden_members m "
                           "ON m.user_id = u.id WHERE u.email = 'ann@example.com'"),
              "application:admin member");
    EXPECT_EQ(check.scalar("SELECT count(*) FROM garden_members m JOIN users u ON u.id = m.user_id "
                           "WHERE u.email IN ('timo@example.com', 'mara@example.com')"),
              "0");
    EXPECT_EQ(check.scalar("SELECT deleted_at IS NOT NULL FROM users WHERE email = 'mara@example.com'"), "t");
  }
}

TEST_F(Replicated, StatementModePgBouncerRefusesTransactionsClearly) {
  ASSERT_EQ(topo().createDatabase("bouncer_statement"), "");
  // Statement mode cannot hold a transaction: the writes that need one fail
  // with PgBouncer's own error, on one line.
  RunResult r = tool(bouncer("bouncer_statement"),
                     {"users", "create", "--name", "Ann", "--email", "ann@example.com", "--active", "--password-stdin"},
                     kPassword);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(lineCount(r.err), 1) << r.err;
  EXPECT_NE(r.err.find("statement pooling mode"), std::string::npos) << r.err;
}

TEST_F(Replicated, TwentyCommandsAtOnceThroughAPoolOfTwo) {
  ASSERT_EQ(topo().createDatabase("bouncer_crowd"), "");
  const std::string dsn = bouncer("bouncer_crowd");
  std::vector<RunResult> results(20);
  parallelFor(20, 20, [&](int, int i) {
    const std::string n = std::to_string(i);
    results[static_cast<std::size_t>(i)] = i % 2 == 0
                                               ? tool(dsn,
                                                      {"users", "create", "--name", "Crowd " + n, "--email",
                                                       "crowd" + n + "@example.com", "--active", "--password-stdin"},
                                                      kPassword)
                                               : tool(dsn, {"users", "list"});
  });
  int created = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const RunResult& r = results[i];
    SCOPED_TRACE("command " + std::to_string(i));
    // Each succeeds, or says clearly that it waited too long.
    if (r.status == 0) {
      EXPECT_EQ(r.err, "");
      created += i % 2 == 0;
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(lineCount(r.err), 1) << r.err;
      EXPECT_NE(r.err.find(": context deadline exceeded\n"), std::string::npos) << r.err;
    }
    EXPECT_LT(r.seconds, 8.0);
  }
  Session check(primary("bouncer_crowd"));
  EXPECT_EQ(check.scalar("SELECT count(*) FROM users"), std::to_string(created));
  std::printf("20 commands through a pool of 2: %d of 10 accounts created, %zu commands succeeded\n", created,
              static_cast<std::size_t>(
                  std::count_if(results.begin(), results.end(), [](const RunResult& r) { return r.status == 0; })));
}

TEST_F(Replicated, SaturatedPoolSaysWhatTheCommandWaitedFor) {
  ASSERT_EQ(topo().createDatabase("bouncer_full"), "");
  // Two open transactions hold both server connections of the pool.
  Session a(bouncer("bouncer_full"));
  Session b(bouncer("bouncer_full"));
  ASSERT_EQ(a.tryExec("BEGIN; SELECT 1"), "");
  ASSERT_EQ(b.tryExec("BEGIN; SELECT 1"), "");
  RunResult r = tool(bouncer("bouncer_full"), {"users", "show", "--email", "ann@example.com"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: look up user: context deadline exceeded\n");
  EXPECT_GE(r.seconds, 4.9);
  EXPECT_LT(r.seconds, 6.5);
  EXPECT_EQ(a.tryExec("ROLLBACK"), "");
  EXPECT_EQ(b.tryExec("ROLLBACK"), "");
}

TEST_F(Replicated, StandbyServesReadsAndRefusesEveryWrite) {
  ASSERT_EQ(topo().createDatabase("standby_db"), "");
  RunResult reset = tool(primary("standby_db"), {"--yes", "demo", "reset", "--password-stdin"}, kDemoPassword);
  ASSERT_EQ(reset.status, 0) << reset.err;
  RunResult invited = tool(
      primary("standby_db"),
      {"users", "create", "--name", "Ivy", "--email", "ivy@example.com", "--invite", "--password-stdin"}, kPassword);
  ASSERT_EQ(invited.status, 0) << invited.err;
  ASSERT_TRUE(topo().standbyCaughtUp(30));
  Session onPrimary(primary("standby_db"));
  const std::string garden = onPrimary.scalar("SELECT id FROM gardens");
  const Rows before = snapshot(onPrimary);

  const std::string dsn = standby("standby_db");
  const std::string email = "demo@example.com";
  struct Read {
    std::vector<std::string> args;
    std::string shows;
  };
  for (const Read& read : std::vector<Read>{{{"db", "ping"}, "database: ok"},
                                            {{"users", "list"}, "mara@example.com"},
                                            {{"users", "list", "--search", "mara"}, "mara@example.com"},
                                            {{"users", "show", "--email", email}, "Email:   " + email},
                                            {{"gardens", "list"}, "Sonnengarten"},
                                            {{"gardens", "members", "--garden-id", garden}, email}}) {
    SCOPED_TRACE(joined(read.args));
    RunResult r = tool(dsn, read.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(read.shows), std::string::npos) << r.out;
  }

  struct Write {
    std::vector<std::string> args;
    std::string input;
    std::string error;  // the whole line
  };
  const std::string readOnly = "cannot execute %s in a read-only transaction (SQLSTATE 25006)\n";
  auto refused = [&](const std::string& prefix, const std::string& statement) {
    std::string line = readOnly;
    line.replace(line.find("%s"), 2, statement);
    return "error: " + prefix + "ERROR: " + line;
  };
  const std::vector<Write> writes{
      {{"users", "create", "--name", "Ann", "--email", "ann@example.com", "--active", "--password-stdin"},
       kPassword,
       refused("", "INSERT")},
      // The account's row is locked before it is changed.
      {{"users", "activate", "--email", "ivy@example.com"}, "", refused("", "SELECT FOR UPDATE")},
      {{"users", "deactivate", "--email", email}, "", refused("", "SELECT FOR UPDATE")},
      {{"users", "invite", "--email", "ivy@example.com"}, "", refused("", "SELECT FOR UPDATE")},
      {{"users", "reset-password", "--email", email, "--password-stdin"}, kPassword, refused("", "SELECT FOR UPDATE")},
      {{"users", "set-role", "--email", email, "--role", "application:admin"}, "", refused("", "UPDATE")},
      {{"gardens", "add-user", "--garden-id", garden, "--email", "ivy@example.com", "--role", "viewer"},
       "",
       refused("", "INSERT")},
      {{"--yes", "users", "delete", "--email", "ivy@example.com"}, "", refused("", "SELECT FOR UPDATE")},
      {{"gardens", "remove-user", "--garden-id", garden, "--email", "timo@example.com"},
       "",
       refused("", "SELECT FOR UPDATE")},
      {{"--yes", "demo", "reset", "--password-stdin"},
       kDemoPassword,
       refused("reset demo data: clear demo data: ", "DELETE")},
  };
  for (const Write& w : writes) {
    SCOPED_TRACE(joined(w.args));
    RunResult r = tool(dsn, w.args, w.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, w.error);
  }
  const Rows after = snapshot(onPrimary);
  EXPECT_EQ(after, before) << faults::changedTables(before, after);
}

// The database check on a standby: the schema is the primary's, so every
// requirement holds but the one a changing command needs.
TEST_F(Replicated, DatabaseCheckTellsAStandbyFromThePrimary) {
  ASSERT_EQ(topo().createDatabase("check_db"), "");
  ASSERT_TRUE(topo().standbyCaughtUp(30));
  const Context ctx = Context::background();
  for (const bool onStandby : {false, true}) {
    SCOPED_TRACE(onStandby ? "standby" : "primary");
    store::PostgresStore st(onStandby ? standby("check_db") : primary("check_db"));
    auto got = st.checkDatabase(ctx);
    ASSERT_TRUE(got.ok()) << got.error().message();
    std::string failing;
    for (const store::Requirement& r : got->requirements) {
      if (!r.ok) failing += r.key + ": " + r.detail + "\n";
    }
    EXPECT_EQ(failing, onStandby ? "writes: the server is a standby and accepts no writes; every changing command "
                                   "would fail with \"cannot execute ... in a read-only transaction\": connect to "
                                   "the primary, or add target_session_attrs=read-write to the DSN\n"
                                 : "");
  }
}

TEST_F(Replicated, MultiHostStringFindsThePrimaryWhicheverIsListedFirst) {
  ASSERT_EQ(topo().createDatabase("multi_host"), "");
  const int p = topo().primaryPort(), s = topo().standbyPort();
  struct Case {
    std::string what;
    std::string dsn;
  };
  const std::vector<Case> cases{
      {"standby first, read-write", bothHosts(s, p, "multi_host", "target_session_attrs=read-write")},
      {"primary first, read-write", bothHosts(p, s, "multi_host", "target_session_attrs=read-write")},
      {"standby first, primary", bothHosts(s, p, "multi_host", "target_session_attrs=primary")},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::string email = "multi" + std::to_string(i) + "@example.com";
    RunResult r =
        tool(cases[i].dsn, {"users", "create", "--name", "Multi", "--email", email, "--active", "--password-stdin"},
             kPassword);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  Session check(primary("multi_host"));
  EXPECT_EQ(check.scalar("SELECT count(*) FROM users"), std::to_string(cases.size()));

  // Asked for a standby, the same list leads past the primary: writes are
  // refused there.
  for (const std::string attrs : {"standby", "prefer-standby", "read-only"}) {
    SCOPED_TRACE(attrs);
    RunResult r =
        tool(bothHosts(p, s, "multi_host", "target_session_attrs=" + attrs),
             {"users", "create", "--name", "Multi", "--email", "standby@example.com", "--active", "--password-stdin"},
             kPassword);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: ERROR: cannot execute INSERT in a read-only transaction (SQLSTATE 25006)\n");
    std::printf("target_session_attrs=%s, primary listed first: refused by the standby after %.3f s\n", attrs.c_str(),
                r.seconds);
  }
}

TEST_F(Replicated, HungFirstHostIsLeftAfterConnectTimeout) {
  ASSERT_EQ(topo().createDatabase("hung_host"), "");
  const std::string dsn = bothHosts(topo().standbyPort(), topo().primaryPort(), "hung_host",
                                    "target_session_attrs=read-write connect_timeout=2");
  // The standby's postmaster stops answering; the kernel still accepts.
  topo().standby().pause();
  RunResult r = tool(dsn, {"db", "ping"});
  RunResult listed = tool(dsn, {"users", "list"});
  topo().standby().resume();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "database: ok\n");
  EXPECT_GE(r.seconds, 1.9);
  EXPECT_LT(r.seconds, 3.5);
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_LT(listed.seconds, 3.5);
  std::printf("first host hung, connect_timeout=2: answered by the second after %.3f s and %.3f s\n", r.seconds,
              listed.seconds);

  // With every host failing, each is named with its reason.
  const std::string refusing = "1";
  topo().standby().pause();
  RunResult none = tool("host=127.0.0.1,127.0.0.1 port=" + std::to_string(topo().standbyPort()) + "," + refusing +
                            " dbname=hung_host user=postgres sslmode=disable connect_timeout=2",
                        {"db", "ping"});
  topo().standby().resume();
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "error: connection to server at \"127.0.0.1\", port " + std::to_string(topo().standbyPort()) +
                          " failed: timeout expired; connection to server at \"127.0.0.1\", port " + refusing +
                          " failed: Connection refused Is the server running on that host and accepting TCP/IP "
                          "connections?\n");
}

TEST_F(Replicated, CommitTheSynchronousStandbyNeverConfirmsIsReportedWithAWarning) {
  // Each case in a database of its own that waits for the (absent)
  // synchronous standby; all run at once, so the wait is paid once.
  struct Case {
    std::string what;
    std::string db;
    bool viaBouncer;
    std::vector<std::string> args;
    std::string input;
    bool terminate;  // the test ends the waiting session instead of the deadline
    double deadline;
  };
  const std::vector<Case> cases{
      {"create with invitation",
       "sync_create",
       false,
       {"users", "create", "--name", "Ann", "--email", "ann@example.com", "--invite", "--password-stdin"},
       kPassword,
       false,
       5},
      {"create through PgBouncer",
       "sync_bouncer",
       true,
       {"users", "create", "--name", "Ann", "--email", "ann@example.com", "--invite", "--password-stdin"},
       kPassword,
       false,
       5},
      {"set role, one statement",
       "sync_role",
       false,
       {"users", "set-role", "--email", "bea@example.com", "--role", "application:admin"},
       "",
       false,
       5},
      {"session terminated while waiting",
       "sync_term",
       false,
       {"users", "create", "--name", "Ann", "--email", "ann@example.com", "--invite", "--password-stdin"},
       kPassword,
       true,
       5},
      {"demo reset", "sync_reset", false, {"--yes", "demo", "reset", "--password-stdin"}, kDemoPassword, false, 30},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(topo().createDatabase(c.db), "");
    Session setup(primary(c.db));
    ASSERT_EQ(setup.tryExec("INSERT INTO users (name, email, password_hash, activated) "
                            "VALUES ('Bea', 'bea@example.com', 'x', true)"),
              "");
    ASSERT_EQ(setup.tryExec("ALTER DATABASE " + c.db + " SET synchronous_commit = on"), "");
  }
  // `users create` hashes its password before the store's deadline starts,
  // so its time comes on top of the deadline: one hash timed here, under
  // the same load as the runs, stands for it.
  double hashSeconds = 0;
  std::thread hashTimer([&] {
    const auto start = std::chrono::steady_clock::now();
    auth::Password timed;
    EXPECT_FALSE(timed.setPlaintext(kPassword));
    hashSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  });
  std::vector<RunResult> results(cases.size());
  parallelFor(static_cast<int>(cases.size()), static_cast<int>(cases.size()), [&](int, int i) {
    const Case& c = cases[static_cast<std::size_t>(i)];
    const std::string dsn = c.viaBouncer ? bouncer(c.db) : primary(c.db);
    if (!c.terminate) {
      results[static_cast<std::size_t>(i)] = tool(dsn, c.args, c.input);
      return;
    }
    Session watcher(primary("postgres"));
    std::thread run([&] { results[static_cast<std::size_t>(i)] = tool(dsn, c.args, c.input); });
    const std::string pid = faults::waitForRow(
        watcher, "SELECT pid FROM pg_stat_activity WHERE datname = '" + c.db + "' AND wait_event = 'SyncRep'", 4);
    EXPECT_NE(pid, "") << "the commit never waited for the standby";
    if (!pid.empty()) { EXPECT_EQ(watcher.scalar("SELECT pg_terminate_backend(" + pid + ")"), "t"); }
    run.join();
  });
  hashTimer.join();

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const RunResult& r = results[i];
    SCOPED_TRACE(c.what);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kUnconfirmed);
    if (c.terminate) {
      EXPECT_LT(r.seconds, 4.0);
    } else {
      EXPECT_GE(r.seconds, c.deadline - 0.1);
      const double hashed = c.input == kPassword ? hashSeconds : 0;
      EXPECT_LT(r.seconds, c.deadline + 2.0 + hashed);
    }
    // What was committed is there, and what was printed is what was stored.
    Session check(primary(c.db, "options='-c synchronous_commit=local'"));
    const std::string token = lineValue(r.out, "Activation token: ");
    if (c.args[1] == "create") {
      ASSERT_NE(token, "") << r.out;
      EXPECT_EQ(check.scalar("SELECT count(*) FROM tokens t JOIN users u ON u.id = t.user_id "
                             "WHERE u.email = 'ann@example.com' AND t.hash = sha256(convert_to('" +
                             token + "', 'UTF8'))"),
                "1");
    } else if (c.args[1] == "set-role") {
      EXPECT_NE(r.out.find("Role:    application:admin"), std::string::npos) << r.out;
      EXPECT_EQ(check.scalar("SELECT application_role FROM users WHERE email = 'bea@example.com'"),
                "application:admin");
    } else {
      EXPECT_NE(r.out.find("Demo reset complete."), std::string::npos) << r.out;
      EXPECT_EQ(check.scalar("SELECT count(*) FROM gardens WHERE name = 'Sonnengarten'"), "1");
    }
    std::printf("synchronous standby absent: %-34s status %d after %.3f s\n", c.what.c_str(), r.status, r.seconds);
  }
}

// The tool over TLS with verify-full and client certificates: each case one
// `db ping`, its outcome at once and on one line. An encrypted client key is
// opened with the DSN's sslpassword or not at all: nothing ever asks for a
// passphrase.
TEST_F(Replicated, TlsConnectionsSucceedOrFailOnOneLineAtOnce) {
  ASSERT_EQ(topo().enableTls(), "");
  const std::string tls = topo().tlsDir();
  const std::string pass = Topology::kTlsKeyPassphrase;
  auto dsn = [&](const std::string& settings) {
    return "hostaddr=127.0.0.1 port=" + std::to_string(topo().primaryPort()) +
           " dbname=tls_db user=postgres sslmode=verify-full sslrootcert=" + tls + "/ca.crt " + settings;
  };
  const std::string client = "host=localhost sslcert=" + tls + "/client.crt sslkey=" + tls + "/client.key";
  struct Case {
    std::string what;
    std::string dsn;
    std::string failure;  // what the one error line holds; "" for success
  };
  const std::vector<Case> cases{
      {"verify-full, right host, client certificate", dsn(client), ""},
      {"verify-full, the address as the host",
       dsn("host=127.0.0.1 sslcert=" + tls + "/client.crt sslkey=" + tls + "/client.key"), ""},
      {"verify-full, wrong host",
       dsn("host=wrong.example sslcert=" + tls + "/client.crt sslkey=" + tls + "/client.key"),
       "does not match host name \"wrong.example\""},
      {"verify-full, wrong CA", dsn(client + " sslrootcert=" + tls + "/other-ca.crt"), "certificate verify failed"},
      {"require, server without TLS",
       "host=127.0.0.1 port=" + std::to_string(topo().standbyPort()) + " dbname=postgres user=postgres sslmode=require",
       "server does not support SSL, but SSL was required"},
      {"no client certificate", dsn("host=localhost sslcert=" + tls + "/absent.crt sslkey=" + tls + "/absent.key"),
       "connection requires a valid client certificate"},
      {"client certificate of another user",
       dsn("host=localhost sslcert=" + tls + "/mallory.crt sslkey=" + tls + "/mallory.key"),
       "certificate authentication failed for user \"postgres\""},
      {"key file readable by all",
       dsn("host=localhost sslcert=" + tls + "/client.crt sslkey=" + tls + "/client-loose.key"),
       "has group or world access"},
      {"encrypted key, right passphrase",
       dsn("host=localhost sslcert=" + tls + "/client.crt sslkey=" + tls + "/client-enc.key sslpassword=" + pass), ""},
      {"encrypted key, wrong passphrase",
       dsn("host=localhost sslcert=" + tls + "/client.crt sslkey=" + tls + "/client-enc.key sslpassword=falsch-7"),
       "could not load private key file"},
      {"encrypted key, no passphrase",
       dsn("host=localhost sslcert=" + tls + "/client.crt sslkey=" + tls + "/client-enc.key"),
       "failed: the client key is encrypted; give sslpassword in the DSN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = tool(c.dsn, {"db", "ping"});
    if (c.failure.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "database: ok\n");
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
      EXPECT_EQ(lineCount(r.err), 1) << r.err;
      EXPECT_NE(r.err.find(c.failure), std::string::npos) << r.err;
    }
    // The passphrase never shows, and nothing waited for one.
    EXPECT_EQ(r.err.find(pass), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("falsch-7"), std::string::npos) << r.err;
    EXPECT_LT(r.seconds, 3.0);
    std::printf("TLS: %-46s status %d after %.3f s: %s", c.what.c_str(), r.status, r.seconds,
                r.err.empty() ? "\n" : r.err.c_str());
  }
}

// A deferred constraint trigger on the accounts that sleeps: the commit of a
// transaction that wrote one (an explicit COMMIT, or a statement on its own)
// is then outstanding for as long as the test likes, before anything of it
// is committed.
const char* const kSlowCommit = R"sql(
  CREATE FUNCTION slow_commit() RETURNS trigger LANGUAGE plpgsql AS $f$
  BEGIN
    PERFORM pg_sleep(60);
    RETURN NULL;
  END $f$;
  CREATE CONSTRAINT TRIGGER slow_commit AFTER INSERT OR UPDATE ON users
    DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION slow_commit();
)sql";

// A commit under way while the server goes away, in a database of its own.
struct InterruptedCommit {
  std::string what;
  std::string db;
  bool viaBouncer;
  bool slowTrigger;  // else the database waits for the (absent) synchronous standby
  std::vector<std::string> args;
  std::string input;
  std::string doing;
  std::string check;      // a query on the server after its recovery
  std::string committed;  // its value when the change was committed
};

const std::string kBea =
    "INSERT INTO users (name, email, password_hash, activated) VALUES ('Bea', 'bea@example.com', 'x', true)";
const std::vector<std::string> kSetRole{"users",           "set-role", "--email",
                                        "bea@example.com", "--role",   "application:admin"};
const char* const kBeasRole = "SELECT application_role FROM users WHERE email = 'bea@example.com'";

// Prepares each case's database, starts each command and waits until its
// commit is outstanding (in the trigger's sleep, or waiting for the
// standby); then `fault` is given the server pids of the waiting sessions.
// Returns each command's result.
std::vector<RunResult> interruptCommits(Replicated& t, const std::vector<InterruptedCommit>& cases,
                                        const std::function<void(const std::vector<std::string>& pids)>& fault) {
  for (const InterruptedCommit& c : cases) {
    EXPECT_EQ(t.topo().createDatabase(c.db), "");
    Session setup(t.primary(c.db));
    EXPECT_EQ(setup.tryExec(kBea), "");
    EXPECT_EQ(setup.tryExec(c.slowTrigger ? kSlowCommit : "ALTER DATABASE " + c.db + " SET synchronous_commit = on"),
              "");
  }
  std::vector<RunResult> results(cases.size());
  std::vector<std::thread> runs;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    runs.emplace_back([&, i] {
      const InterruptedCommit& c = cases[i];
      results[i] = tool(c.viaBouncer ? t.bouncer(c.db) : t.primary(c.db), c.args, c.input);
    });
  }
  std::vector<std::string> pids;
  {
    Session watcher(t.primary("postgres"));
    for (const InterruptedCommit& c : cases) {
      const std::string pid =
          faults::waitForRow(watcher,
                             "SELECT pid FROM pg_stat_activity WHERE datname = '" + c.db + "' AND wait_event = '" +
                                 (c.slowTrigger ? "PgSleep" : "SyncRep") + "'",
                             4);
      EXPECT_NE(pid, "") << c.what << ": the commit never became outstanding";
      pids.push_back(pid);
    }
  }
  fault(pids);
  for (auto& r : runs) r.join();
  return results;
}

// Each command's outcome is unknown to it: its error says the change may
// have been committed, with nothing on standard output; what the server
// holds after its recovery is what the case expects.
void expectUnknownOutcomes(Replicated& t, const std::vector<InterruptedCommit>& cases,
                           const std::vector<RunResult>& results) {
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const InterruptedCommit& c = cases[i];
    const RunResult& r = results[i];
    SCOPED_TRACE(c.what);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The error is the last line; before it only the server's own notices
    // (its word that it is shutting down), never that the change was made.
    const std::string last = lastLine(r.err);
    EXPECT_EQ(last.rfind("error: " + c.doing + ": the change may have been committed: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("warning: committed"), std::string::npos) << r.err;
    const std::string before = r.err.substr(0, r.err.size() - last.size() - 1);
    for (std::size_t at = 0; at < before.size(); at = before.find('\n', at) + 1) {
      EXPECT_EQ(before.compare(at, 18, "warning: WARNING: "), 0) << r.err;
    }
    Session check(t.primary(c.db, "options='-c synchronous_commit=local'"));
    EXPECT_EQ(check.scalar(c.check), c.committed);
    std::printf("commit interrupted: %-42s status %d: %s", c.what.c_str(), r.status, r.err.c_str());
  }
}

TEST_F(Replicated, CommitCutShortByAnImmediateShutdownMayHaveBeenCommitted) {
  // The sessions end with the shutdown's own warning (57P01, without the
  // synchronous standby's word that the commit was done locally). Those in
  // the trigger had committed nothing; the one waiting for its standby had.
  const std::vector<InterruptedCommit> cases{
      {"create with invitation, in COMMIT",
       "cut_create",
       false,
       true,
       {"users", "create", "--name", "Ann", "--email", "ann@example.com", "--invite", "--password-stdin"},
       kPassword,
       "create user",
       "SELECT count(*) FROM users WHERE email = 'ann@example.com'",
       "0"},
      {"set role, one statement", "cut_role", false, true, kSetRole, "", "set user role", kBeasRole,
       "application:user"},
      {"set role through PgBouncer", "cut_role_bouncer", true, true, kSetRole, "", "set user role", kBeasRole,
       "application:user"},
      {"set role waiting for the standby", "cut_role_sync", false, false, kSetRole, "", "set user role", kBeasRole,
       "application:admin"},
  };
  auto results = interruptCommits(*this, cases, [&](const std::vector<std::string>&) {
    EXPECT_EQ(topo().stopPrimaryImmediately(), "");
    ASSERT_EQ(topo().restartPrimary(), "");
  });
  expectUnknownOutcomes(*this, cases, results);
}

TEST_F(Replicated, BackendCrashWhileWaitingForTheStandbyMayHaveBeenCommitted) {
  // The backend of the first dies (SIGKILL): PgBouncer tells its client
  // that the server connection crashed; the server then ends every other
  // session to restart, the second among them. Both had committed locally.
  const std::vector<InterruptedCommit> cases{
      {"set role through PgBouncer, its backend killed", "crash_role_bouncer", true, false, kSetRole, "",
       "set user role", kBeasRole, "application:admin"},
      {"set role, ended by the crash of another", "crash_role", false, false, kSetRole, "", "set user role", kBeasRole,
       "application:admin"},
  };
  auto results = interruptCommits(*this, cases, [&](const std::vector<std::string>& pids) {
    ASSERT_NE(pids[0], "");
    ASSERT_EQ(kill(std::stoi(pids[0]), SIGKILL), 0);
    ASSERT_TRUE(topo().primaryAnswers(30)) << topo().logTail("primary");
  });
  ASSERT_TRUE(topo().primaryAnswers(30));
  expectUnknownOutcomes(*this, cases, results);
}

// Last: it leaves the standby as the only, promoted, server.
//
// Writers add accounts to a garden one after another through a string that
// names both servers, while the primary is stopped at once (no checkpoint,
// every session ended) and the standby, synchronous for this database, is
// promoted. Every outcome is then checked against the survivor: a success
// whose membership is missing was lost, a plain failure whose membership is
// there was misreported; "may have been committed" is an honest unknown
// either way. Before and after the failover the same string creates an
// account.
TEST_F(Replicated, FailoverUnderWritersLosesAndMisreportsNothing) {
  ASSERT_EQ(topo().createDatabase("failover_db"), "");
  // The real standby confirms this database's commits from now on; the
  // tests that needed one that never confirms have run.
  ASSERT_EQ(topo().makeStandbySynchronous(), "");
  Session setup(primary("postgres"));
  ASSERT_EQ(setup.tryExec("ALTER DATABASE failover_db SET synchronous_commit = on"), "");
  const std::string dsn =
      bothHosts(topo().primaryPort(), topo().standbyPort(), "failover_db", "target_session_attrs=read-write");
  auto create = [&](const std::string& email) {
    return tool(dsn, {"users", "create", "--name", "Fay", "--email", email, "--active", "--password-stdin"}, kPassword);
  };
  RunResult before = create("before@example.com");
  ASSERT_EQ(before.status, 0) << before.err;
  EXPECT_EQ(before.err, "");
  ASSERT_TRUE(topo().standbyCaughtUp(30));

  struct Write {
    std::string email;
    RunResult res;
    bool afterFailover = false;
  };
  constexpr int kWriters = 4;
  constexpr int kMaxPerWriter = 200;  // the bound
  auto member = [](int w, int k) { return "w" + std::to_string(w) + "-" + std::to_string(k) + "@example.com"; };
  ASSERT_EQ(Session(primary("failover_db"))
                .tryExec("INSERT INTO gardens (name) VALUES ('Beet'); "
                         "INSERT INTO users (name, email, password_hash, activated) "
                         "SELECT 'W', 'w' || w || '-' || k || '@example.com', 'h', true "
                         "FROM generate_series(0, " +
                         std::to_string(kWriters - 1) + ") w, generate_series(0, " + std::to_string(kMaxPerWriter - 1) +
                         ") k"),
            "");
  const std::string garden = Session(primary("failover_db")).scalar("SELECT id FROM gardens");
  ASSERT_TRUE(topo().standbyCaughtUp(30));
  std::vector<std::vector<Write>> writes(kWriters);
  std::atomic<int> succeeded{0};
  std::atomic<bool> failedOver{false};
  std::atomic<int> succeededAfter{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int k = 0; k < kMaxPerWriter && !stop; ++k) {
        Write one;
        one.email = member(w, k);
        one.afterFailover = failedOver;
        one.res = tool(dsn, {"gardens", "add-user", "--garden-id", garden, "--email", one.email, "--role", "member"});
        if (one.res.status == 0) {
          ++succeeded;
          if (one.afterFailover) ++succeededAfter;
        }
        writes[static_cast<std::size_t>(w)].push_back(std::move(one));
      }
    });
  }
  auto waitFor = [&](const std::function<bool()>& done) {
    return testing::eventually(done, std::chrono::seconds(30), std::chrono::milliseconds(10));
  };
  // A few writes land before the primary goes, a few after the promotion.
  const bool wroteBefore = waitFor([&] { return succeeded >= kWriters; });
  const std::string stopped = topo().stopPrimaryImmediately();
  const std::string promoted = stopped.empty() ? topo().failOver() : "";
  failedOver = true;
  const bool wroteAfter = waitFor([&] { return succeededAfter >= kWriters; });
  stop = true;
  for (auto& t : writers) t.join();
  ASSERT_TRUE(wroteBefore) << "no write succeeded before the failover";
  ASSERT_EQ(stopped, "");
  ASSERT_EQ(promoted, "");
  EXPECT_TRUE(wroteAfter) << "no write succeeded on the promoted standby";

  RunResult after = create("after@example.com");
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.err, "");

  Session survivor(standby("failover_db"));
  EXPECT_EQ(survivor.scalar("SELECT count(*) FROM users WHERE email IN ('before@example.com', 'after@example.com')"),
            "2");
  std::set<std::string> present;  // the members on the survivor
  for (const auto& row : survivor.query("SELECT u.email FROM garden_members m JOIN users u ON u.id = m.user_id")) {
    present.insert(row[0]);
  }
  int total = 0, ok = 0, refused = 0, unknown = 0, lost = 0, misreported = 0;
  std::set<std::string> accounted;
  for (const auto& list : writes) {
    for (const Write& one : list) {
      SCOPED_TRACE(one.email + ": status " + std::to_string(one.res.status) + ": " + one.res.err);
      ++total;
      accounted.insert(one.email);
      const bool there = present.count(one.email) != 0;
      if (one.res.status == 0) {
        ++ok;
        if (!there) ++lost;
        EXPECT_TRUE(there) << "reported as added, missing on the survivor";
        EXPECT_EQ(lineValue(one.res.out, "User: "), one.email);
        // The standby answers at once: a success has no word of doubt. A
        // warning that it did not confirm would be an interruption taken
        // for a commit.
        EXPECT_EQ(one.res.err, "");
      } else if (one.res.err.find("the change may have been committed") != std::string::npos) {
        ++unknown;
        EXPECT_EQ(one.res.status, 1);
        EXPECT_EQ(one.res.out, "");
      } else {
        ++refused;
        if (there) ++misreported;
        EXPECT_EQ(one.res.status, 1);
        EXPECT_FALSE(there) << "reported as failed, present on the survivor";
        EXPECT_EQ(one.res.out, "");
        EXPECT_EQ(lastLine(one.res.err).rfind("error: ", 0), 0u);
      }
    }
  }
  // Nothing on the survivor that no writer asked for.
  for (const std::string& email : present) EXPECT_EQ(accounted.count(email), 1u) << email;
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(misreported, 0);
  std::printf("failover under %d writers: %d writes: %d done, %d refused, %d unknown; lost %d, misreported %d\n",
              kWriters, total, ok, refused, unknown, lost, misreported);
}

}  // namespace
}  // namespace verdanel::topology
