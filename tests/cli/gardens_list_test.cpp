// "gardens list" and "gardens members" end to end against the real
// database.
#include <gtest/gtest.h>

#include "cli/commands/gardens.hpp"
#include "cli/output/align.hpp"
#include "cli/output/io.hpp"
#include "cli/output/json.hpp"
#include "cli/output/spool.hpp"
#include "core/text.hpp"
#include "users_fixture.hpp"

namespace verdanel {
namespace {

using testing::RunResult;

namespace json = cli::json;

// A garden and a member as the test keeps them; the store hands over views.
struct Garden {
  int64_t id;
  std::string name, owner;
  int64_t members;
  Timestamp created;
};
struct Member {
  int64_t userID;
  std::string email, name, role;
  Timestamp joined;
};

// Texts that test the escapes, the widths and the spool's framing; enough
// rows to spill a small budget many times over.
std::vector<Garden> gardenSample() {
  // Each of these rows holds its own edge: characters that JSON must escape, control bytes with an
  // invalid UTF-8 byte, the largest int64_t twice, and infinite times. The 5000 byte name is by
  // itself longer than the small budget of 4096 used below.
  std::vector<Garden> g = {
      {1, "Zoë \" quoted\" \\ back", "a&b<c>@example.org", 3, Timestamp{1777629600, 123456789, 7200}},
      {2, std::string("ctl\x01\t\n and \xe2\x80\xa8 and bad \xff byte"), "", 0, Timestamp::infinity()},
      {9223372036854775807, "", std::string(300, 'o'), 9223372036854775807, Timestamp::minusInfinity()},
      {4, std::string(5000, 'x'), "x@example.org", 1, Timestamp{0, 0, 0}},
  };
  // Adds 2990 rows, which makes 2994 with the four above. The remainders vary the lengths and
  // counts: row 10 gets ten extra letters in its name, row 40 gets none, and the member count runs
  // from 0 to 4.
  for (int64_t i = 10; i < 3000; ++i) {
    g.push_back({i, "Garten " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 40), 'u'),
                 "owner" + std::to_string(i % 17) + "@example.org", i % 5, Timestamp{1777629600 + i, 500000000, 0}});
  }
  return g;
}

// The same edges moved to the text columns of a member. This sample has 2993 rows, one fewer than
// gardenSample(), which matters where the listing test uses one count for both.
std::vector<Member> memberSample() {
  std::vector<Member> m = {
      {1, "a&b<c>@example.org", "Zoë \" quoted\" \\ back", "owner", Timestamp{1777629600, 123456789, 7200}},
      {2, "", std::string("ctl\x01\t\n and \xe2\x80\xa8 and bad \xff byte"), "erntehilfe-1", Timestamp::infinity()},
      {9223372036854775807, std::string(5000, 'e'), "", "", Timestamp{0, 0, 0}},
  };
  for (int64_t i = 10; i < 3000; ++i) {
    m.push_back({i, "user" + std::to_string(i) + "@example.org",
                 "Name " + std::string(static_cast<std::size_t>(i % 30), 'n'), i % 3 == 0 ? "owner" : "member",
                 Timestamp{1777629600 + i, 0, 0}});
  }
  return m;
}

// The rows as a store hands them over, failing before row failAt when
// failAfter is set.
template <class Row, class View, class Sink>
std::function<Error(const Sink&)> handOver(const std::vector<Row>& rows, View (*view)(const Row&), Error failAfter = {},
                                           std::size_t failAt = 0) {
  // The returned function keeps a reference to rows, so the vector must outlive it; the view
  // function, the error and the position are copied.
  return [&rows, view, failAfter, failAt](const Sink& each) -> Error {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // An Error counts as true when it holds a failure. With the default empty failAfter this
      // line never fires, even though failAt is then 0 and equals the first index.
      if (failAfter && i == failAt) return failAfter;
      // An error from the sink ends the listing at once and is passed on, so the rows after it are
      // not handed over.
      if (Error err = each(view(rows[i]))) return err;
    }
    // Success when failAfter is empty. Otherwise this is the failure after the last row, reached
    // when failAt is not the index of a row.
    return failAfter;
  };
}
// The values are given by position, and name and owner are both strings, so swapping them would
// still compile and only show up as wrong columns.
store::GardenRow gardenView(const Garden& g) { return {g.id, g.name, g.owner, g.members, g.created}; }
// Here email, name and role follow each other as three strings, so their order needs the same
// care.
store::GardenMemberRow memberView(const Member& m) { return {m.userID, m.email, m.name, m.role, m.joined}; }

