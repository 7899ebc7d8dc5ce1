// "gardens add-user" end to end through the built binary.
#include <gtest/gtest.h>

#include <regex>

#include "users_fixture.hpp"

namespace verdanel {
namespace {

using testing::RunResult;

// Starts each test with one active account, one garden and no garden members, so a test can read
// garden_members without filtering for rows of its own.
class GardensCommand : public testing::userstest::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // A fatal assertion returns only from the function it stands in, so a skip or failure in the
    // base SetUp still comes back here. Without this check the inserts below would run on a setup
    // that was never finished.
    if (IsSkipped() || HasFatalFailure()) return;
    userID_ = addUser("Lea", "lea@example.org", true);
    garden_ = db_->scalar("INSERT INTO gardens (name) VALUES ('Sonnengarten') RETURNING id");
    // The role really exists for this garden, so the refusal of "gießer" below comes from the
    // command's fixed list of roles and not from a missing row.
    ASSERT_EQ(db_->tryExec("INSERT INTO roles (name, scope, garden_id) VALUES ('gießer', 'garden', " + garden_ + ")"),
              "");
  }
  int64_t userID_ = 0;
  // Kept as text because it is spliced into SQL, arguments and expected output alike.
  std::string garden_;
};

TEST_F(GardensCommand, RefusedBeforeTheStoreIsAsked) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Apart from the bare add-user, which lacks both id and address to show which is reported first,
  // each entry has a single fault. "Add-User" and "Member" differ from accepted words only in
  // case, so matching is case-sensitive.
  const std::vector<Case> cases = {
      {{"gardens"}, "missing gardens command: add-user, list, members, remove-user, or set-role"},
      {{"gardens", "Add-User"}, "unknown gardens command \"Add-User\""},
      {{"gardens", "add-user", "--garden-id", garden_, "--email", "lea@example.org", "more"},
       "unexpected argument \"more\""},
      // The garden id is tested before the address.
      {{"gardens", "add-user"}, "garden-id must be a positive integer"},
      {{"gardens", "add-user", "--garden-id", "0", "--email", "lea@example.org"},
       "garden-id must be a positive integer"},
      {{"gardens", "add-user", "--garden-id=-3", "--email", "lea@example.org"}, "garden-id must be a positive integer"},
      {{"gardens", "add-user", "--garden-id", garden_}, "email must be provided"},
      {{"gardens", "add-user", "--garden-id", garden_, "--email", "lea@"}, "email must be a valid email address"},
      {{"gardens", "add-user", "--garden-id", garden_, "--email", "lea@example.org", "--role", "Member"},
       "role must be owner, admin, member, viewer, or worker"},
      // A garden's own role is not accepted by the command.
      {{"gardens", "add-user", "--garden-id", garden_, "--email", "lea@example.org", "--role", "gießer"},
       "role must be owner, admin, member, viewer, or worker"},
  };
  for (const auto& c : cases) expectFailure(c.args, "error: " + c.err + "\n");
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM garden_members"), "0");
}

TEST_F(GardensCommand, MalformedGardenIdIsAnOptionError) {
  RunResult r = run({"gardens", "add-user", "--garden-id", "zwölf", "--email", "lea@example.org"});
  EXPECT_EQ(r.status, 1);
  // The message is expected twice: at the very start, before the usage text, and again as the
  // closing error line.
  const std::string msg = "invalid value \"zwölf\" for flag -garden-id: parse error";
  EXPECT_EQ(r.err.rfind(msg + "\nUsage of gardens add-user:\n", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("  -garden-id int\n    \tgarden ID (required)\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  -role string\n    \tgarden role (default \"member\")\n"), std::string::npos) << r.err;
  // The 8 is the seven characters of "error: " plus the final newline. The size counts bytes, so
  // the two-byte ö needs no special care.
  EXPECT_EQ(r.err.substr(r.err.size() - msg.size() - 8), "error: " + msg + "\n");
}

TEST_F(GardensCommand, AddsAsMemberByDefault) {
  // The blanks around the address must be gone from the output, and the account must still be
  // found.
  RunResult r = run({"gardens", "add-user", "--garden-id", garden_, "--email", " lea@example.org "});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "User: lea@example.org\nGarden: " + garden_ + "\nRole: member\n");
  EXPECT_EQ(db_->scalar("SELECT garden_id || ':' || user_id || ':' || role FROM garden_members"),
            garden_ + ":" + std::to_string(userID_) + ":member");
}

