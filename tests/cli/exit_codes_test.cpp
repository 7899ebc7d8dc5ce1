// The statuses of VERDANEL_EXIT_CODES=detailed through the binary: one table
// of failures over the commands that can meet each class. By default every
// one of them is status 1, as before.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "cli/commands/table.hpp"
#include "cli/entry/command_table.hpp"
#include "cli/users_fixture.hpp"

namespace verdanel::testing::userstest {
namespace {

struct Failure {
  std::vector<std::string> args;
  int status;  // detailed
  std::string input = "";
  std::map<std::string, std::string> env = {};
};

class ExitCodesTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    addUser("Ann", "ann@example.com", true);
    addUser("Ivy", "ivy@example.com", false);
    garden_ = db_->scalar("INSERT INTO gardens (name) VALUES ('Sonnengarten') RETURNING id");
    db_->query("INSERT INTO garden_members (garden_id, user_id, role) SELECT " + garden_ +
               ", id, 'owner' FROM users WHERE email = 'ann@example.com'");
  }

  // Runs each case with detailed statuses and without; checks the status,
  // that nothing is printed, and that the error line is the same in both.
  void check(const std::vector<Failure>& cases) {
    for (const Failure& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.args));
      std::map<std::string, std::string> env = c.env;
      RunResult plain = run(c.args, c.input, env);
      env["VERDANEL_EXIT_CODES"] = "detailed";
      RunResult detailed = run(c.args, c.input, env);
      EXPECT_EQ(plain.status, 1) << plain.err;
      EXPECT_EQ(detailed.status, c.status) << detailed.err;
      EXPECT_EQ(detailed.out, "");
      // The mail library counts the milliseconds a connection took.
      const std::regex took(" after \\d+ ms: ");
      EXPECT_EQ(std::regex_replace(detailed.err, took, " after N ms: "),
                std::regex_replace(plain.err, took, " after N ms: "));
      EXPECT_NE(plain.err.rfind("error: "), std::string::npos) << plain.err;
    }
  }

  std::string garden_;
};

const std::string kPassword = "geheimes-passwort-1\n";

TEST_F(ExitCodesTest, UsageIsTwoForEveryCommandAndTheEntry) {
  std::vector<Failure> cases = {
      {{"-nope"}, 2},
      {{"frobnicate"}, 2},
      {{"users"}, 2},
      {{"users", "frob"}, 2},
      {{"db"}, 2},
      {{"db", "ping", "now"}, 2},
      {{"db", "check", "now"}, 2},
      {{"users", "create", "--name", "A", "--email", "a@example.com"}, 2},
      {{"users", "create", "--name", "A", "--email", "a@example.com", "--invite", "--send-email", "--active"}, 2},
      {{"users", "show", "--email", "not-an-address"}, 2},
      {{"users", "list", "--active", "--inactive"}, 2},
      {{"users", "set-role", "--email", "ann@example.com", "--role", "root"}, 2},
      {{"users", "reset-password", "--email", "ann@example.com"}, 2},  // stdin is no terminal
      {{"gardens", "add-user", "--garden-id", "0", "--email", "ann@example.com"}, 2},
      {{"gardens", "add-user", "--garden-id", "1", "--email", "ann@example.com", "--role", "king"}, 2},
      {{"users", "create", "--name", "A", "--email", "a@example.com", "--active", "--password-stdin"}, 2, "short\n"},
      {{"demo", "reset", "--password-stdin"}, 2, kPassword, {{"VERDANEL_DEMO_RESET_ENABLED", "true"}}},
      {{"--yes", "demo", "reset"}, 2, "", {{"VERDANEL_DEMO_RESET_ENABLED", "true"}}},
  };
  // An unknown option of every command that has options of its own.
  for (const cli::Command& c : cli::commandTable()) {
    if (c.run == nullptr || c.options != cli::Options::kOwn) continue;
    std::vector<std::string> args{std::string(c.group)};
    if (!c.name.empty()) args.emplace_back(c.name);
    args.emplace_back("--no-such-option");
    // The reset is refused as disabled before its options are read.
    cases.push_back({args, 2, "", {{"VERDANEL_DEMO_RESET_ENABLED", "true"}}});
  }
  check(cases);
}

