// The statuses of VERDANEL_EXIT_CODES=detailed through the binary: one table
// of failures per status, over every command of the command table that can
// end with it. By default every one of them is status 1, as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cli/commands/table.hpp"
#include "cli/entry/command_table.hpp"
#include "cli/output/json.hpp"
#include "cli/users_fixture.hpp"

namespace verdanel::testing::userstest {
namespace {

struct Failure {
  std::vector<std::string> args;
  int status;  // detailed
  std::string input = "";
  std::map<std::string, std::string> env = {};
  // For a change that commits before it fails (a mail not sent): what puts
  // the database back after each run. It prints what it made.
  std::string undo = "";
};

// What the cases name of the fixture's data.
struct Data {
  std::string garden;       // Ann is its only owner, Max a member, Ivy none
  std::string file;         // an import file of one new account
  std::string refusingDSN;  // a server that answers and refuses the database
};

using Cases = std::vector<Failure>;

const std::string kPassword = "geheimes-passwort-1\n";
const std::string kNobody = "nobody@example.com";
const std::map<std::string, std::string> kProduction = {{"VERDANEL_ENV", "production"}};

// The JSON error object's code of each status.
const std::map<int, std::string> kCodes = {{1, "error"},    {2, "usage"},       {3, "not_found"},      {4, "conflict"},
                                           {5, "declined"}, {6, "unavailable"}, {7, "outcome_unknown"}};

// The statuses besides 0 and 1 that each command can end with. A command
// added to the table needs its line here and a case below for each of its
// statuses (the test EveryCommandHasACaseForEveryStatusItCanEndWith). Status
// 7, a commit whose end was not seen, is the connection faults' test's.
const std::map<std::string, std::set<int>> kStatuses = {
    {"users create", {2, 4, 6}},
    {"users list", {2, 6}},
    {"users show", {2, 3, 6}},
    {"users activate", {2, 3, 6}},
    {"users deactivate", {2, 3, 5, 6}},
    {"users invite", {2, 3, 4, 6}},
    {"users reset-password", {2, 3, 5, 6}},
    {"users set-role", {2, 3, 6}},
    {"gardens add-user", {2, 3, 4, 6}},
    {"db ping", {2, 6}},
    {"demo reset", {2, 6}},
    {"version", {}},  // it reads nothing and takes no options
    {"users delete", {2, 3, 4, 5, 6}},
    {"gardens list", {2, 6}},
    {"gardens members", {2, 3, 6}},
    {"gardens remove-user", {2, 3, 4, 5, 6}},
    {"mail test", {2, 6}},
    // A file whose rows have problems is status 1: the report says which.
    {"users import", {2, 5, 6}},
    {"users cull", {2, 5, 6}},
    {"users update", {2, 3, 4, 5, 6}},
    {"users restore", {2, 3, 4, 6}},
    {"users purge", {2, 3, 4, 5, 6}},
    {"users gardens", {2, 3, 6}},
    {"gardens set-role", {2, 3, 4, 5, 6}},
    // A database that fails a requirement is status 1.
    {"db check", {2, 6}},
    {"users export", {2, 6}},
};

Cases usageCases(const Data& d) {
  const std::string& g = d.garden;
  const std::map<std::string, std::string> demo = {{"VERDANEL_DEMO_RESET_ENABLED", "true"}};
  Cases cases = {
      // The entry.
      {{"-nope"}, 2},
      {{"frobnicate"}, 2},
      {{"users"}, 2},
      {{"users", "frob"}, 2},
      {{"db"}, 2},
      // The commands' own refusals of their words and options.
      {{"db", "ping", "now"}, 2},
      {{"db", "check", "now"}, 2},
      {{"users", "create", "--name", "A", "--email", "a@example.com"}, 2},
      {{"users", "create", "--name", "A", "--email", "a@example.com", "--invite", "--send-email", "--active"}, 2},
      {{"users", "create", "--name", "A", "--email", "a@example.com", "--active", "--password-stdin"}, 2, "short\n"},
      {{"users", "show", "--email", "not-an-address"}, 2},
      {{"users", "list", "--active", "--inactive"}, 2},
      {{"users", "list", "--deleted", "--active"}, 2},
      {{"users", "list", "--deleted", "--pending"}, 2},
      {{"users", "list", "--pending", "--lapsed"}, 2},
      {{"users", "list", "--role", "king"}, 2},
      {{"users", "list", "--search", "\xff"}, 2},
      {{"users", "activate", "--email", ""}, 2},
      {{"users", "deactivate", "--email", "not-an-address"}, 2},
      {{"users", "invite", "--email", "not-an-address"}, 2},
      {{"users", "set-role", "--email", "ann@example.com", "--role", "root"}, 2},
      {{"users", "reset-password", "--email", "ann@example.com"}, 2},  // stdin is no terminal
      {{"users", "reset-password", "--email", "ann@example.com", "--generate-password", "--password-stdin"}, 2},
      {{"--yes", "users", "delete", "--email", "not-an-address"}, 2},
      {{"gardens", "add-user", "--garden-id", "0", "--email", "ann@example.com"}, 2},
      {{"gardens", "add-user", "--garden-id", "1", "--email", "ann@example.com", "--role", "king"}, 2},
      {{"gardens", "members"}, 2},
      {{"--yes", "gardens", "remove-user", "--garden-id", "0", "--email", "ann@example.com"}, 2},
      {{"mail", "test", "--to", "not-an-address"}, 2},
      {{"demo", "reset", "--password-stdin"}, 2, kPassword, demo},
      {{"--yes", "demo", "reset"}, 2, "", demo},
      {{"users", "import", "--active"}, 2},
      {{"users", "import", "--file", d.file}, 2},
      {{"users", "import", "--file", d.file, "--active", "--invite"}, 2},
      {{"users", "import", "--file", d.file, "--active", "--send-email"}, 2},
      {{"users", "import", "--file", d.file, "--active", "--format", "xml"}, 2},
      {{"users", "cull"}, 2},
      {{"users", "cull", "--lapsed-for", "-1"}, 2},
      {{"users", "update", "--name", "X"}, 2},
      {{"users", "update", "--email", "ann@example.com", "--id", "1", "--name", "X"}, 2},
      {{"users", "update", "--id", "-3", "--name", "X"}, 2},
      {{"users", "update", "--email", "ann@example.com"}, 2},
      {{"users", "update", "--email", "ann@example.com", "--new-email", "not-an-address"}, 2},
      {{"users", "restore"}, 2},
      {{"users", "restore", "--id", "-1"}, 2},
      {{"--yes", "users", "purge", "--email", "ann@example.com", "--id", "2"}, 2},
      {{"--yes", "users", "purge"}, 2},
      {{"users", "gardens"}, 2},
      {{"users", "gardens", "--email", "not-an-address"}, 2},
      {{"gardens", "set-role", "--garden-id", "0", "--email", "ann@example.com", "--role", "member"}, 2},
      {{"gardens", "set-role", "--garden-id", g, "--email", "ann@example.com"}, 2},
      {{"gardens", "set-role", "--garden-id", g, "--role", "member"}, 2},
      {{"gardens", "set-role", "--garden-id", g, "--email", "ann@example.com", "--user-id", "1", "--role", "member"},
       2},
      {{"gardens", "set-role", "--garden-id", g, "--user-id", "-1", "--role", "member"}, 2},
      {{"-json", "users", "export", "--format", "csv"}, 2},
      {{"users", "export", "--format", "xml"}, 2},
      {{"users", "export", "--active", "--inactive"}, 2},
  };
  // An unknown option of every command that has options of its own.
  for (const cli::Command& c : cli::commandTable()) {
    if (c.run == nullptr || c.options != cli::Options::kOwn) continue;
    std::vector<std::string> args{std::string(c.group)};
    if (!c.name.empty()) args.emplace_back(c.name);
    args.emplace_back("--no-such-option");
    // The reset is refused as disabled before its options are read.
    cases.push_back({args, 2, "", demo});
  }
  return cases;
}

Cases notFoundCases(const Data& d) {
  const std::string& g = d.garden;
  return {
      {{"users", "show", "--email", kNobody}, 3},
      {{"users", "activate", "--email", kNobody}, 3},
      {{"users", "deactivate", "--email", kNobody}, 3},
      {{"users", "invite", "--email", kNobody}, 3},
      {{"users", "reset-password", "--email", kNobody, "--generate-password"}, 3},
      {{"users", "set-role", "--email", kNobody, "--role", "application:admin"}, 3},
      {{"--yes", "users", "delete", "--email", kNobody}, 3},
      {{"gardens", "members", "--garden-id", "999999"}, 3},
      {{"gardens", "add-user", "--garden-id", "999999", "--email", "ivy@example.com"}, 3},
      {{"gardens", "remove-user", "--garden-id", "999999", "--email", "ann@example.com"}, 3},
      {{"gardens", "remove-user", "--garden-id", g, "--email", "ivy@example.com"}, 3},
      {{"users", "update", "--email", kNobody, "--name", "X"}, 3},
      {{"users", "update", "--id", "999999", "--new-email", "x@example.com"}, 3},
      {{"users", "restore", "--email", kNobody}, 3},
      {{"users", "restore", "--id", "999999"}, 3},
      {{"--yes", "users", "purge", "--email", kNobody}, 3},
      {{"users", "purge", "--id", "999999"}, 3},
      {{"users", "gardens", "--email", kNobody}, 3},
      {{"users", "gardens", "--id", "999999"}, 3},
      {{"gardens", "set-role", "--garden-id", "999999", "--email", "ann@example.com", "--role", "member"}, 3},
      {{"gardens", "set-role", "--garden-id", g, "--email", kNobody, "--role", "member"}, 3},
      {{"gardens", "set-role", "--garden-id", g, "--email", "ivy@example.com", "--role", "member"}, 3},
      {{"gardens", "set-role", "--garden-id", g, "--email", "max@example.com", "--role", "king"}, 3},
  };
}

Cases conflictCases(const Data& d) {
  const std::string& g = d.garden;
  return {
      {{"users", "create", "--name", "Ann", "--email", "ann@example.com", "--active", "--generate-password"}, 4},
      {{"users", "invite", "--email", "ann@example.com"}, 4},
      {{"gardens", "add-user", "--garden-id", g, "--email", "ann@example.com"}, 4},
      {{"--yes", "users", "delete", "--email", "ann@example.com"}, 4},
      {{"--yes", "gardens", "remove-user", "--garden-id", g, "--email", "ann@example.com"}, 4},
      {{"users", "update", "--email", "ivy@example.com", "--new-email", "ann@example.com"}, 4},
      {{"users", "restore", "--email", "ann@example.com"}, 4},
      {{"--yes", "users", "purge", "--email", "ann@example.com"}, 4},
      {{"gardens", "set-role", "--garden-id", g, "--email", "ann@example.com", "--role", "member"}, 4},
  };
}

Cases declinedCases(const Data& d) {
  const std::string& g = d.garden;
  return {
      {{"users", "deactivate", "--email", "ann@example.com"}, 5, "n\n", kProduction},
      {{"users", "reset-password", "--email", "ann@example.com", "--generate-password"}, 5, "\n", kProduction},
      {{"users", "delete", "--email", "ivy@example.com"}, 5, "", kProduction},
      {{"gardens", "remove-user", "--garden-id", g, "--email", "ann@example.com"}, 5, "no\n", kProduction},
      {{"users", "import", "--file", d.file, "--active"}, 5, "n\n", kProduction},
      {{"users", "cull", "--lapsed-for", "0"}, 5, "n\n", kProduction},
      {{"users", "update", "--email", "ivy@example.com", "--new-email", "ivy2@example.com"}, 5, "n\n", kProduction},
      {{"users", "purge", "--email", "ivy@example.com"}, 5, "n\n", kProduction},
      {{"gardens", "set-role", "--garden-id", g, "--email", "ann@example.com", "--role", "admin"},
       5,
       "n\n",
       kProduction},
  };
}

Cases unavailableCases(const Data& d) {
  // Nothing listens on port 1; the mail relay the same.
  const std::map<std::string, std::string> down = {{"VERDANEL_DB_DSN", "host=127.0.0.1 port=1 connect_timeout=2"}};
  const std::map<std::string, std::string> relayDown = {
      {"VERDANEL_SMTP_MODE", "smtp"}, {"VERDANEL_SMTP_HOST", "127.0.0.1"}, {"VERDANEL_SMTP_PORT", "1"}};
  std::map<std::string, std::string> demoDown = down;
  demoDown["VERDANEL_DEMO_RESET_ENABLED"] = "true";
  const std::string ann = "ann@example.com";
  return {
      {{"db", "ping"}, 6, "", down},
      {{"db", "check"}, 6, "", down},
      {{"users", "list"}, 6, "", down},
      {{"users", "show", "--email", ann}, 6, "", down},
      {{"users", "create", "--name", "Bo", "--email", "bo@example.com", "--active", "--generate-password"},
       6,
       "",
       down},
      {{"users", "activate", "--email", ann}, 6, "", down},
      {{"users", "deactivate", "--email", ann}, 6, "", down},
      {{"users", "invite", "--email", ann}, 6, "", down},
      {{"users", "reset-password", "--email", ann, "--generate-password"}, 6, "", down},
      {{"users", "set-role", "--email", ann, "--role", "application:admin"}, 6, "", down},
      {{"gardens", "add-user", "--garden-id", "1", "--email", ann}, 6, "", down},
      {{"--yes", "demo", "reset", "--password-stdin"}, 6, kPassword, demoDown},
      {{"--yes", "users", "delete", "--email", ann}, 6, "", down},
      {{"gardens", "list"}, 6, "", down},
      {{"gardens", "members", "--garden-id", "1"}, 6, "", down},
      {{"--yes", "gardens", "remove-user", "--garden-id", "1", "--email", ann}, 6, "", down},
      {{"mail", "test", "--to", "ops@example.com"}, 6, "", relayDown},
      {{"users", "invite", "--email", "ivy@example.com", "--send-email"}, 6, "", relayDown, "DELETE FROM tokens"},
      {{"users", "import", "--file", d.file, "--active"}, 6, "", down},
      {{"users", "import", "--file", d.file, "--invite", "--send-email"},
       6,
       "",
       relayDown,
       "DELETE FROM users WHERE email = 'new@example.com'"},
      {{"users", "cull", "--lapsed-for", "30"}, 6, "", down},
      {{"users", "update", "--email", ann, "--name", "Anna"}, 6, "", down},
      {{"users", "restore", "--email", ann}, 6, "", down},
      {{"--yes", "users", "purge", "--email", ann}, 6, "", down},
      {{"users", "gardens", "--email", ann}, 6, "", down},
      {{"gardens", "set-role", "--garden-id", "1", "--email", ann, "--role", "member"}, 6, "", down},
      {{"users", "export"}, 6, "", down},
      // The server answered and refused: a setting to mend, not an outage.
      {{"db", "ping"}, 1, "", {{"VERDANEL_DB_DSN", d.refusingDSN}}},
  };
}

const std::vector<std::function<Cases(const Data&)>> kAllCases = {usageCases, notFoundCases, conflictCases,
                                                                  declinedCases, unavailableCases};

// The command of the table that the words select ("users create"), or ""
// for words the entry refuses. Global options come first and take no value
// in these cases.
std::string commandOf(const std::vector<std::string>& args) {
  std::size_t i = 0;
  while (i < args.size() && args[i].rfind('-', 0) == 0) ++i;
  if (i == args.size()) return "";
  for (const cli::Command& c : cli::commandTable()) {
    if (c.group != args[i]) continue;
    if (c.name.empty()) return c.path();
    if (i + 1 < args.size() && c.name == args[i + 1]) return c.path();
  }
  return "";
}

TEST(ExitCodes, EveryCommandHasACaseForEveryStatusItCanEndWith) {
  std::map<std::string, std::set<int>> covered;
  for (const auto& cases : kAllCases) {
    for (const Failure& f : cases(Data{"1", "accounts.csv", "dbname=none"})) {
      if (f.status != 1) covered[commandOf(f.args)].insert(f.status);
    }
  }
  EXPECT_EQ(covered[""], std::set<int>{2});  // the entry's own refusals
  std::set<std::string> commands;
  for (const cli::Command& c : cli::commandTable()) {
    if (c.run == nullptr) continue;  // a further usage line of a command
    const std::string path = c.path();
    commands.insert(path);
    SCOPED_TRACE(path);
    auto declared = kStatuses.find(path);
    ASSERT_NE(declared, kStatuses.end()) << "the statuses of " << path << " are not declared";
    const std::set<int>& statuses = declared->second;
    // What the row says implies some of them.
    if (c.options == cli::Options::kOwn) { EXPECT_EQ(statuses.count(2), 1u) << "its options can be wrong"; }
    if (c.needs == cli::Needs::kDatabase) { EXPECT_EQ(statuses.count(6), 1u) << "its database can be down"; }
    if (c.effect == cli::Effect::kHarms) { EXPECT_EQ(statuses.count(5), 1u) << "its question can be declined"; }
    EXPECT_EQ(covered[path], statuses);
  }
  for (const auto& [path, statuses] : kStatuses) EXPECT_EQ(commands.count(path), 1u) << path << " is no command";
}

class ExitCodesTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    addUser("Ann", "ann@example.com", true);
    addUser("Ivy", "ivy@example.com", false);
    addUser("Max", "max@example.com", true);
    data_.garden = db_->scalar("INSERT INTO gardens (name) VALUES ('Sonnengarten') RETURNING id");
    db_->query("INSERT INTO garden_members (garden_id, user_id, role) SELECT " + data_.garden +
               ", id, CASE email WHEN 'ann@example.com' THEN 'owner' ELSE 'member' END FROM users "
               "WHERE email IN ('ann@example.com', 'max@example.com')");
    data_.file = scratch_ + "/accounts.csv";
    std::ofstream(data_.file) << "name,email\nNew,new@example.com\n";
    data_.refusingDSN = db_->dsn() + "_nonexistent";
  }

