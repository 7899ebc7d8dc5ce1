// "gardens remove-user" end to end against the real database: the
// membership goes, the last live owner stays, and production asks first.
#include <gtest/gtest.h>

#include "support/audit_trail.hpp"
#include "users_fixture.hpp"

namespace verdanel {
namespace {

using testing::RunResult;

// Starts each test with one garden that has one owner and one plain member. The owner is thus the
// last one until a test adds or promotes another.
class GardensRemove : public testing::userstest::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // A skip or a fatal failure in the base SetUp() ends only that function, so it has to be
    // checked here before db_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    olga_ = addUser("Olga", "olga@example.org", true);
    ida_ = addUser("Ida", "ida@example.org", true);
    garden_ = db_->scalar("INSERT INTO gardens (name) VALUES ('Sonnengarten') RETURNING id");
    member(olga_, "owner");
    member(ida_, "member");
  }
  // The joining time is fixed because the JSON output of a removal repeats it.
  void member(int64_t userID, const std::string& role) {
    ASSERT_EQ(db_->tryExec("INSERT INTO garden_members (garden_id, user_id, role, joined_at) VALUES (" + garden_ +
                           ", " + std::to_string(userID) + ", '" + role + "', '2026-04-01 08:00:00+00')"),
              "");
  }
  // Gives the memberships as "email:role" pairs joined by commas, in order of user ID, so one
  // string comparison covers them all. Deleted accounts are included, since the query does not
  // look at deleted_at.
  std::string members() {
    return db_->scalar(
        "SELECT string_agg(u.email || ':' || m.role, ',' ORDER BY u.id) FROM garden_members m "
        "JOIN users u ON u.id = m.user_id WHERE m.garden_id = " +
        garden_);
  }

  int64_t olga_ = 0, ida_ = 0;
  std::string garden_;
};

