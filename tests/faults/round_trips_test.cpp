// How often each single-account command waits for the server once its
// connection is ready. Over a real network every wait is a round trip, so
// the count is what makes a command slow far from its database; a change
// that sends a statement on its own again shows here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "faults/fault_support.hpp"
#include "faults/pg_proxy.hpp"

namespace verdanel::faults {
namespace {

// Ina and Bob own garden 1 together; Cara, not yet active, is in no garden.
constexpr const char* kFixture =
    "INSERT INTO users (id, name, email, password_hash, activated) VALUES "
    "(1, 'Ina', 'ina@example.org', 'h', true), (2, 'Bob', 'bob@example.org', 'h', true), "
    "(3, 'Cara', 'cara@example.org', 'h', false); "
    "SELECT setval(pg_get_serial_sequence('users', 'id'), 3); "
    "INSERT INTO gardens (id, name) VALUES (1, 'Nordbeet'), (2, 'Südbeet'); "
    "INSERT INTO garden_members (garden_id, user_id, role) VALUES (1, 1, 'owner'), (1, 2, 'owner')";

TEST(RoundTrips, EachSingleAccountCommandWaitsAtMostTwiceAfterConnecting) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  ASSERT_EQ(db.tryExec(kFixture), "");
  PgProxy proxy;
  ASSERT_EQ(proxy.error(), "");
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int waits;          // ReadyForQuery answers after the one that ends the startup
    std::string check;  // a query showing the command did its work: "t"
  };
  // In this order, each on what the ones before left.
  const std::vector<Case> cases{
      {{"users", "show", "--email", "ina@example.org"}, "", 1, "SELECT true"},
      {{"users", "gardens", "--email", "ina@example.org"}, "", 1, "SELECT true"},
      {{"gardens", "members", "--garden-id", "1"}, "", 1, "SELECT true"},
      {{"users", "set-role", "--email", "bob@example.org", "--role", "application:admin"},
       "",
       1,
       "SELECT application_role = 'application:admin' FROM users WHERE id = 2"},
      {{"gardens", "add-user", "--garden-id", "2", "--email", "cara@example.org", "--role", "viewer"},
       "",
       1,
       "SELECT count(*) = 1 FROM garden_members WHERE garden_id = 2 AND user_id = 3"},
      {{"users", "create", "--name", "Dan", "--email", "dan@example.org", "--active", "--password-stdin"},
       "ein-gutes-passwort-7\n",
       2,
       "SELECT activated FROM users WHERE email = 'dan@example.org'"},
      {{"users", "invite", "--email", "cara@example.org"},
       "",
       2,
       "SELECT count(*) = 1 FROM tokens WHERE user_id = 3 AND scope = 'activation'"},
      {{"users", "activate", "--email", "cara@example.org"},
       "",
       2,
       "SELECT activated AND NOT EXISTS (SELECT 1 FROM tokens WHERE user_id = 3) FROM users WHERE id = 3"},
      {{"users", "deactivate", "--email", "cara@example.org"}, "", 2, "SELECT NOT activated FROM users WHERE id = 3"},
      {{"users", "reset-password", "--email", "ina@example.org", "--password-stdin"},
       "ein-neues-passwort-7\n",
       2,
       "SELECT password_hash <> 'h' FROM users WHERE id = 1"},
      {{"-yes", "gardens", "remove-user", "--garden-id", "1", "--email", "bob@example.org"},
       "",
       2,
       "SELECT count(*) = 0 FROM garden_members WHERE garden_id = 1 AND user_id = 2"},
      {{"-yes", "users", "delete", "--email", "cara@example.org"},
       "",
       2,
       "SELECT deleted_at IS NOT NULL AND NOT EXISTS (SELECT 1 FROM garden_members WHERE user_id = 3) "
       "FROM users WHERE id = 3"},
      {{"users", "restore", "--email", "cara@example.org"}, "", 2, "SELECT deleted_at IS NULL FROM users WHERE id = 3"},
      {{"-yes", "users", "delete", "--email", "dan@example.org"},
       "",
       2,
       "SELECT deleted_at IS NOT NULL FROM users WHERE email = 'dan@example.org'"},
      {{"-yes", "users", "purge", "--email", "dan@example.org"},
       "",
       2,
       "SELECT count(*) = 0 FROM users WHERE email = 'dan@example.org'"},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    SCOPED_TRACE(label);
    proxy.clear();
    RunResult r = runVerdanel(c.args, withEnv(toolEnv(proxy.dsn(db.name())), c.input));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out, "");
    EXPECT_EQ(db.scalar(c.check), "t");
    EXPECT_EQ(proxy.traffic().readyCount - 1, c.waits);
  }
}

// A listing streamed by a COPY travels with its BEGIN and COMMIT in one
// request, so it waits once after connecting like the single-row reads.
TEST(RoundTrips, EveryListingWaitsOnceAfterConnecting) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  ASSERT_EQ(db.tryExec(kFixture), "");
  PgProxy proxy;
  ASSERT_EQ(proxy.error(), "");
  struct Case {
    std::vector<std::string> args;
    int lines;  // what it prints, a header included
  };
  const std::vector<Case> cases{
      {{"users", "list"}, 4},
      {{"users", "list", "--search", "example"}, 4},
      {{"-json", "users", "list"}, 29},
      {{"users", "export"}, 4},
      {{"gardens", "list"}, 3},
      {{"-json", "gardens", "list"}, 16},
      {{"gardens", "members", "--garden-id", "1"}, 3},
      {{"-json", "gardens", "members", "--garden-id", "2"}, 1},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    SCOPED_TRACE(label);
    proxy.clear();
    RunResult r = runVerdanel(c.args, withEnv(toolEnv(proxy.dsn(db.name()))));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lineCount(r.out), c.lines) << r.out;
    EXPECT_EQ(proxy.traffic().readyCount - 1, 1);
  }
}

// A filtered listing travels with its BEGIN and COMMIT, its rows one
// result each. Its limit is still the pause since the server's last answer:
// when the server goes silent part-way, it ends five seconds after the last
// answer and prints nothing; passing everything, it is whole.
TEST(RoundTrips, AListingInOneTripStillEndsAPauseAfterTheLastAnswer) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  ASSERT_EQ(db.tryExec("INSERT INTO users (name, email, password_hash) "
                       "SELECT 'Name ' || i, 'user' || i || '@example.org', 'h' FROM generate_series(1, 20000) AS i"),
            "");
  PgProxy proxy;
  ASSERT_EQ(proxy.error(), "");
  const std::vector<std::string> args{"users", "list", "--search", "example"};
  // Well into the stream of about 2 MB.
  proxy.freezeAfter(300000);
  auto res = runVerdanel(args, withEnv(toolEnv(proxy.dsn(db.name()))));
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.out, "");
  EXPECT_EQ(res.err, "error: list users: context deadline exceeded\n");
  EXPECT_GE(res.seconds, 4.9);
  EXPECT_LE(res.seconds, 7.0);
  proxy.freezeAfter(-1);
  proxy.clear();
  res = runVerdanel(args, withEnv(toolEnv(proxy.dsn(db.name()))));
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(lineCount(res.out), 20001);
  EXPECT_EQ(proxy.traffic().readyCount - 1, 1);
}

}  // namespace
}  // namespace verdanel::faults