  // Runs each case with detailed statuses and without; checks the status,
  // that nothing is printed, and that the error line is the same in both.
  void check(const Cases& cases) {
    for (const Failure& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.args));
      std::map<std::string, std::string> env = c.env;
      RunResult plain = run(c.args, c.input, env);
      if (!c.undo.empty()) db_->query(c.undo);
      env["VERDANEL_EXIT_CODES"] = "detailed";
      RunResult detailed = run(c.args, c.input, env);
      if (!c.undo.empty()) db_->query(c.undo);
      EXPECT_EQ(plain.status, 1) << plain.err;
      EXPECT_EQ(detailed.status, c.status) << detailed.err;
      if (c.undo.empty()) { EXPECT_EQ(detailed.out, ""); }
      // The same text on standard error, but for the last line under -json:
      // the error object in place of the error line. The mail library
      // counts the milliseconds a connection took.
      const std::regex took(" after \\d+ ms: ");
      std::string want = std::regex_replace(plain.err, took, " after N ms: ");
      const std::size_t last = want.rfind("error: ");
      ASSERT_NE(last, std::string::npos) << plain.err;
      if (std::find(c.args.begin(), c.args.end(), "-json") != c.args.end()) {
        std::string object = "{\"error\":";
        cli::json::appendString(object, want.substr(last + 7, want.size() - last - 8));
        want = want.substr(0, last) + object + ",\"code\":\"" + kCodes.at(c.status) + "\"}\n";
      }
      EXPECT_EQ(std::regex_replace(detailed.err, took, " after N ms: "), want);
    }
    // Nothing of it was done.
    EXPECT_EQ(db_->scalar("SELECT string_agg(email || ' ' || activated || ' ' || (deleted_at IS NULL), ', ' "
                          "ORDER BY email) FROM users"),
              "ann@example.com true true, ivy@example.com false true, max@example.com true true");
    EXPECT_EQ(db_->scalar("SELECT string_agg(role, ' ' ORDER BY role) FROM garden_members"), "member owner");
    EXPECT_EQ(db_->scalar("SELECT count(*) FROM tokens"), "0");
  }

  Data data_;
};

TEST_F(ExitCodesTest, UsageIsTwo) { check(usageCases(data_)); }
TEST_F(ExitCodesTest, NotFoundIsThree) { check(notFoundCases(data_)); }
TEST_F(ExitCodesTest, ConflictIsFour) { check(conflictCases(data_)); }
TEST_F(ExitCodesTest, DeclinedIsFive) { check(declinedCases(data_)); }
TEST_F(ExitCodesTest, UnreachableIsSixAndARefusingServerIsNot) { check(unavailableCases(data_)); }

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
      {{"-json", "users", "update", "--name", "X"},
       "{\"error\":\"exactly one of --email or --id is required\",\"code\":\"usage\"}\n"},
      {{"-json", "users", "restore", "--email", "ann@example.com"},
       "{\"error\":\"user ann@example.com is not deleted\",\"code\":\"conflict\"}\n"},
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
