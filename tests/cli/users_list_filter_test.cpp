// "users list" with its filters, end to end against the real database: the
// database narrows the list, the search text is a parameter whose LIKE
// characters match themselves.
#include <gtest/gtest.h>

#include "users_fixture.hpp"

namespace verdanel {
namespace {

using testing::RunResult;

// Fills a scratch database with nine accounts, one of them deleted, and checks which of them
// "users list" shows for each filter, in the order they were added. SetUp runs the base set-up
// first, since add needs the open database. The tests here just read, so ids and counts stay as
// SetUp left them. Text listings are reduced to their addresses by emails and compared with the
// expected ones, while the JSON form is compared byte for byte.
class UsersListFilter : public testing::userstest::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // A skip or a fatal failure in the base set-up returns from that function alone. Without this
    // check add would go on with a null db_.
    if (IsSkipped() || HasFatalFailure()) return;
    // Dollar quoting keeps the quotes and backslashes of the fixture intact.
    add("Ada Admin", "ada@example.org", true, "application:admin");
    add("Ben Inactive Admin", "ben@example.org", false, "application:admin");
    add("Cleo", "cleo@garten.example", false, "application:user");
    add("100% Gärtner", "percent@example.org", true, "application:user");
    add("snake_case", "snake@example.org", true, "application:user");
    add("O'Brien", "obrien@example.org", false, "application:user");
    add("Back\\slash", "backslash@example.org", true, "application:user");
    add("Plain", "x_y@example.org", true, "application:user");
    // Inactive, an administrator and with "Admin" in the name, this account would match several of
    // the filters, so its absence shows that deleted accounts are left out first.
    int64_t gone = add("Gone Admin", "gone@example.org", false, "application:admin");
    ASSERT_EQ(db_->tryExec("UPDATE users SET deleted_at = now() WHERE id = " + std::to_string(gone)), "");
  }

  int64_t add(const std::string& name, const std::string& email, bool active, const std::string& role) {
    // The quoting ends at the next $q$, so a name or address passed here must not contain that
    // text.
    return std::stoll(db_->scalar(
        "INSERT INTO users (name, email, password_hash, activated, application_role, created_at, updated_at) "
        "VALUES ($q$" +
        name + "$q$, $q$" + email + "$q$, 'h', " + (active ? "true" : "false") + ", '" + role +
        "', '2026-05-01 10:00:00+00', '2026-05-01 10:00:00+00') RETURNING id"));
  }

  // The addresses of a text listing, in order.
  static std::vector<std::string> emails(const std::string& table) {
    std::vector<std::string> out;
    std::istringstream in(table);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      std::istringstream cells(line);
      std::string id, word;
      cells >> id;
      while (cells >> word) {
        if (word.find('@') != std::string::npos) {
          out.push_back(word);
          break;
        }
      }
    }
    return out;
  }
};