TEST_F(GardensCommand, GardenIdIsDecimal) {
  // Gardens 8, 10 and 16 exist, so a number read in another base lands in
  // a real garden.
  for (const char* id : {"8", "10", "16"}) {
    ASSERT_EQ(db_->tryExec(std::string("INSERT INTO gardens (id, name) VALUES (") + id + ", 'G" + id + "')"), "");
  }
  // Read as octal, 010 would be garden 8, and as hexadecimal garden 16; only the decimal reading
  // gives 10.
  RunResult r = run({"gardens", "add-user", "--garden-id", "010", "--email", "lea@example.org"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "User: lea@example.org\nGarden: 10\nRole: member\n");
  // A parser that accepts prefixes or digit separators would read these as 16 and 10, both
  // existing gardens, so success would go unnoticed without the status check.
  for (const char* id : {"0x10", "1_0"}) {
    r = run({"gardens", "add-user", "--garden-id", id, "--email", "lea@example.org"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string msg = std::string("invalid value \"") + id + "\" for flag -garden-id: parse error";
    EXPECT_EQ(r.err.rfind(msg + "\nUsage of gardens add-user:\n", 0), 0u) << r.err;
  }
  // The aggregate covers every row, so a second membership would show up as "10,16" or "10,10".
  EXPECT_EQ(db_->scalar("SELECT string_agg(garden_id::text, ',') FROM garden_members"), "10");
}

TEST_F(GardensCommand, JsonRecord) {
  RunResult r = run(
      {"-json", "gardens", "add-user", "--garden-id=" + garden_, "--email", "lea@example.org", "--role", " viewer "});
  ASSERT_EQ(r.status, 0) << r.err;
  // Cut to whole seconds, since the output is compared only as a prefix up to there. The pattern
  // at the end checks the rest: it takes ":07.5Z" and ":07Z" but not ":07.50Z".
  std::string joined =
      db_->scalar("SELECT to_char(joined_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS') FROM garden_members");
  EXPECT_EQ(
      r.out.rfind("{\n  \"garden_id\": " + garden_ + ",\n  \"user_id\": " + std::to_string(userID_) +
                      ",\n  \"email\": \"lea@example.org\",\n  \"role\": \"viewer\",\n  \"joined_at\": \"" + joined,
                  0),
      0u)
      << r.out;
  // Fractional seconds as far as they are not zero, and the zone.
  EXPECT_TRUE(std::regex_search(r.out, std::regex(":\\d\\d(\\.\\d*[1-9])?Z\"\n\\}\n$"))) << r.out;
}

TEST_F(GardensCommand, NotFoundNamesTheTrimmedValues) {
  int64_t gone = addUser("Gone", "gone@example.org", true);
  // The row stays in users with deleted_at set, so the second run below shows that a deleted
  // account counts as not found.
  ASSERT_EQ(db_->tryExec("UPDATE users SET deleted_at = now() WHERE id = " + std::to_string(gone)), "");
  // Only the garden is missing here, yet the message names all three values, because it does not
  // tell which lookup failed.
  RunResult r =
      run({"gardens", "add-user", "--garden-id", "987654", "--email", " lea@example.org ", "--role", " admin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: garden 987654, user lea@example.org, or role admin was not found\n");
  r = run({"gardens", "add-user", "--garden-id", garden_, "--email", "gone@example.org\t"});
  EXPECT_EQ(r.err, "error: garden " + garden_ + ", user gone@example.org, or role member was not found\n");
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM garden_members"), "0");
}

TEST_F(GardensCommand, SecondMembershipIsTheDatabasesError) {
  ASSERT_EQ(run({"gardens", "add-user", "--garden-id", garden_, "--email", "lea@example.org"}).status, 0);
  // The different role tells a refused insert from an update of the existing row: the stored role
  // must still be "member" at the end.
  RunResult r = run({"gardens", "add-user", "--garden-id", garden_, "--email", "lea@example.org", "--role", "owner"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The constraint's name shows that the server's own error reaches the operator, rather than
  // being reported as a missing garden, user or role.
  EXPECT_NE(r.err.find("garden_members_pkey"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("was not found"), std::string::npos) << r.err;
  EXPECT_EQ(db_->scalar("SELECT role FROM garden_members"), "member");
}

}  // namespace
}  // namespace verdanel
