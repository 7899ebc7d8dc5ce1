// An import that meets a fault: its server gone in the middle of the
// transaction (the session terminated, the connection cut before a
// statement or before the COMMIT), or the operator's Ctrl-C or a SIGTERM
// while the passwords are being hashed. Each ends with one error line and
// nothing imported (or, for a lost COMMIT, says the outcome is not known),
// and an interrupt stops the workers at once and leaves the terminal as it
// was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "faults/fault_support.hpp"
#include "faults/pg_proxy.hpp"
#include "support/terminal_run.hpp"

namespace verdanel::faults {
namespace {

// name,email rows for n accounts.
std::string rows(int n) {
  std::string csv = "name,email\n";
  for (int i = 1; i <= n; ++i) csv += "Konto " + std::to_string(i) + ",konto" + std::to_string(i) + "@example.org\n";
  return csv;
}

const std::vector<std::string> kImport = {"users", "import", "--file", "-", "--invite"};

TEST(ImportFaults, TheServerGoneMidImportLeavesNothingImported) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  Session check(db.dsn());
  const std::string input = rows(3);
  auto nothingImported = [&] {
    EXPECT_EQ(check.scalar("SELECT count(*) FROM users"), "0");
    EXPECT_EQ(check.scalar("SELECT count(*) FROM tokens"), "0");
  };

  {
    SCOPED_TRACE("the session terminated while its token insert waits");
    // The accounts are inserted; their activation tokens wait for the table.
    Session holder(db.dsn());
    ASSERT_EQ(holder.tryExec("BEGIN; LOCK TABLE tokens IN SHARE MODE"), "");
    RunResult res;
    std::thread run([&] {
      res = runVerdanel(kImport, withEnv(toolEnv(db.dsn(), {{"VERDANEL_IMPORT_WORKERS", "2"}}), input));
    });
    const std::string pid = waitForRow(
        check,
        "SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND application_name = 'verdanel' "
        "AND wait_event_type = 'Lock' AND query LIKE 'INSERT INTO tokens%'",
        60);
    EXPECT_NE(pid, "") << "the token insert never waited";
    if (!pid.empty()) { EXPECT_EQ(check.scalar("SELECT pg_terminate_backend(" + pid + ")"), "t"); }
    run.join();
    ASSERT_EQ(holder.tryExec("ROLLBACK"), "");
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, "");
    EXPECT_EQ(lineCount(res.err), 1) << res.err;
    EXPECT_EQ(res.err.rfind("error: ", 0), 0u) << res.err;
    EXPECT_NE(res.err.find("terminating connection due to administrator command"), std::string::npos) << res.err;
    nothingImported();
  }

  // The connection closed instead of passing a statement on, as a server
  // that was killed closes it.
  PgProxy proxy;
  ASSERT_EQ(proxy.error(), "");
  auto viaProxy = [&] {
    return runVerdanel(kImport, withEnv(toolEnv(proxy.dsn(db.name()), {{"VERDANEL_IMPORT_WORKERS", "2"}}), input));
  };
  proxy.clear();
  RunResult probe = viaProxy();
  ASSERT_EQ(probe.status, 0) << probe.err;
  const auto sent = proxy.statements();
  ASSERT_EQ(check.tryExec("DELETE FROM users"), "");
  struct Case {
    const char* what;
    std::string statement;  // the start of the statement the cut replaces
    std::string err;        // the start of the error line
  };
  const Case cases[] = {
      {"before the accounts' insert", "INSERT INTO users", "error: lines 2 to 4: "},
      {"before the token insert", "INSERT INTO tokens", "error: lines 2 to 4: "},
      {"before the COMMIT", "COMMIT", "error: import users: the change may have been committed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The last such statement: the checks before the import have their own
    // transactions and COMMITs.
    const auto at =
        std::find_if(sent.rbegin(), sent.rend(), [&](const std::string& s) { return s.rfind(c.statement, 0) == 0; });
    ASSERT_NE(at, sent.rend());
    proxy.clear();
    proxy.cutAt(static_cast<int>(sent.rend() - at) - 1);
    RunResult res = viaProxy();
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, "");
    EXPECT_EQ(lineCount(res.err), 1) << res.err;
    EXPECT_EQ(res.err.rfind(c.err, 0), 0u) << res.err;
    EXPECT_NE(res.err.find("server closed the connection"), std::string::npos) << res.err;
    // The server never got the statement, so nothing was committed, even
    // where the tool cannot know that.
    nothingImported();
  }
}

