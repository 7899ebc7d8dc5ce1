// Text from the database on the operator's terminal, end to end against a
// scratch database: display names that try to drive the screen or forge
// rows, notices and errors of triggers, and points in time the usual form
// cannot show. Text output shows such values escaped, JSON output stays as
// it was, and ordinary text is untouched.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "support/hidden_text.hpp"
#include "users_fixture.hpp"

namespace verdanel {
namespace {

using testing::RunResult;
using testing::userstest::CommandTest;

class HostileText : public CommandTest {};

// Names as a hostile account holder sets them, and how text output shows them.
struct Name {
  std::string stored;
  std::string shown;
};

const std::vector<Name>& names() {
  static const std::vector<Name> all{
      {"\x1b[8m", "\\x1b[8m"},  // hides everything after it
      {"\x1b[0m\r\x1b[2K\x1b[1A\x1b[2K\r7  Zoe Cleanup", "\\x1b[0m\\r\\x1b[2K\\x1b[1A\\x1b[2K\\r7  Zoe Cleanup"},
      {"Ada\n9   Forged\tRow", "Ada\\n9   Forged\\tRow"},
      {"Gärtner 日本 😀", "Gärtner 日本 😀"},
      {"abc\u202egpj.exe\u2066", "abc\\u202egpj.exe\\u2066"},
      {"\u009b2J\x7f", "\\u009b2J\\x7f"},
  };
  return all;
}

TEST_F(HostileText, ListShowsEveryValueInItsCell) {
  for (std::size_t i = 0; i < names().size(); ++i) {
    addUser(names()[i].stored, "u" + std::to_string(i + 1) + "@example.org", true);
  }
  ASSERT_EQ(db_->tryExec("UPDATE users SET application_role = 'application:admin' WHERE id = 1"), "");

  RunResult r = run({"users", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  // One line per account; the widest name, measured as shown, sets the column.
  EXPECT_EQ(r.out,
            "ID  NAME                                            EMAIL           ACTIVE  ROLE               CREATED\n"
            "1   \\x1b[8m                                         u1@example.org  true    application:admin  "
            "2026-05-01T10:00:00Z\n"
            "2   \\x1b[0m\\r\\x1b[2K\\x1b[1A\\x1b[2K\\r7  Zoe Cleanup  u2@example.org  true    application:user   "
            "2026-05-01T10:00:00Z\n"
            "3   Ada\\n9   Forged\\tRow                            u3@example.org  true    application:user   "
            "2026-05-01T10:00:00Z\n"
            "4   Gärtner 日本 😀                                    u4@example.org  true    application:user   "
            "2026-05-01T10:00:00Z\n"
            "5   abc\\u202egpj.exe\\u2066                          u5@example.org  true    application:user   "
            "2026-05-01T10:00:00Z\n"
            "6   \\u009b2J\\x7f                                    u6@example.org  true    application:user   "
            "2026-05-01T10:00:00Z\n");
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

TEST_F(HostileText, RecordsShowTheEscapedNameAndJsonKeepsItsOwnEscapes) {
  for (std::size_t i = 0; i < names().size(); ++i) {
    const Name& n = names()[i];
    const std::string email = "u" + std::to_string(i + 1) + "@example.org";
    addUser(n.stored, email, false);
    const std::string id = std::to_string(i + 1);
    const std::string record = "ID:      " + id + "\nName:    " + n.shown + "\nEmail:   " + email +
                               "\nActive:  %s\nRole:    application:user\n";
    // Reading, and each kind of change that prints the account.
    struct Step {
      std::vector<std::string> args;
      const char* active;
    };
    const Step steps[] = {
        {{"users", "show", "--email", email}, "false"},
        {{"users", "activate", "--email", email}, "true"},
        {{"users", "set-role", "--email", email, "--role", "application:user"}, "true"},
    };
    for (const Step& s : steps) {
      RunResult r = run(s.args);
      EXPECT_EQ(r.status, 0) << r.err;
      std::string want = record;
      want.replace(want.find("%s"), 2, s.active);
      EXPECT_EQ(r.out, want) << s.args[1] << " " << n.shown;
    }
  }
  // JSON output escapes as JSON does, as before.
  RunResult r = run({"-json", "users", "show", "--email", "u2@example.org"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"name\": \"\\u001b[0m\\r\\u001b[2K\\u001b[1A\\u001b[2K\\r7  Zoe Cleanup\",\n"),
            std::string::npos)
      << r.out;
}

TEST_F(HostileText, GardenTablesShowEveryValueInItsCell) {
  const int64_t user = addUser(names()[2].stored, "u1@example.org", true);
  const std::string garden = db_->scalar("INSERT INTO gardens (name, created_at) VALUES ($q$" + names()[1].stored +
                                         "$q$, '2026-04-01 08:00:00+00') RETURNING id");
  ASSERT_EQ(db_->tryExec("INSERT INTO garden_members (garden_id, user_id, role, joined_at) VALUES (" + garden + ", " +
                         std::to_string(user) + ", 'owner', '2026-04-02 08:00:00+00')"),
            "");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"gardens", "list"},
       "ID  NAME                                            OWNER           MEMBERS  CREATED\n"
       "1   \\x1b[0m\\r\\x1b[2K\\x1b[1A\\x1b[2K\\r7  Zoe Cleanup  u1@example.org  1        2026-04-01T08:00:00Z\n"},
      {{"gardens", "members", "--garden-id", garden},
       "EMAIL           NAME                  ROLE   JOINED\n"
       "u1@example.org  Ada\\n9   Forged\\tRow  owner  2026-04-02T08:00:00Z\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[1];
  }
}

// Triggers that talk: each notice becomes one escaped "warning:" line, the
// error text reaches the error line escaped, and a notice the error repeats
// is not shown twice.
TEST_F(HostileText, NoticesAndServerErrorsAreOneEscapedLineEach) {
  addUser("Rita", "rita@example.org", true);
  addUser("Otto", "otto@example.org", true);
  ASSERT_EQ(db_->tryExec(R"sql(
    CREATE FUNCTION talk() RETURNS trigger LANGUAGE plpgsql AS $$
    BEGIN
      IF NEW.email = 'otto@example.org' THEN
        RAISE WARNING E'\x1b[2Jrefused\nfor Otto';
        RAISE EXCEPTION E'\x1b[2Jrefused\nfor Otto' USING HINT = E'hint\ttext';
      END IF;
      RAISE WARNING E'\x1b[2Jcleared\nsecond line\t\u202eend';
      RAISE NOTICE 'plain notice';
      RETURN NEW;
    END $$;
    CREATE TRIGGER talk BEFORE UPDATE ON users FOR EACH ROW EXECUTE FUNCTION talk();)sql"),
            "");
  struct Case {
    std::string email;
    int status;
    std::string out, err;
  };
  const Case cases[] = {
      {"rita@example.org", 0,
       "ID:      1\nName:    Rita\nEmail:   rita@example.org\nActive:  true\nRole:    application:admin\n",
       "warning: WARNING: \\x1b[2Jcleared second line\\t\\u202eend (SQLSTATE 01000)\n"
       "warning: NOTICE: plain notice (SQLSTATE 00000)\n"},
      {"otto@example.org", 1, "", "error: ERROR: \\x1b[2Jrefused for Otto (SQLSTATE P0001)\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run({"users", "set-role", "--email", c.email, "--role", "application:admin"});
    EXPECT_EQ(r.status, c.status) << c.email;
    EXPECT_EQ(r.out, c.out) << c.email;
    EXPECT_EQ(r.err, c.err) << c.email;
  }
}

// The number of times needle occurs in hay.
std::size_t count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) ++n;
  return n;
}

// Every hidden character, planted in every cell and line that shows stored
// text: the names, addresses and roles of the account outputs, the garden's
// name and owner, the members' addresses and garden roles, the record after
// a change, a notice and the server's and the tool's error lines.
TEST_F(HostileText, EveryOutputEscapesEveryHiddenCharacter) {
  const testing::HiddenValue v = testing::hiddenValue();
  const std::string& h = v.stored;
  const std::string& e = v.shown;
  const int64_t ada = addUser(h, "ada@example.org", false);
  const int64_t owner = addUser("Owner", "o" + h + "@example.org", true);
  const int64_t paul = addUser("Paul", "paul@example.org", true);
  ASSERT_EQ(db_->tryExec("UPDATE users SET application_role = $q$" + h + "$q$ WHERE id = " + std::to_string(ada)), "");
  ASSERT_EQ(db_->tryExec("INSERT INTO roles (name, scope) VALUES ($q$" + h + "$q$, 'garden')"), "");
  const std::string garden = db_->scalar("INSERT INTO gardens (name, created_at) VALUES ($q$" + h +
                                         "$q$, '2026-04-01 08:00:00+00') RETURNING id");
  const std::string second = db_->scalar("INSERT INTO gardens (name) VALUES ($q$" + h + "$q$) RETURNING id");
  const auto member = [&](const std::string& g, int64_t user, const std::string& role) {
    ASSERT_EQ(db_->tryExec("INSERT INTO garden_members (garden_id, user_id, role) VALUES (" + g + ", " +
                           std::to_string(user) + ", $q$" + role + "$q$)"),
              "");
  };
  member(garden, owner, "owner");
  member(garden, ada, h);
  member(second, paul, "owner");
  // A trigger that repeats the name in a notice, and refuses a deactivation
  // with the name in its error.
  ASSERT_EQ(db_->tryExec(R"sql(
    CREATE FUNCTION talk() RETURNS trigger LANGUAGE plpgsql AS $$
    BEGIN
      IF NOT NEW.activated THEN RAISE EXCEPTION '%', NEW.name; END IF;
      RAISE WARNING '%', NEW.name;
      RETURN NEW;
    END $$;
    CREATE TRIGGER talk BEFORE UPDATE ON users FOR EACH ROW EXECUTE FUNCTION talk();)sql"),
            "");
  const std::string record = "ID:      " + std::to_string(ada) + "\nName:    " + e +
                             "\nEmail:   ada@example.org\nActive:  %s\nRole:    " + e + "\n";
  const auto withActive = [&](const char* active) {
    std::string r = record;
    return r.replace(r.find("%s"), 2, active);
  };
  // Where the error line holds the server's own text, its backslashes stay
  // as they are: the tool's messages quote every value they name.
  std::string serverText = e;
  serverText.replace(serverText.size() - 5, 5, "\\x1b");

  struct Case {
    std::vector<std::string> args;
    int status;
    std::size_t shown;  // how often the shown form is in the output
    std::string out;    // the whole output where it does not hang on column widths
    std::string err;
  };
  const Case cases[] = {
      {{"users", "list"}, 0, 3, "", ""},
      {{"users", "show", "--email", "ada@example.org"}, 0, 2, withActive("false"), ""},
      {{"gardens", "list"}, 0, 3, "", ""},
      {{"gardens", "members", "--garden-id", garden}, 0, 3, "", ""},
      {{"users", "activate", "--email", "ada@example.org"},
       0,
       2,
       withActive("true"),
       "warning: WARNING: " + e + " (SQLSTATE 01000)\n"},
      {{"gardens", "remove-user", "--garden-id", second, "--email", "paul@example.org"},
       1,
       0,
       "",
       "error: user paul@example.org is the last owner of garden " + second + " \"" + e + "\"\n"},
      {{"users", "deactivate", "--email", "ada@example.org"},
       1,
       0,
       "",
       "error: ERROR: " + serverText + " (SQLSTATE P0001)\n"},
      {{"gardens", "remove-user", "--garden-id", garden, "--email", "ada@example.org"},
       0,
       1,
       "Removed user ada@example.org (" + e + ") from garden " + garden + ".\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(count(r.out, e), c.shown) << r.out;
    if (!c.out.empty() || c.status != 0) { EXPECT_EQ(r.out, c.out); }
    EXPECT_EQ(r.err, c.err);
    for (const testing::HiddenCharacter& hc : testing::hiddenCharacters()) {
      EXPECT_EQ(r.out.find(hc.text), std::string::npos) << hc.escaped;
      EXPECT_EQ(r.err.find(hc.text), std::string::npos) << hc.escaped;
    }
  }
  // JSON writes them as \u escapes, and a parser reads the stored values.
  const std::vector<std::vector<std::string>> jsonRuns = {
      {"-json", "users", "list"},
      {"-json", "users", "show", "--email", "ada@example.org"},
      {"-json", "gardens", "list"},
      {"-json", "gardens", "members", "--garden-id", garden},
  };
  for (const auto& args : jsonRuns) {
    SCOPED_TRACE(::testing::PrintToString(args));
    RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const testing::HiddenCharacter& hc : testing::hiddenCharacters()) {
      EXPECT_EQ(r.out.find(hc.text), std::string::npos) << hc.escaped;
    }
    const std::string quoted = nlohmann::json(h).dump();
    EXPECT_NE(nlohmann::json::parse(r.out).dump().find(quoted.substr(1, quoted.size() - 2)), std::string::npos)
        << r.out;
  }
}

TEST_F(HostileText, TimesTheUsualFormCannotShow) {
  // Amsterdam kept its local mean time, 19 minutes 32 seconds ahead of UTC,
  // until 1937.
  ASSERT_EQ(db_->tryExec("ALTER DATABASE " + db_->name() + " SET timezone = 'Europe/Amsterdam'"), "");
  addUser("Ewig", "ewig@example.org", true, "infinity");
  addUser("Nie", "nie@example.org", true, "-infinity");
  addUser("Alt", "alt@example.org", true, "1920-01-01 12:00:00.5+00");
  addUser("Neu", "neu@example.org", true, "2026-05-01 10:00:00+00");

  RunResult r = run({"users", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "ID  NAME  EMAIL             ACTIVE  ROLE              CREATED\n"
            "1   Ewig  ewig@example.org  true    application:user  infinity\n"
            "2   Nie   nie@example.org   true    application:user  -infinity\n"
            "3   Alt   alt@example.org   true    application:user  1920-01-01T12:00:00Z\n"
            "4   Neu   neu@example.org   true    application:user  2026-05-01T12:00:00+02:00\n");

  struct Case {
    std::string email, created;
  };
  const Case cases[] = {
      {"ewig@example.org", "infinity"},
      {"nie@example.org", "-infinity"},
      {"alt@example.org", "1920-01-01T12:00:00.5Z"},
      {"neu@example.org", "2026-05-01T12:00:00+02:00"},
  };
  for (const Case& c : cases) {
    r = run({"-json", "users", "show", "--email", c.email});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"created_at\": \"" + c.created + "\",\n  \"updated_at\": \"" + c.created + "\"\n"),
              std::string::npos)
        << r.out;
  }
}

}  // namespace
}  // namespace verdanel