// Gives the escaped form of one value. It is applied to each cell before the separating tabs and
// newlines are added, so the escaping never touches the separators.
std::string shown(const std::string& v) {
  std::string out;
  appendTerminalText(out, v);
  return out;
}

// What the listings printed when they held every row: the JSON tree
// written whole, and the aligner over the whole text.
std::string gardensAsBefore(const std::vector<Garden>& rows, bool asJSON) {
  // The JSON form takes the raw strings and the full timestamp and leaves the escaping to
  // writeJSON. The text form below escapes through shown() and cuts the time to whole seconds.
  if (asJSON) {
    json::Array out;
    for (const Garden& g : rows) {
      out.emplace_back(json::Object{
          {"id", g.id}, {"name", g.name}, {"owner", g.owner}, {"members", g.members}, {"created_at", g.created}});
    }
    cli::StringWriter w;
    // False means that no error came back.
    EXPECT_FALSE(cli::writeJSON(w, json::Value(std::move(out))));
    return w.text;
  }
  // Cells are separated by tabs and rows by newlines, which is the form alignColumns works on.
  std::string text = "ID\tNAME\tOWNER\tMEMBERS\tCREATED\n";
  for (const Garden& g : rows) {
    text += std::to_string(g.id) + "\t" + shown(g.name) + "\t" + shown(g.owner) + "\t" + std::to_string(g.members) +
            "\t" + g.created.rfc3339Seconds() + "\n";
  }
  // A column is as wide as its widest cell, so the aligner needs the last row before it can lay
  // out the first. That is why this reference builds the whole text first.
  return cli::alignColumns(text);
}

// The counterpart of gardensAsBefore() for members. The text form has no ID column, while the JSON
// form carries user_id.
std::string membersAsBefore(const std::vector<Member>& rows, bool asJSON) {
  if (asJSON) {
    json::Array out;
    for (const Member& m : rows) {
      out.emplace_back(json::Object{
          {"user_id", m.userID}, {"email", m.email}, {"name", m.name}, {"role", m.role}, {"joined_at", m.joined}});
    }
    cli::StringWriter w;
    EXPECT_FALSE(cli::writeJSON(w, json::Value(std::move(out))));
    return w.text;
  }
  std::string text = "EMAIL\tNAME\tROLE\tJOINED\n";
  for (const Member& m : rows) {
    text += shown(m.email) + "\t" + shown(m.name) + "\t" + shown(m.role) + "\t" + m.joined.rfc3339Seconds() + "\n";
  }
  return cli::alignColumns(text);
}

