// The process entry, driven through the built binary: usage and help,
// version, configuration errors, db ping, unknown commands.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "cli/commands/table.hpp"
#include "support/run_binary.hpp"
#include "support/test_db.hpp"

namespace verdanel::testing {
namespace {

// The usage text itself is checked against its expected bytes with the
// command table; here the binary must print it.
const std::string kUsageHead = cli::usageText(cli::commandTable()) + "\n";

std::string listing(const std::string& env, const std::string& web) {
  return "  -dsn string\n"
         "    \tPostgreSQL DSN (default: VERDANEL_DB_DSN)\n"
         "  -env string\n"
         "    \tenvironment name (default \"" +
         env +
         "\")\n"
         "  -json\n"
         "    \twrite JSON output\n"
         "  -web-base-url string\n"
         "    \tpublic web base URL (default \"" +
         web +
         "\")\n"
         "  -yes\n"
         "    \tskip production confirmation\n";
}

const std::string kDefaultUsage = kUsageHead + listing("development", "http://localhost:4040");

TEST(Entry, UsageForHelpWords) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"help"},
      {"-h"},
      {"--help"},
      {"-help"},
      {"--h"},
      {"users", "create", "--email", "a", "-h"},  // caught before the store is opened
      {"version", "--help"},
      {"frobnicate", "-h"},
      {"--json", "help", "extra"},
  };
  for (const auto& words : cases) {
    SCOPED_TRACE(::testing::PrintToString(words));
    // A DSN that could never connect proves the store is not used.
    RunResult r = runVerdanel(words, withEnv({{"VERDANEL_DB_DSN", "host=/nonexistent"}}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kDefaultUsage);
  }
}

TEST(Entry, ListingShowsEnvironmentDefaultsButNeverTheDSN) {
  RunResult r = runVerdanel({"help"}, withEnv({{"VERDANEL_DB_DSN", "host=secret password=hunter2"},
                                               {"VERDANEL_ENV", "  staging\t"},
                                               {"VERDANEL_WEB_BASE_URL", "https://garten.example"}}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kUsageHead + listing("staging", "https://garten.example"));
  // The listing shows the starting values, not what the command line set.
  r = runVerdanel({"-env", " production ", "help"});
  EXPECT_EQ(r.err, kDefaultUsage);
}

TEST(Entry, Version) {
  RunResult text = runVerdanel({"version", "extra", "words"});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out.rfind("Version: ", 0), 0u);
  EXPECT_EQ(text.out.back(), '\n');
  std::string version = text.out.substr(9, text.out.size() - 10);
  EXPECT_EQ(runVerdanel({"version", "--json"}).out, text.out);  // --json after the word is no global option
  RunResult json = runVerdanel({"--json", "version"});
  EXPECT_EQ(json.out, "{\n  \"version\": \"" + version + "\"\n}\n");
  EXPECT_EQ(json.err, "");
}

TEST(Entry, GlobalOptionErrors) {
  RunResult r = runVerdanel({"-nosuch", "version"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "flag provided but not defined: -nosuch\n" + kDefaultUsage +
                       "error: flag provided but not defined: -nosuch\n");
  r = runVerdanel({"-json=maybe", "version"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(r.err.rfind("error: ")), "error: invalid boolean value \"maybe\" for -json: parse error\n");
  r = runVerdanel({"-dsn"});
  EXPECT_EQ(r.err.substr(r.err.rfind("error: ")), "error: flag needs an argument: -dsn\n");
}

TEST(Entry, EnvironmentErrors) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{{"VERDANEL_SMTP_PORT", "abc"}},
       "error: VERDANEL_SMTP_PORT must be an integer: parsing \"abc\": invalid syntax\n"},
      {{{"VERDANEL_SMTP_PORT", "99999999999999999999"}},
       "error: VERDANEL_SMTP_PORT must be an integer: parsing \"99999999999999999999\": value out of range\n"},
      // The port is read first: only its error is reported.
      {{{"VERDANEL_SMTP_PORT", "x"}, {"VERDANEL_DEMO_RESET_ENABLED", "yes"}},
       "error: VERDANEL_SMTP_PORT must be an integer: parsing \"x\": invalid syntax\n"},
      {{{"VERDANEL_DEMO_RESET_ENABLED", "yes"}},
       "error: VERDANEL_DEMO_RESET_ENABLED must be a boolean: parsing \"yes\": invalid syntax\n"},
      {{{"VERDANEL_DEMO_RESET_ENABLED", "tRUE"}},
       "error: VERDANEL_DEMO_RESET_ENABLED must be a boolean: parsing \"tRUE\": invalid syntax\n"},
  };
  for (const auto& c : cases) {
    // Even help and version fail: the environment is read first.
    for (const char* word : {"help", "version"}) {
      RunResult r = runVerdanel({word}, withEnv(c.env));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.err);
    }
  }
  for (const char* ok : {" 587 ", "-1", "+25", "0"}) {
    EXPECT_EQ(runVerdanel({"version"}, withEnv({{"VERDANEL_SMTP_PORT", ok}})).status, 0) << ok;
  }
  EXPECT_EQ(runVerdanel({"version"}, withEnv({{"VERDANEL_DEMO_RESET_ENABLED", "   "}})).status, 0);
}