TEST_F(ExitCodesTest, NotFoundIsThree) {
  const std::string nobody = "nobody@example.com";
  check({
      {{"users", "show", "--email", nobody}, 3},
      {{"users", "activate", "--email", nobody}, 3},
      {{"users", "deactivate", "--email", nobody}, 3},
      {{"users", "invite", "--email", nobody}, 3},
      {{"users", "reset-password", "--email", nobody, "--generate-password"}, 3},
      {{"users", "set-role", "--email", nobody, "--role", "application:admin"}, 3},
      {{"--yes", "users", "delete", "--email", nobody}, 3},
      {{"gardens", "members", "--garden-id", "999999"}, 3},
      {{"gardens", "add-user", "--garden-id", "999999", "--email", "ivy@example.com"}, 3},
      {{"gardens", "remove-user", "--garden-id", "999999", "--email", "ann@example.com"}, 3},
      {{"gardens", "remove-user", "--garden-id", garden_, "--email", "ivy@example.com"}, 3},
  });
}

TEST_F(ExitCodesTest, ConflictIsFour) {
  check({
      {{"users", "create", "--name", "Ann", "--email", "ann@example.com", "--active", "--generate-password"}, 4},
      {{"gardens", "add-user", "--garden-id", garden_, "--email", "ann@example.com"}, 4},
      {{"--yes", "users", "delete", "--email", "ann@example.com"}, 4},
      {{"--yes", "gardens", "remove-user", "--garden-id", garden_, "--email", "ann@example.com"}, 4},
  });
}

TEST_F(ExitCodesTest, DeclinedIsFive) {
  const std::map<std::string, std::string> production = {{"VERDANEL_ENV", "production"}};
  check({
      {{"users", "deactivate", "--email", "ann@example.com"}, 5, "n\n", production},
      {{"users", "reset-password", "--email", "ann@example.com", "--generate-password"}, 5, "\n", production},
      {{"users", "delete", "--email", "ivy@example.com"}, 5, "", production},
      {{"gardens", "remove-user", "--garden-id", garden_, "--email", "ann@example.com"}, 5, "no\n", production},
  });
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM users WHERE deleted_at IS NULL AND activated"), "1");
}

TEST_F(ExitCodesTest, UnreachableIsSixAndARefusingServerIsNot) {
  // Nothing listens on port 1; the mail relay the same.
  const std::map<std::string, std::string> down = {{"VERDANEL_DB_DSN", "host=127.0.0.1 port=1 connect_timeout=2"}};
  std::map<std::string, std::string> relayDown = {
      {"VERDANEL_SMTP_MODE", "smtp"}, {"VERDANEL_SMTP_HOST", "127.0.0.1"}, {"VERDANEL_SMTP_PORT", "1"}};
  check({
      {{"db", "ping"}, 6, "", down},
      {{"db", "check"}, 6, "", down},
      {{"users", "list"}, 6, "", down},
      {{"users", "show", "--email", "ann@example.com"}, 6, "", down},
      {{"users", "create", "--name", "Bo", "--email", "bo@example.com", "--active", "--generate-password"},
       6,
       "",
       down},
      {{"gardens", "list"}, 6, "", down},
      {{"mail", "test", "--to", "ops@example.com"}, 6, "", relayDown},
      {{"users", "invite", "--email", "ivy@example.com", "--send-email"}, 6, "", relayDown},
      // The server answered and refused: a setting to mend, not an outage.
      {{"db", "ping"}, 1, "", {{"VERDANEL_DB_DSN", db_->dsn() + "_nonexistent"}}},
  });
}

// Under -json the error is one JSON object on standard error in place of
// the line, and standard output stays empty.
TEST_F(ExitCodesTest, JsonErrorObject) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-json", "users", "show", "--email", "nobody@example.com"},
       "{\"error\":\"no user found with email nobody@example.com\",\"code\":\"not_found\"}\n"},
      {{"-json", "users", "create", "--name", "Ann", "--email", "ann@example.com", "--active", "--generate-password"},
       "{\"error\":\"a user with email ann@example.com already exists\",\"code\":\"conflict\"}\n"},
      {{"-json", "db", "ping", "x"}, "{\"error\":\"usage: verdanel db ping\",\"code\":\"usage\"}\n"},
      {{"-json", "users", "show", "--email", "a\x1b[2J@example.com"},
       "{\"error\":\"email must be a valid email address\",\"code\":\"usage\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    RunResult r = run(c.args, "", {{"VERDANEL_EXIT_CODES", "detailed"}});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    // Without the detailed statuses -json keeps the error line.
    RunResult plain = run(c.args);
    EXPECT_EQ(plain.err.rfind("error: ", 0), 0u) << plain.err;
  }
  RunResult bad = run({"version"}, "", {{"VERDANEL_EXIT_CODES", "verbose"}});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "error: VERDANEL_EXIT_CODES must be detailed or default: \"verbose\"\n");
}

}  // namespace
}  // namespace verdanel::testing::userstest
