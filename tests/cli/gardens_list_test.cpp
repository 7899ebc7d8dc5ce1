// "gardens list" and "gardens members" end to end against the real
// database.
#include <gtest/gtest.h>

#include "users_fixture.hpp"

namespace verdanel {
namespace {

using testing::RunResult;

class GardensList : public testing::userstest::CommandTest {
 protected:
  std::string garden(const std::string& name, const std::string& created) {
    return db_->scalar("INSERT INTO gardens (name, created_at) VALUES ($q$" + name + "$q$, '" + created +
                       "') RETURNING id");
  }
  void member(const std::string& gardenID, int64_t userID, const std::string& role, const std::string& joined) {
    ASSERT_EQ(db_->tryExec("INSERT INTO garden_members (garden_id, user_id, role, joined_at) VALUES (" + gardenID +
                           ", " + std::to_string(userID) + ", '" + role + "', '" + joined + "')"),
              "");
  }
  void remove(int64_t userID) {
    ASSERT_EQ(db_->tryExec("UPDATE users SET deleted_at = now() WHERE id = " + std::to_string(userID)), "");
  }
};

TEST_F(GardensList, EmptyDatabase) {
  RunResult r = run({"gardens", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ID  NAME  OWNER  MEMBERS  CREATED\n");
  r = run({"-json", "gardens", "list"});
  EXPECT_EQ(r.out, "[]\n");
}

TEST_F(GardensList, OneRowPerGardenWithItsFirstLiveOwnerAndLiveMembers) {
  int64_t ute = addUser("Ute", "ute@example.org", true);
  int64_t joerg = addUser("Jörg", "joerg.lang@example.org", true);
  int64_t gone = addUser("Gone", "gone@example.org", true);
  const std::string sonne = garden("Sonnengärtchen", "2026-04-01 08:00:00+00");
  const std::string beet = garden("Beet", "2026-04-02 09:30:00.5+02");
  garden("Leer", "2026-04-03 00:00:00+00");
  // The deleted owner joined first, but only live accounts count.
  member(sonne, gone, "owner", "2026-04-01 08:00:00+00");
  member(sonne, joerg, "owner", "2026-04-02 08:00:00+00");
  member(sonne, ute, "owner", "2026-04-03 08:00:00+00");
  member(beet, ute, "viewer", "2026-04-03 08:00:00+00");
  remove(gone);

  RunResult r = run({"gardens", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ID  NAME            OWNER                   MEMBERS  CREATED\n" + sonne +
                       "   Sonnengärtchen  joerg.lang@example.org  2        2026-04-01T08:00:00Z\n" + beet +
                       "   Beet                                    1        2026-04-02T07:30:00Z\n" +
                       "3   Leer                                    0        2026-04-03T00:00:00Z\n");

  r = run({"-json", "gardens", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("},")),
            "[\n  {\n    \"id\": " + sonne +
                ",\n    \"name\": \"Sonnengärtchen\",\n    \"owner\": \"joerg.lang@example.org\",\n"
                "    \"members\": 2,\n    \"created_at\": \"2026-04-01T08:00:00Z\"\n  ");
  EXPECT_NE(r.out.find("\"owner\": \"\",\n    \"members\": 1,\n    \"created_at\": \"2026-04-02T07:30:00.5Z\""),
            std::string::npos)
      << r.out;
}

TEST_F(GardensList, MembersInTheOrderTheyJoined) {
  int64_t ute = addUser("Ute", "ute@example.org", true);
  int64_t joerg = addUser("Jörg Lang", "joerg@example.org", false);
  int64_t gone = addUser("Gone", "gone@example.org", true);
  const std::string g = garden("Sonnengarten", "2026-04-01 08:00:00+00");
  const std::string empty = garden("Leer", "2026-04-01 08:00:00+00");
  member(g, ute, "member", "2026-04-03 08:00:00.25+00");
  member(g, joerg, "owner", "2026-04-02 08:00:00+00");
  member(g, gone, "admin", "2026-04-01 08:00:00+00");
  remove(gone);

  RunResult r = run({"gardens", "members", "--garden-id", g});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "EMAIL              NAME       ROLE    JOINED\n"
            "joerg@example.org  Jörg Lang  owner   2026-04-02T08:00:00Z\n"
            "ute@example.org    Ute        member  2026-04-03T08:00:00Z\n");

  r = run({"-json", "gardens", "members", "--garden-id=" + g});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(r.out.find("  {\n    \"user_id\": " + std::to_string(ute))),
            "  {\n    \"user_id\": " + std::to_string(ute) +
                ",\n    \"email\": \"ute@example.org\",\n    \"name\": \"Ute\",\n    \"role\": \"member\",\n"
                "    \"joined_at\": \"2026-04-03T08:00:00.25Z\"\n  }\n]\n");

  // A garden without members is no error.
  r = run({"gardens", "members", "--garden-id", empty});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "EMAIL  NAME  ROLE  JOINED\n");
  r = run({"-json", "gardens", "members", "--garden-id", empty});
  EXPECT_EQ(r.out, "[]\n");
}

TEST_F(GardensList, Refusals) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"gardens", "members"}, "garden-id must be a positive integer"},
      {{"gardens", "members", "--garden-id", "-2"}, "garden-id must be a positive integer"},
      {{"gardens", "members", "--garden-id", "424242"}, "garden 424242 was not found"},
      {{"gardens", "list", "all"}, "unexpected argument \"all\""},
      {{"gardens", "List"}, "unknown gardens command \"List\""},
  };
  for (const Case& c : cases) expectFailure(c.args, "error: " + c.err + "\n");
}

}  // namespace
}  // namespace verdanel
