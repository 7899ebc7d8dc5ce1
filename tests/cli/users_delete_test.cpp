// "users delete" end to end against the real database: soft deletion with
// the account's tokens and memberships in one transaction, the last-owner
// rule and the production prompt.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "support/audit_trail.hpp"
#include "users_fixture.hpp"

namespace verdanel {
namespace {

using testing::RunResult;

// Every test starts from the same two active accounts in one garden: Ida, a plain member with
// three tokens, and Olga, its only owner, with none. In the terms of state() that is "false 3 1"
// for Ida and "false 0 1" for Olga, the values the tests measure against.
class UsersDelete : public testing::userstest::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // A skip or fatal failure in the base SetUp() returns only from that function, so it has to be
    // checked here before db_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    ida_ = addUser("Ida", "ida@example.org", true);
    owner_ = addUser("Olga", "olga@example.org", true);
    garden_ = newGarden("Sonnengarten");
    member(garden_, owner_, "owner");
    member(garden_, ida_, "member");
    for (const char* scope : {"activation", "authentication", "password-reset"}) {
      // One token for each scope, so a deletion that clears just some scopes would not report 3.
      // The random UUID gives each row its own hash.
      ASSERT_EQ(
          db_->tryExec("INSERT INTO tokens (hash, user_id, expiry, scope) VALUES (gen_random_uuid()::text::bytea, " +
                       std::to_string(ida_) + ", now() + interval '1 day', '" + scope + "')"),
          "");
    }
  }

  std::string newGarden(const std::string& name) {
    // Dollar quoting takes quotes and line breaks in the name as they are; the name must not
    // contain $q$ itself. The id stays text because it is only joined into further SQL and
    // expected messages.
    return db_->scalar("INSERT INTO gardens (name) VALUES ($q$" + name + "$q$) RETURNING id");
  }
  // ASSERT_EQ needs a void function and leaves only this helper: after a failed insert the calling
  // test runs on, already marked as failed.
  void member(const std::string& gardenID, int64_t userID, const std::string& role) {
    ASSERT_EQ(db_->tryExec("INSERT INTO garden_members (garden_id, user_id, role) VALUES (" + gardenID + ", " +
                           std::to_string(userID) + ", '" + role + "')"),
              "");
  }
  // deleted_at, tokens and memberships of an account, in one text.
  std::string state(int64_t id) {
    const std::string u = std::to_string(id);
    // Reads all three facts in one query, so a single comparison shows whether the account was
    // deleted whole or left whole: "false 3 1" is Ida untouched, "true 0 0" is Ida deleted.
    return db_->scalar(
        "SELECT (deleted_at IS NOT NULL)::text || ' ' || (SELECT count(*) FROM tokens WHERE user_id = " + u +
        ") || ' ' || (SELECT count(*) FROM garden_members WHERE user_id = " + u + ") FROM users WHERE id = " + u);
  }

  int64_t ida_ = 0, owner_ = 0;
  std::string garden_;
};