// The number of threads of a running process.
int threadsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return 0;
}

// A settings file that sets the hashing threads (mode 0600, as the tool
// requires of its settings file).
std::string settingsWithWorkers(const std::string& dir, int workers) {
  const std::string path = dir + "/verdanel.env";
  std::ofstream(path) << "VERDANEL_IMPORT_WORKERS=" << workers << "\n";
  ::chmod(path.c_str(), 0600);
  return path;
}

class ImportInterrupt : public ::testing::Test {
 protected:
  void SetUp() override {
    VERDANEL_REQUIRE_DB();
    db_ = std::make_unique<TestDatabase>();
    std::string tmpl = "/tmp/verdanel-interrupt-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // Hashing all of them would take a minute on two threads; an interrupt
    // ends it at once.
    file_ = dir_ + "/rows.csv";
    std::ofstream(file_) << rows(400);
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  void expectNothingWritten() {
    Session s(db_->dsn());
    EXPECT_EQ(s.scalar("SELECT count(*) FROM users"), "0");
    EXPECT_EQ(s.scalar("SELECT count(*) FROM tokens"), "0");
  }
  std::unique_ptr<TestDatabase> db_;
  std::string dir_, file_;
};

// SIGTERM (a service manager, a timeout) while the workers hash: they stop,
// nothing is written. The settings file sets how many workers there are.
TEST_F(ImportInterrupt, SigtermWhileHashingStopsTheWorkersAndWritesNothing) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const int workers = static_cast<int>(std::min(2u, cores));
  auto child = startTool({"users", "import", "--file", file_, "--active"},
                         toolEnv(db_->dsn(), {{"VERDANEL_CONFIG", settingsWithWorkers(dir_, 2)}}), "");
  // The main thread and the workers: the pool is hashing.
  int threads = 0;
  const bool hashing =
      testing::eventually([&] { return (threads = threadsOf(child->pid())) >= workers + 1; }, std::chrono::seconds(30));
  ASSERT_TRUE(hashing) << "the workers never started (" << threads << " threads)";
  // As many workers as the file says (a sanitizer may add a thread of its own).
  EXPECT_LE(threads, workers + 2);
  const auto signalled = Clock::now();
  ASSERT_EQ(::kill(child->pid(), SIGTERM), 0);
  RunResult res = child->wait(60);
  const double seconds = std::chrono::duration<double>(Clock::now() - signalled).count();
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.out, "");
  EXPECT_EQ(res.err, "error: interrupted; nothing was imported\n");
  // The hash in hand is finished, the queue dropped.
  EXPECT_LT(seconds, 15) << "the workers went on hashing";
  expectNothingWritten();
}

// Ctrl-C at the terminal while the progress line shows: the line is erased,
// the terminal's settings are as they were, the error line follows.
TEST_F(ImportInterrupt, CtrlCAtTheTerminalWhileHashing) {
  testing::TerminalRun term({"users", "import", "--file", file_, "--active"},
                            toolEnv(db_->dsn(), {{"VERDANEL_IMPORT_WORKERS", "2"}}));
  termios before{};
  ASSERT_TRUE(term.settings(before));
  ASSERT_TRUE(term.waitFor("hashing passwords: ", 30)) << term.screen();
  term.type("\x03");
  const auto signalled = Clock::now();
  termios after{};
  ASSERT_TRUE(term.waitFor("nothing was imported", 30)) << term.screen();
  ASSERT_TRUE(term.settings(after));
  EXPECT_EQ(term.wait(30), 1) << term.screen();
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - signalled).count(), 15) << "the workers went on hashing";
  const std::string& screen = term.screen();
  // The progress line is erased before the error line is written.
  const std::string tail = "\r\x1b[Kerror: interrupted; nothing was imported\r\n";
  ASSERT_GE(screen.size(), tail.size());
  EXPECT_EQ(screen.substr(screen.size() - tail.size()), tail) << screen;
  EXPECT_EQ(before.c_lflag, after.c_lflag);
  EXPECT_EQ(before.c_iflag, after.c_iflag);
  EXPECT_EQ(before.c_oflag, after.c_oflag);
  expectNothingWritten();
}