TEST(Entry, StoreNeedsDSN) {
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"frobnicate"}, {"db", "ping"}, {"users", "list"}}) {
    RunResult r = runVerdanel(words);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: database DSN is missing; set VERDANEL_DB_DSN or use --dsn\n");
  }
}

TEST(Entry, DbUsageAndUnknownCommand) {
  // None of these reach the database: the DSN points nowhere.
  RunOptions opts = withEnv({{"VERDANEL_DB_DSN", "host=/nonexistent"}});
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"db"}, {"db", "ping", "now"}, {"db", "ping", "--json"}, {"db", "pong"}}) {
    RunResult r = runVerdanel(words, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: usage: verdanel db ping\n");
  }
  RunResult r = runVerdanel({"frobnicate"}, opts);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: unknown command \"frobnicate\"; run verdanel help\n");
  r = runVerdanel({"fro\"b\tx"}, opts);
  EXPECT_EQ(r.err, "error: unknown command \"fro\\\"b\\tx\"; run verdanel help\n");
}

TEST(Entry, PingAgainstTheDatabase) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  RunResult r = runVerdanel({"db", "ping"}, withEnv({{"VERDANEL_DB_DSN", db.dsn()}}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "database: ok\n");
  EXPECT_EQ(r.err, "");
  r = runVerdanel({"--json", "db", "ping"}, withEnv({{"VERDANEL_DB_DSN", db.dsn()}}));
  EXPECT_EQ(r.out, "{\n  \"status\": \"ok\"\n}\n");
  // The command line wins over the environment.
  r = runVerdanel({"-dsn", db.dsn(), "db", "ping"}, withEnv({{"VERDANEL_DB_DSN", "host=/nonexistent"}}));
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Entry, PingFailures) {
  // A DSN of blanks opens the store; the first statement fails.
  RunResult r = runVerdanel({"db", "ping"}, withEnv({{"VERDANEL_DB_DSN", "   "}, {"PGHOST", "/nonexistent"}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("error: ", 0), 0u);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;

  r = runVerdanel({"db", "ping"}, withEnv({{"VERDANEL_DB_DSN", "not a valid = = dsn"}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;

  // A closed port fails at once.
  r = runVerdanel({"db", "ping"}, withEnv({{"VERDANEL_DB_DSN", "host=127.0.0.1 port=1"}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_LT(r.seconds, 2.0);
  EXPECT_NE(r.err.find("error: "), std::string::npos);
}

TEST(Entry, PingGivesUpAtItsDeadline) {
  // A listener that accepts connections and never answers.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 16), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string dsn = "host=127.0.0.1 port=" + std::to_string(ntohs(addr.sin_port)) + " sslmode=disable";
  RunOptions opts = withEnv({{"VERDANEL_DB_DSN", dsn}});
  opts.timeoutSeconds = 20;
  RunResult r = runVerdanel({"db", "ping"}, opts);
  close(fd);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: connect to database at 127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) +
                       ": context deadline exceeded\n");
  // The store's 5-second deadline, plus the start and exit of a sanitizer
  // build on a loaded machine; a connect that ignored the deadline would run
  // to the 20-second limit of the run.
  EXPECT_GT(r.seconds, 4.9);
  EXPECT_LT(r.seconds, 7.0);
}

TEST(Entry, FailedOutputIsAFailure) {
  // A full disk behind a redirect: the result never arrives, so status 1.
  const char* bin = std::getenv("VERDANEL_BIN");
  std::string binary = bin ? bin : VERDANEL_BINARY;
  std::string errFile = ::testing::TempDir() + "/full_err.txt";
  std::string cmd = "'" + binary + "' version >/dev/full 2>'" + errFile + "'";
  int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ifstream in(errFile);
  std::stringstream err;
  err << in.rdbuf();
  EXPECT_EQ(err.str(), "error: write standard output: No space left on device\n");
}

}  // namespace
}  // namespace verdanel::testing