TEST_F(UsersDelete, SoftDeletesWithTokensAndMemberships) {
  const std::string version = db_->scalar("SELECT version FROM users WHERE id = " + std::to_string(ida_));
  // The spaces around the address must be trimmed: the output and the later lookups use it without
  // them.
  RunResult r = run({"users", "delete", "--email", " ida@example.org "});
  ASSERT_EQ(r.status, 0) << r.err;
  // The expected time is read back from the row, so the test needs no clock of its own. It is
  // formatted in UTC to whole seconds, as the text output shows it.
  const std::string deletedAt = db_->scalar(
      "SELECT to_char(deleted_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') FROM users WHERE id = " +
      std::to_string(ida_));
  EXPECT_EQ(r.out, "ID:                   " + std::to_string(ida_) +
                       "\n"
                       "Email:                ida@example.org\n"
                       "Deleted at:           " +
                       deletedAt +
                       "\n"
                       "Tokens removed:       3\n"
                       "Memberships removed:  1\n");
  // The row stays, marked; what belonged to the account is gone.
  EXPECT_EQ(state(ida_), "true 0 0");
  // Exactly one step: the deletion counts as a single change of the row.
  EXPECT_EQ(db_->scalar("SELECT version FROM users WHERE id = " + std::to_string(ida_)),
            std::to_string(std::stoi(version) + 1));
  // Olga keeps her membership in the same garden, so the removal is bound to the account and not
  // to the garden.
  EXPECT_EQ(state(owner_), "false 0 1");

  // No command finds the account any more.
  r = run({"users", "list"});
  EXPECT_EQ(r.out.find("ida@example.org"), std::string::npos) << r.out;
  r = run({"users", "show", "--email", "ida@example.org"});
  EXPECT_EQ(r.err, "error: no user found with email ida@example.org\n");
  // A second deletion fails like one for an unknown address instead of reporting success again.
  r = run({"users", "delete", "--email", "ida@example.org"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: no user found with email ida@example.org\n");
  // The schema's unique constraint covers deleted rows: the address stays taken.
  r = run({"users", "create", "--name", "Ida Neu", "--email", "IDA@example.org", "--active", "--generate-password"});
  // The address is typed with capitals here, so the clash is found regardless of case, while the
  // message repeats it as typed.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: a user with email IDA@example.org already exists\n");
}

TEST_F(UsersDelete, Json) {
  RunResult r = run({"-json", "users", "delete", "--email", "ida@example.org"});
  ASSERT_EQ(r.status, 0) << r.err;
  // regex_match has to cover the whole output, so extra keys or text would fail. The time pattern
  // allows fractional seconds, and the counts are bare numbers.
  EXPECT_TRUE(std::regex_match(r.out, std::regex("\\{\n  \"id\": " + std::to_string(ida_) +
                                                 ",\n  \"email\": \"ida@example.org\",\n"
                                                 "  \"deleted_at\": \"\\d{4}-\\d\\d-\\d\\dT[0-9:.]+Z\",\n"
                                                 "  \"tokens_removed\": 3,\n  \"memberships_removed\": 1\n\\}\n")))
      << r.out;
}

TEST_F(UsersDelete, RefusesTheLastOwnerNamingTheGarden) {
  // A second garden with a name that must not reach the terminal raw; its
  // other owner is a deleted account, which does not count.
  const std::string other = newGarden("Beet \"Nord\"\n2");
  member(other, owner_, "owner");
  int64_t gone = addUser("Gone", "gone@example.org", true);
  member(other, gone, "owner");
  ASSERT_EQ(db_->tryExec("UPDATE users SET deleted_at = now() WHERE id = " + std::to_string(gone)), "");
  // In the first garden a second, live owner makes Olga removable there.
  member(garden_, addUser("Paul", "paul@example.org", true), "owner");

  RunResult r = run({"users", "delete", "--email", "olga@example.org"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The name is printed quoted, with its quotes and line break escaped, so the message stays on
  // one line. The garden with a second live owner is not named.
  EXPECT_EQ(r.err,
            "error: user olga@example.org is the last owner of garden " + other + " \"Beet \\\"Nord\\\"\\n2\"\n");
  // Both memberships are still there, also the one in the garden where she could have been
  // removed: a refusal changes nothing.
  EXPECT_EQ(state(owner_), "false 0 2");

  // With another live owner there it goes through.
  member(other, ida_, "owner");
  r = run({"users", "delete", "--email", "olga@example.org"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(state(owner_), "true 0 0");
}

// Either deletion is allowed on its own, since the other owner is still live. If both checks ran
// before either change was visible, both would pass and the garden would have no owner left.
TEST_F(UsersDelete, TwoOwnersDeletedAtOnceLeaveOne) {
  int64_t second = addUser("Paul", "paul@example.org", true);
  member(garden_, second, "owner");
  // Each thread writes only its own result, and both are read only after the joins.
  RunResult a, b;
  std::thread t1([&] { a = run({"users", "delete", "--email", "olga@example.org"}); });
  std::thread t2([&] { b = run({"users", "delete", "--email", "paul@example.org"}); });
  t1.join();
  t2.join();
  // With 0 for success and 1 for refusal, a sum of 1 means one of each; which of the two wins is
  // left open.
  EXPECT_EQ(a.status + b.status, 1) << a.err << b.err;
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM garden_members m JOIN users u ON u.id = m.user_id "
                        "WHERE m.role = 'owner' AND u.deleted_at IS NULL AND m.garden_id = " +
                        garden_),
            "1");
}

TEST_F(UsersDelete, AsksInProduction) {
  const std::string prompt = "Production: delete user ida@example.org. Continue? [y/N] ";
  const std::map<std::string, std::string> production = {{"VERDANEL_ENV", "PRODUCTION"}};
  // End of input, a plain no and the full word "yes" all cancel: only the single letter counts as
  // consent.
  for (const std::string answer : {"", "n\n", "yes\n"}) {
    SCOPED_TRACE(answer);
    RunResult r = run({"users", "delete", "--email", "ida@example.org"}, answer, production);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The prompt goes to the error stream, so standard output stays empty, and the error follows
    // on the prompt's own line.
    EXPECT_EQ(r.err, prompt + "error: operation cancelled\n");
  }
  EXPECT_EQ(state(ida_), "false 3 1");

  // The last-owner rule is checked after the question, by the database.
  RunResult r = run({"users", "delete", "--email", "olga@example.org"}, " Y \n", production);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Production: delete user olga@example.org. Continue? [y/N] error: user olga@example.org is the "
            "last owner of garden " +
                garden_ + " \"Sonnengarten\"\n");

  r = run({"users", "delete", "--email", "ida@example.org"}, "y\n", production);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, prompt + testing::lostRecordWarning());
  EXPECT_EQ(state(ida_), "true 0 0");
  // -yes skips the question.
  int64_t ute = addUser("Ute", "ute@example.org", false);
  // The input is empty, which would cancel the deletion if the question were still asked.
  r = run({"-yes", "users", "delete", "--email", "ute@example.org"}, "", production);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, testing::lostRecordWarning());
  EXPECT_EQ(state(ute), "true 0 0");
}

TEST_F(UsersDelete, RefusedBeforeTheStoreIsAsked) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"users", "delete"}, "email must be provided"},
      {{"users", "delete", "--email", "ida@"}, "email must be a valid email address"},
      {{"users", "delete", "--email", "ida@example.org", "now"}, "unexpected argument \"now\""},
  };
  // The environment is production, yet the expected text has no prompt: arguments are checked
  // before the question is put.
  for (const Case& c : cases) expectFailure(c.args, "error: " + c.err + "\n", "", {{"VERDANEL_ENV", "production"}});
  // The last case carried Ida's valid address, so a stray argument must stop the deletion and not
  // just be ignored.
  EXPECT_EQ(state(ida_), "false 3 1");
}

}  // namespace
}  // namespace verdanel