TEST_F(GardensRemove, RemovesTheMembership) {
  // The spaces around the address are deliberate: it is trimmed before the lookup, and the message
  // below shows it without them.
  RunResult r = run({"gardens", "remove-user", "--garden-id", garden_, "--email", " ida@example.org "});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Removed user ida@example.org (member) from garden " + garden_ + ".\n");
  EXPECT_EQ(members(), "olga@example.org:owner");
  // The account itself stays.
  EXPECT_EQ(db_->scalar("SELECT deleted_at IS NULL FROM users WHERE id = " + std::to_string(ida_)), "t");

  // Joins again under another role, so the output must report the role held at the moment of
  // removal and not the earlier one.
  member(ida_, "viewer");
  r = run({"-json", "gardens", "remove-user", "--garden-id=" + garden_, "--email", "ida@example.org"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The role and joining time belong to the row that was just deleted, so the command has to get
  // hold of them no later than the deletion.
  EXPECT_EQ(r.out, "{\n  \"garden_id\": " + garden_ + ",\n  \"user_id\": " + std::to_string(ida_) +
                       ",\n  \"email\": \"ida@example.org\",\n  \"role\": \"viewer\",\n"
                       "  \"joined_at\": \"2026-04-01T08:00:00Z\"\n}\n");
}

TEST_F(GardensRemove, KeepsTheLastLiveOwner) {
  RunResult r = run({"gardens", "remove-user", "--garden-id", garden_, "--email", "olga@example.org"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: user olga@example.org is the last owner of garden " + garden_ + " \"Sonnengarten\"\n");
  // A deleted owner does not count; a live one does.
  int64_t gone = addUser("Gone", "gone@example.org", true);
  // The table now holds two owners, but the next statement marks this one as deleted. A check that
  // merely counted owner rows would let the removal through.
  member(gone, "owner");
  ASSERT_EQ(db_->tryExec("UPDATE users SET deleted_at = now() WHERE id = " + std::to_string(gone)), "");
  r = run({"gardens", "remove-user", "--garden-id", garden_, "--email", "olga@example.org"});
  EXPECT_EQ(r.status, 1);
  // The refusal changed nothing, and the deleted account still has its owner row.
  EXPECT_EQ(members(), "olga@example.org:owner,ida@example.org:member,gone@example.org:owner");

  // A second live owner makes the same command succeed. The role is set directly in the table, so
  // the test does not depend on another command.
  ASSERT_EQ(db_->tryExec("UPDATE garden_members SET role = 'owner' WHERE user_id = " + std::to_string(ida_)), "");
  r = run({"gardens", "remove-user", "--garden-id", garden_, "--email", "olga@example.org"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(members(), "ida@example.org:owner,gone@example.org:owner");
}

TEST_F(GardensRemove, MissingMembershipNamesGardenAndAddress) {
  addUser("Out", "out@example.org", true);
  struct Case {
    std::string gardenID, email, err;
  };
  // An existing account outside the garden and an address without an account get the same message.
  // In the last row the address is a member elsewhere, and the garden is what gets reported.
  const std::vector<Case> cases = {
      {garden_, "out@example.org", "user out@example.org is not a member of garden " + garden_},
      {garden_, "nobody@example.org", "user nobody@example.org is not a member of garden " + garden_},
      {"98765", "ida@example.org", "garden 98765 was not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.email);
    RunResult r = run({"gardens", "remove-user", "--garden-id", c.gardenID, "--email", c.email});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: " + c.err + "\n");
  }
  EXPECT_EQ(members(), "olga@example.org:owner,ida@example.org:member");
}

TEST_F(GardensRemove, AsksInProduction) {
  // The question ends without a newline, so whatever is written to the error stream next follows
  // on the same line.
  const std::string prompt = "Production: remove user ida@example.org from garden " + garden_ + ". Continue? [y/N] ";
  const std::map<std::string, std::string> production = {{"VERDANEL_ENV", "production"}};
  RunResult r =
      run({"gardens", "remove-user", "--garden-id", garden_, "--email", "ida@example.org"}, "no\n", production);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, prompt + "error: operation cancelled\n");
  EXPECT_EQ(members(), "olga@example.org:owner,ida@example.org:member");

  // The last-owner rule is applied only after the question has been answered: a yes does not
  // override it, and both texts appear in the error stream.
  r = run({"gardens", "remove-user", "--garden-id", garden_, "--email", "olga@example.org"}, "y\n", production);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Production: remove user olga@example.org from garden " + garden_ +
                       ". Continue? [y/N] error: user olga@example.org is the last owner of garden " + garden_ +
                       " \"Sonnengarten\"\n");

  // A capital Y is accepted as well as the small one.
  r = run({"gardens", "remove-user", "--garden-id", garden_, "--email", "ida@example.org"}, "Y\n", production);
  ASSERT_EQ(r.status, 0) << r.err;
  // The additional warning is expected only here, after a removal that took place; the cancelled
  // and the refused run above end with their error.
  EXPECT_EQ(r.err, prompt + testing::lostRecordWarning());
  EXPECT_EQ(members(), "olga@example.org:owner");
}

TEST_F(GardensRemove, RefusedBeforeTheStoreIsAsked) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The first row lacks both options and the garden ID is reported, so that check comes before the
  // one for the address.
  const std::vector<Case> cases = {
      {{"gardens", "remove-user"}, "garden-id must be a positive integer"},
      {{"gardens", "remove-user", "--garden-id", "0", "--email", "ida@example.org"},
       "garden-id must be a positive integer"},
      {{"gardens", "remove-user", "--garden-id", garden_}, "email must be provided"},
      {{"gardens", "remove-user", "--garden-id", garden_, "--email", "ida@"}, "email must be a valid email address"},
  };
  // In production: the question comes only after these checks.
  for (const Case& c : cases) expectFailure(c.args, "error: " + c.err + "\n", "y\n", {{"VERDANEL_ENV", "production"}});
  EXPECT_EQ(members(), "olga@example.org:owner,ida@example.org:member");
}

}  // namespace
}  // namespace verdanel
