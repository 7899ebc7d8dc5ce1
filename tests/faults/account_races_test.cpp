// A command racing a write of the web application on the same account or
// garden. The web application's writes are imitated in SQL in a transaction
// the test holds open while the tool runs; the tool either waits for it (and
// then decides on what it committed) or has already decided on what it
// locked. Either way what the command was for must hold afterwards: no
// deleted account keeps a membership, no deactivated or deleted account
// keeps a token, no garden is left without an owner.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "faults/fault_support.hpp"

namespace verdanel::faults {
namespace {

// Two live accounts, both owners of garden 1; ina is also a member of
// garden 2, which bob owns alone.
constexpr const char* kFixture =
    "INSERT INTO users (id, name, email, password_hash, activated) VALUES "
    "(1, 'Ina', 'ina@example.org', 'h', true), (2, 'Bob', 'bob@example.org', 'h', true); "
    "INSERT INTO gardens (id, name) VALUES (1, 'Nordbeet'), (2, 'Südbeet'); "
    "INSERT INTO garden_members (garden_id, user_id, role) VALUES (1, 1, 'owner'), (1, 2, 'owner'), "
    "(2, 2, 'owner')";

// A token of the web application for ina, in the given scope.
std::string webToken(const std::string& scope) {
  return "INSERT INTO tokens (hash, user_id, expiry, scope) VALUES (sha256('" + scope +
         "'), 1, now() + interval '1 day', '" + scope + "')";
}

// The web application's deletion of ina, done the way the tool does it.
constexpr const char* kWebDeletesIna =
    "SELECT id FROM users WHERE id = 1 FOR UPDATE; "
    "UPDATE users SET deleted_at = now(), version = version + 1 WHERE id = 1; "
    "DELETE FROM tokens WHERE user_id = 1; DELETE FROM garden_members WHERE user_id = 1";

struct Race {
  const char* name;
  std::string web;                // the web application's writes, held open
  std::vector<std::string> args;  // the command run meanwhile
  std::string stdinData;
  int status;
  std::string errPrefix;  // the start of standard error ("" for none)
  std::string check;      // a query whose value must then be `expected`
  std::string expected;
};

TEST(AccountRaces, EachCommandHoldsAgainstAConcurrentWriteOfTheWebApplication) {
  VERDANEL_REQUIRE_DB();
  const std::vector<Race> races = {
      {"add-user while the account is deleted",
       kWebDeletesIna,
       {"gardens", "add-user", "--garden-id", "2", "--email", "ina@example.org", "--role", "viewer"},
       "",
       1,
       "error: garden 2, user ina@example.org, or role viewer was not found",
       "SELECT count(*) FROM garden_members WHERE user_id = 1",
       "0"},
      {"delete while a membership is added",
       "INSERT INTO garden_members (garden_id, user_id, role) SELECT 2, id, 'viewer' FROM users WHERE id = 1 "
       "ON CONFLICT (garden_id, user_id) DO UPDATE SET role = 'viewer'",
       {"-yes", "users", "delete", "--email", "ina@example.org"},
       "",
       0,
       "",
       "SELECT count(*) FROM garden_members WHERE user_id = 1",
       "0"},
      {"delete while a login token is issued",
       webToken("authentication"),
       {"-yes", "users", "delete", "--email", "ina@example.org"},
       "",
       0,
       "",
       "SELECT count(*) FROM tokens WHERE user_id = 1",
       "0"},
      {"deactivate while a login token is issued",
       webToken("authentication"),
       {"users", "deactivate", "--email", "ina@example.org"},
       "",
       0,
       "",
       "SELECT count(*) FROM tokens WHERE user_id = 1",
       "0"},
      {"reset-password while a reset token is issued",
       webToken("password-reset"),
       {"users", "reset-password", "--email", "ina@example.org", "--password-stdin"},
       "ein-neues-passwort-7\n",
       0,
       "",
       "SELECT count(*) FROM tokens WHERE user_id = 1",
       "0"},
      {"remove-user while the other owner is demoted",
       "UPDATE garden_members SET role = 'member' WHERE garden_id = 1 AND user_id = 2",
       {"-yes", "gardens", "remove-user", "--garden-id", "1", "--email", "ina@example.org"},
       "",
       1,
       "error: user ina@example.org is the last owner of garden 1",
       "SELECT count(*) FROM garden_members WHERE garden_id = 1 AND role = 'owner'",
       "1"},
      {"delete while the other owner is demoted",
       "UPDATE garden_members SET role = 'member' WHERE garden_id = 1 AND user_id = 2",
       {"-yes", "users", "delete", "--email", "ina@example.org"},
       "",
       1,
       "error: user ina@example.org is the last owner of garden 1",
       "SELECT count(*) FROM garden_members m JOIN users u ON u.id = m.user_id "
       "WHERE m.garden_id = 1 AND m.role = 'owner' AND u.deleted_at IS NULL",
       "1"},
      {"remove-user while the other owner leaves",
       "DELETE FROM garden_members WHERE garden_id = 1 AND user_id = 2",
       {"-yes", "gardens", "remove-user", "--garden-id", "1", "--email", "ina@example.org"},
       "",
       1,
       "error: user ina@example.org is the last owner of garden 1",
       "SELECT count(*) FROM garden_members WHERE garden_id = 1 AND role = 'owner'",
       "1"},
  };
  TestDatabase db;
  for (const Race& race : races) {
    SCOPED_TRACE(race.name);
    Session s(db.dsn());
    ASSERT_EQ(s.tryExec("DELETE FROM garden_members; DELETE FROM tokens; DELETE FROM gardens; DELETE FROM users; " +
                        std::string(kFixture)),
              "");
    Session web(db.dsn());
    ASSERT_EQ(web.tryExec("BEGIN; " + race.web), "");
    auto tool = startTool(race.args, toolEnv(db.dsn()), race.stdinData);
    // The tool's session waits for the web application's transaction, or
    // the command has ended without waiting.
    bool waited = false;
    testing::eventually(
        [&] {
          waited = s.scalar(
                       "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                       "AND application_name = 'verdanel' AND wait_event_type = 'Lock'") != "0";
          return waited || !tool->running();
        },
        std::chrono::seconds(4));
    ASSERT_EQ(web.tryExec("COMMIT"), "");
    RunResult r = tool->wait(20);
    EXPECT_TRUE(waited) << "the command decided without waiting for the web application's write";
    EXPECT_EQ(r.status, race.status) << r.err;
    if (race.errPrefix.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.err.rfind(race.errPrefix, 0), 0u) << r.err;
    }
    EXPECT_EQ(s.scalar(race.check), race.expected);
  }
}

}  // namespace
}  // namespace verdanel::faults