// Byte for byte what the whole list printed, whether the rows stayed in
// memory or went to the temporary file, for no rows as for many; nothing
// when the list fails, before any row, after a spill or after the last.
TEST(GardenListing, SameBytesAsTheWholeListAndNothingOnFailure) {
  const auto gardens = gardenSample();
  const auto members = memberSample();
  for (bool asJSON : {false, true}) {
    // The first budget, 64 << 20 or 67108864, holds the full sample in memory; the second, 4096,
    // cannot even hold the longest name.
    for (std::size_t budget : {std::size_t{64} << 20, std::size_t{4096}}) {
      SCOPED_TRACE(std::string(asJSON ? "JSON" : "text") + " budget " + std::to_string(budget));
      // Runs the full list and the empty one with the same budget, because an empty list still has
      // to print its header or "[]".
      for (std::size_t n : {gardens.size(), std::size_t{0}}) {
        // Needs a name and a lifetime of its own, since the function from handOver() refers to it
        // while the list is printed.
        const std::vector<Garden> g(gardens.begin(), gardens.begin() + static_cast<std::ptrdiff_t>(n));
        cli::Spool records(budget);
        cli::StringWriter out;
        ASSERT_FALSE(cli::printGardenList(out, asJSON, records,
                                          handOver<Garden, store::GardenRow, store::GardenSink>(g, gardenView)));
        // Makes sure that both paths are really taken: a spill needs rows and the small budget
        // together. Without it the small budget could stay in memory and the comparison would
        // still pass.
        EXPECT_EQ(records.spilled(), n != 0 && budget == 4096);
        // Compares with == inside EXPECT_TRUE so that a mismatch prints the first 400 bytes
        // instead of two complete listings.
        EXPECT_TRUE(out.text == gardensAsBefore(g, asJSON)) << out.text.substr(0, 400);

        // Here n only chooses between all members and none. Used as a count it would be 2994 and
        // run past the end of the 2993 members.
        const std::vector<Member> m(members.begin(),
                                    members.begin() + static_cast<std::ptrdiff_t>(n ? members.size() : 0));
        cli::Spool memberRecords(budget);
        cli::StringWriter memberOut;
        ASSERT_FALSE(
            cli::printGardenMembers(memberOut, asJSON, memberRecords,
                                    handOver<Member, store::GardenMemberRow, store::GardenMemberSink>(m, memberView)));
        EXPECT_TRUE(memberOut.text == membersAsBefore(m, asJSON)) << memberOut.text.substr(0, 400);
      }
      // Before the first row, in the middle, and after the last. For members the third value is
      // one beyond their row count, which has the same effect, because handOver() returns the
      // error once its loop is done.
      for (std::size_t failAt : {std::size_t{0}, std::size_t{2500}, gardens.size()}) {
        SCOPED_TRACE(failAt);
        cli::Spool records(budget);
        cli::StringWriter out;
        Error err = cli::printGardenList(out, asJSON, records,
                                         handOver<Garden, store::GardenRow, store::GardenSink>(
                                             gardens, gardenView, Error::make("server went away"), failAt));
        EXPECT_EQ(err.message(), "server went away");
        // The header counts as output too: nothing may be written until the last row has arrived
        // without an error.
        EXPECT_EQ(out.text, "");
        cli::Spool memberRecords(budget);
        // Writes to the same out as the garden list above. It was still empty there, so the check
        // below covers this call alone.
        err = cli::printGardenMembers(out, asJSON, memberRecords,
                                      handOver<Member, store::GardenMemberRow, store::GardenMemberSink>(
                                          members, memberView, Error::make("server went away"), failAt));
        EXPECT_EQ(err.message(), "server went away");
        EXPECT_EQ(out.text, "");
      }
    }
  }
}

// Adds helpers that write gardens and memberships straight into the tables. That lets a test fix
// the creation and joining times, on which the expected order and output depend.
class GardensList : public testing::userstest::CommandTest {
 protected:
  // Returns the new ID as text, ready to be joined into SQL, command words and expected output.
  // The $q$ quoting allows a single quote in the name, but not the sequence $q$ itself.
  std::string garden(const std::string& name, const std::string& created) {
    return db_->scalar("INSERT INTO gardens (name, created_at) VALUES ($q$" + name + "$q$, '" + created +
                       "') RETURNING id");
  }
  // Returns nothing because ASSERT_EQ needs a void function. A failure here leaves only the
  // helper, and the calling test runs on.
  void member(const std::string& gardenID, int64_t userID, const std::string& role, const std::string& joined) {
    ASSERT_EQ(db_->tryExec("INSERT INTO garden_members (garden_id, user_id, role, joined_at) VALUES (" + gardenID +
                           ", " + std::to_string(userID) + ", '" + role + "', '" + joined + "')"),
              "");
  }
  // Only marks the account as deleted. Its membership rows stay in the table, so the commands have
  // to leave it out themselves.
  void remove(int64_t userID) {
    ASSERT_EQ(db_->tryExec("UPDATE users SET deleted_at = now() WHERE id = " + std::to_string(userID)), "");
  }
};