// A signal while the import's transaction is open, before its COMMIT is
// sent: the statement in flight is let finish (the test holds the lock it
// waits on until the signal is there), then everything is rolled back,
// whichever statement the import was at.
TEST(ImportFaults, ASignalBeforeTheCommitRollsTheImportBack) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  Session check(db.dsn());
  struct Case {
    const char* what;
    int signal;
    const char* mode;
    const char* lock;     // what the test holds while the import waits
    const char* waiting;  // the start of the statement that waits
  };
  const Case cases[] = {
      {"SIGTERM while the accounts' insert waits", SIGTERM, "--active", "LOCK TABLE users IN SHARE MODE",
       "INSERT INTO users"},
      // The accounts of the batch are in by then; they go too.
      {"SIGINT while the token insert waits", SIGINT, "--invite", "LOCK TABLE tokens IN SHARE MODE",
       "INSERT INTO tokens"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session holder(db.dsn());
    ASSERT_EQ(holder.tryExec(std::string("BEGIN; ") + c.lock), "");
    auto child = startTool({"users", "import", "--file", "-", c.mode},
                           toolEnv(db.dsn(), {{"VERDANEL_IMPORT_WORKERS", "2"}}), rows(3));
    const std::string pid = waitForRow(check,
                                       "SELECT pid FROM pg_stat_activity WHERE datname = current_database() "
                                       "AND application_name = 'verdanel' AND wait_event_type = 'Lock' "
                                       "AND query LIKE '" +
                                           std::string(c.waiting) + "%'",
                                       60);
    EXPECT_NE(pid, "") << "the import never waited";
    ASSERT_EQ(::kill(child->pid(), c.signal), 0);
    // The signal is there before the statement can finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(holder.tryExec("ROLLBACK"), "");
    RunResult res = child->wait(60);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, "");
    EXPECT_EQ(res.err, "error: interrupted; nothing was imported\n");
    EXPECT_EQ(check.scalar("SELECT count(*) FROM users"), "0");
    EXPECT_EQ(check.scalar("SELECT count(*) FROM tokens"), "0");
  }
}

// A signal once the COMMIT is on its way cannot undo it: the commit's
// outcome stands and is listed, and the run ends saying it was interrupted
// after the import was committed. The COMMIT is held up by a deferred
// trigger that waits for a lock the test holds.
TEST(ImportFaults, ASignalAfterTheCommitWasSentReportsTheImport) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  Session check(db.dsn());
  ASSERT_EQ(check.tryExec("CREATE FUNCTION wait_for_test() RETURNS trigger LANGUAGE plpgsql AS "
                          "$$ BEGIN PERFORM pg_advisory_xact_lock(4711); RETURN NULL; END $$; "
                          "CREATE CONSTRAINT TRIGGER slow_commit AFTER INSERT ON users "
                          "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION wait_for_test()"),
            "");
  Session holder(db.dsn());
  ASSERT_EQ(holder.scalar("SELECT pg_advisory_lock(4711)"), "");
  auto child = startTool({"users", "import", "--file", "-", "--active"},
                         toolEnv(db.dsn(), {{"VERDANEL_IMPORT_WORKERS", "2"}}), rows(2));
  const std::string pid = waitForRow(check,
                                     "SELECT pid FROM pg_stat_activity WHERE datname = current_database() "
                                     "AND application_name = 'verdanel' AND wait_event_type = 'Lock' "
                                     "AND query = 'COMMIT'",
                                     60);
  EXPECT_NE(pid, "") << "the COMMIT never waited";
  ASSERT_EQ(::kill(child->pid(), SIGTERM), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(holder.scalar("SELECT pg_advisory_unlock(4711)"), "t");
  RunResult res = child->wait(60);
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.err, "error: interrupted by SIGTERM after the import was committed\n");
  EXPECT_EQ(check.scalar("SELECT count(*) FROM users"), "2");
  // Both accounts are listed with their passwords, and the summary says so.
  std::istringstream lines(res.out);
  std::vector<std::string> got;
  for (std::string l; std::getline(lines, l);) got.push_back(l);
  ASSERT_EQ(got.size(), 4u) << res.out;
  EXPECT_EQ(got[0].rfind("LINE", 0), 0u) << res.out;
  for (int i : {1, 2}) {
    EXPECT_NE(got[i].find("konto" + std::to_string(i) + "@example.org"), std::string::npos) << res.out;
    EXPECT_NE(got[i].find(" created "), std::string::npos) << res.out;
  }
  EXPECT_EQ(got[3], "Created: 2, skipped: 0");
}

}  // namespace
}  // namespace verdanel::faults