TEST_F(UsersListFilter, NarrowsTheList) {
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> want;
  };
  // --active=false counts as no filter, so administrators of both states are listed. "Garten"
  // finds an address but not "Gärtner", since case is ignored and accents are not. A search of
  // blanks lists all eight.
  const std::vector<Case> cases = {
      {{"--active"},
       {"ada@example.org", "percent@example.org", "snake@example.org", "backslash@example.org", "x_y@example.org"}},
      {{"--inactive"}, {"ben@example.org", "cleo@garten.example", "obrien@example.org"}},
      {{"--role", "application:admin"}, {"ada@example.org", "ben@example.org"}},
      {{"--role", " application:admin ", "--inactive"}, {"ben@example.org"}},
      {{"--active=false", "--role", "application:admin"}, {"ada@example.org", "ben@example.org"}},
      // Name or address, ignoring case.
      {{"--search", "ADMIN"}, {"ada@example.org", "ben@example.org"}},
      {{"--search", "Garten"}, {"cleo@garten.example"}},
      {{"--search", "gärtner"}, {"percent@example.org"}},
      {{"--search", "brien", "--active"}, {}},
      {{"--search", "  "},
       {"ada@example.org", "ben@example.org", "cleo@garten.example", "percent@example.org", "snake@example.org",
        "obrien@example.org", "backslash@example.org", "x_y@example.org"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    std::vector<std::string> args = {"users", "list"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // emails drops the first line unread, so the header is checked here.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')).substr(0, 4), "ID  ");
    EXPECT_EQ(emails(r.out), c.want) << r.out;
  }
}

TEST_F(UsersListFilter, HostileSearchTextMatchesItself) {
  struct Case {
    std::string search;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"%", {"percent@example.org"}},
      {"0%", {"percent@example.org"}},
      {"_", {"snake@example.org", "x_y@example.org"}},
      {"e_c", {"snake@example.org"}},
      {"'", {"obrien@example.org"}},
      {"\\", {"backslash@example.org"}},
      {"k\\s", {"backslash@example.org"}},
      {"%%", {}},
      {"\\%", {}},
      {"'; DROP TABLE users; --", {}},
      {"$q$", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search);
    RunResult r = run({"users", "list", "--search", c.search});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(emails(r.out), c.want) << r.out;
  }
  // Nine includes the deleted account, and shows that the table outlived the DROP TABLE text.
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM users"), "9");
}

TEST_F(UsersListFilter, JsonIsTheFilteredArray) {
  RunResult r = run({"-json", "users", "list", "--role", "application:admin", "--inactive"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The database is new for each test, so the second account added has id 2.
  EXPECT_EQ(r.out,
            "[\n"
            "  {\n"
            "    \"id\": 2,\n"
            "    \"name\": \"Ben Inactive Admin\",\n"
            "    \"email\": \"ben@example.org\",\n"
            "    \"activated\": false,\n"
            "    \"role\": \"application:admin\",\n"
            "    \"created_at\": \"2026-05-01T10:00:00Z\",\n"
            "    \"updated_at\": \"2026-05-01T10:00:00Z\"\n"
            "  }\n"
            "]\n");
  // With no match the JSON is still an array, and the table below still has its header.
  r = run({"-json", "users", "list", "--search", "nobody"});
  EXPECT_EQ(r.out, "[]\n");
  r = run({"users", "list", "--search", "nobody"});
  EXPECT_EQ(r.out, "ID  NAME  EMAIL  ACTIVE  ROLE  CREATED\n");
}

TEST_F(UsersListFilter, WithoutAFilterTheListIsThePlainOne) {
  RunResult plain = run({"users", "list"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  // An empty text, a blank role and a flag set to false must each give the same bytes as no option
  // at all.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"users", "list", "--search", ""}, {"users", "list", "--role", " "}, {"users", "list", "--active=false"}}) {
    RunResult r = run(args);
    EXPECT_EQ(r.out, plain.out) << ::testing::PrintToString(args);
  }
  EXPECT_EQ(emails(plain.out).size(), 8u);
}

TEST_F(UsersListFilter, Refusals) {
  struct Case {
    std::vector<std::string> options;
    std::string err;
  };
  // "\xe4" is not followed by the continuation bytes that UTF-8 asks for, and "\xc3" opens a
  // two-byte character that the text ends before. Roles are compared with their case.
  const std::vector<Case> cases = {
      {{"--active", "--inactive"}, "--active and --inactive are mutually exclusive"},
      {{"--role", "Application:Admin"}, "role must be application:user or application:admin"},
      {{"--role", "owner"}, "role must be application:user or application:admin"},
      {{"--search"}, "flag needs an argument: -search"},
      // Text in Latin-1 from an old terminal is refused here, not by the server.
      {{"--search", "G\xe4rtner"}, "search must be valid UTF-8 text"},
      {{"--search", "ok\xc3"}, "search must be valid UTF-8 text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    std::vector<std::string> args = {"users", "list"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // What comes before the last "error: " is not compared. If there is none, substr throws and
    // the test fails.
    EXPECT_EQ(r.err.substr(r.err.rfind("error: ")), "error: " + c.err + "\n");
  }
}

}  // namespace
}  // namespace verdanel