TEST_F(GardensList, EmptyDatabase) {
  RunResult r = run({"gardens", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The header is printed even without rows, with two spaces between the columns.
  EXPECT_EQ(r.out, "ID  NAME  OWNER  MEMBERS  CREATED\n");
  r = run({"-json", "gardens", "list"});
  EXPECT_EQ(r.out, "[]\n");
}

TEST_F(GardensList, OneRowPerGardenWithItsFirstLiveOwnerAndLiveMembers) {
  int64_t ute = addUser("Ute", "ute@example.org", true);
  int64_t joerg = addUser("Jörg", "joerg.lang@example.org", true);
  int64_t gone = addUser("Gone", "gone@example.org", true);
  const std::string sonne = garden("Sonnengärtchen", "2026-04-01 08:00:00+00");
  // 09:30:00.5 at +02 is 07:30:00.5 in UTC. The text listing shows 07:30:00Z and the JSON keeps
  // the fraction.
  const std::string beet = garden("Beet", "2026-04-02 09:30:00.5+02");
  garden("Leer", "2026-04-03 00:00:00+00");
  // The deleted owner joined first, but only live accounts count.
  member(sonne, gone, "owner", "2026-04-01 08:00:00+00");
  // This owner joined a day before the next one, so his address is the one shown. With the deleted
  // account left out, two members remain.
  member(sonne, joerg, "owner", "2026-04-02 08:00:00+00");
  member(sonne, ute, "owner", "2026-04-03 08:00:00+00");
  // A viewer counts as a member but not as an owner, so this garden shows 1 member and an empty
  // owner column.
  member(beet, ute, "viewer", "2026-04-03 08:00:00+00");
  remove(gone);

  RunResult r = run({"gardens", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The widths count characters, not bytes: the longest name has 14 characters in 15 bytes, and
  // its column is 14 wide plus two spaces. The fixed gaps after the IDs, and the literal 3 for the
  // last garden, hold only while the numbering starts at 1 for each test.
  EXPECT_EQ(r.out, "ID  NAME            OWNER                   MEMBERS  CREATED\n" + sonne +
                       "   Sonnengärtchen  joerg.lang@example.org  2        2026-04-01T08:00:00Z\n" + beet +
                       "   Beet                                    1        2026-04-02T07:30:00Z\n" +
                       "3   Leer                                    0        2026-04-03T00:00:00Z\n");

  r = run({"-json", "gardens", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Cuts the output at the end of the first object, so this checks the first garden in full,
  // including the opening bracket and the key order.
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
  // Inserted first but joined last, so a listing in insertion order would fail the test.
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
  // Takes everything from this user's object to the end of the output, which also proves that it
  // is the last element and that the array is closed.
  EXPECT_EQ(r.out.substr(r.out.find("  {\n    \"user_id\": " + std::to_string(ute))),
            "  {\n    \"user_id\": " + std::to_string(ute) +
                ",\n    \"email\": \"ute@example.org\",\n    \"name\": \"Ute\",\n    \"role\": \"member\",\n"
                "    \"joined_at\": \"2026-04-03T08:00:00.25Z\"\n  }\n]\n");

  // A garden without members is no error.
  r = run({"gardens", "members", "--garden-id", empty});
  // Differs from an ID that does not exist, which is an error; see Refusals.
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
  // A missing --garden-id gives the same message as a negative one. The row with 424242 passes
  // that check and fails because this test creates no garden. The last row shows that command
  // names are case sensitive.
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
