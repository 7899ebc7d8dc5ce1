// "users import" and the invitation-state listings end to end against the
// real database: one transaction for the whole file, every problem reported
// before anything is written, skipped and dry runs, mails after the commit,
// the production question.
#include <crypt.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>

#include "users_fixture.hpp"

namespace verdanel {
namespace {

using testing::RunResult;

// Drives the built binary's "users import" with files from the scratch folder, then compares the
// exit status, both output streams and what the database holds afterwards. The import helper puts
// the command words together and hands them to the fixture's run, while rows turns -json output
// back into one JSON value a line. A test's state lives in its scratch database and folder, so
// gardens and accounts that a file refers to must be inserted before the run. Two more suites on
// the same base cover the listings by invitation state and the cull of lapsed accounts, with
// tokens put straight into the table.
class UsersImport : public testing::userstest::CommandTest {
 protected:
  // Writes a file into the scratch folder; returns its path.
  std::string file(const std::string& name, const std::string& text) {
    std::string path = scratch_ + "/" + name;
    // The stream is a temporary, so it is flushed and closed when this statement ends, before a
    // caller can start the binary on the path. Binary mode keeps "\r\n" and bytes such as \xe9 as
    // given, and an earlier file of the same name is replaced.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  RunResult import(const std::vector<std::string>& args, const std::string& input = "",
                   std::map<std::string, std::string> extra = {}) {
    std::vector<std::string> words = {"users", "import"};
    // -json is a global option and goes before the command words: {"-json", "--file", p} becomes
    // -json users import --file p. A test has to pass it first, as the loop below drops it from
    // any other place.
    if (!args.empty() && args[0] == "-json") words.insert(words.begin(), "-json");
    for (const auto& a : args) {
      if (a != "-json") words.push_back(a);
    }
    // emplace leaves an existing entry alone, so a test could still choose its own number of
    // workers; otherwise the import runs with 2.
    extra.emplace("VERDANEL_IMPORT_WORKERS", "2");
    return run(words, input, extra);
  }
  // string_agg over no rows is NULL, and coalesce turns that into "", which is what an empty table
  // compares equal to.
  std::string users() { return db_->scalar("SELECT coalesce(string_agg(email, ',' ORDER BY id), '') FROM users"); }
  std::vector<nlohmann::json> rows(const std::string& out) {
    std::vector<nlohmann::json> v;
    std::istringstream in(out);
    // parse throws on a line that is not JSON, an empty one included, so stray output fails the
    // test here.
    for (std::string line; std::getline(in, line);) v.push_back(nlohmann::json::parse(line));
    return v;
  }
};

TEST_F(UsersImport, InvitesEveryAccountAndMailsThemAfterTheCommit) {
  std::string garden = db_->scalar("INSERT INTO gardens (name) VALUES ('Nord') RETURNING id");
  // The quoted name holds a comma: splitting at each comma would find six fields in the first row
  // instead of five. That row also leaves the role and both garden cells empty, and the lines end
  // in CR LF.
  std::string path = file("class.csv",
                          "name,email,role,garden_id,garden_role\r\n"
                          "\"Gärtner, Ada\",ada@example.org,,,\r\n"
                          "Bea,bea@example.org,application:admin," +
                              garden + ",viewer\r\n");
  RunResult r = import({"-json", "--file", path, "--invite", "--send-email"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto out = rows(r.out);
  ASSERT_EQ(out.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& row = out[i];
    EXPECT_EQ(row["line"], i + 2);
    EXPECT_EQ(row["result"], "created");
    EXPECT_EQ(row["email_sent"], true);
    const std::string token = row["activation_token"];
    EXPECT_EQ(row["activation_url"], "https://garten.example/activate?token=" + token);
    EXPECT_EQ(row["generated_password"].get<std::string>().size(), 26u);
    // The stored digest is the token's, and the mail carries it.
    EXPECT_EQ(db_->scalar("SELECT count(*) FROM tokens WHERE scope = 'activation' AND hash = sha256(convert_to('" +
                          token + "', 'UTF8')) AND user_id = " + std::to_string(row["id"].get<int64_t>())),
              "1");
    // Both mails land in one file, so each token is searched for in the whole text.
    EXPECT_NE(readMailFile().find(token), std::string::npos);
  }
  EXPECT_EQ(out[0]["email"], "ada@example.org");
  // The empty role cell has become application:user. Joined with ||, a boolean is written as
  // "false"; selected by itself, as in the next test, it comes back as "t" or "f".
  EXPECT_EQ(db_->scalar("SELECT name || ' ' || application_role || ' ' || activated FROM users WHERE email = "
                        "'ada@example.org'"),
            "Gärtner, Ada application:user false");
  EXPECT_EQ(db_->scalar("SELECT m.role FROM garden_members m JOIN users u ON u.id = m.user_id WHERE u.email = "
                        "'bea@example.org' AND m.garden_id = " +
                        garden),
            "viewer");
  // The password printed is the one stored, hashed as the web application
  // checks it.
  const std::string hash = db_->scalar(
      "SELECT convert_from(password_hash, 'UTF8') FROM users WHERE email = "
      "'bea@example.org'");
  // The bcrypt prefix: variant 2a with cost 12, which means 2^12 = 4096 rounds.
  EXPECT_EQ(hash.substr(0, 7), "$2a$12$");
  // crypt reads the variant, cost and salt from the stored hash, so the right password gives the
  // same string again. The result sits in a buffer that the next call may overwrite, hence the
  // copy before the comparison.
  const char* again = crypt(out[1]["generated_password"].get<std::string>().c_str(), hash.c_str());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(std::string(again), hash);
}

TEST_F(UsersImport, ActiveImportPrintsATableAndASummary) {
  RunResult r = import({"--file", "-", "--active"}, "{\"name\":\"Ada\",\"email\":\"ada@example.org\"}\n");
  ASSERT_EQ(r.status, 0) << r.err;
  std::regex want(
      "LINE  EMAIL            ID  RESULT   PASSWORD\n"
      "1     ada@example\\.org  [0-9]+   created  [A-Z2-7]{26}\n"
      "Created: 1, skipped: 0\n");
  EXPECT_TRUE(std::regex_match(r.out, want)) << r.out;
  EXPECT_EQ(db_->scalar("SELECT activated FROM users"), "t");
  // Accounts imported as active need no activation token.
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM tokens"), "0");
}

TEST_F(UsersImport, ReportsEveryProblemAndWritesNothing) {
  // This account is the duplicate in the first case, and the one address that must be left after
  // each case.
  addUser("Old", "old@example.org", true);
  // Each garden has a role of its own; a role belongs to one garden only.
  const std::string nord = db_->scalar("INSERT INTO gardens (name) VALUES ('Nord') RETURNING id");
  const std::string sued = db_->scalar("INSERT INTO gardens (name) VALUES ('Süd') RETURNING id");
  ASSERT_EQ(db_->tryExec("INSERT INTO roles (name, scope, garden_id) VALUES ('ernte-nord', 'garden', " + nord +
                         "), ('ernte-sued', 'garden', " + sued + ")"),
            "");
  // The ids count upwards and the garden in sued is the newest, so an id 100 higher belongs to no
  // garden.
  const std::string noGarden = std::to_string(std::stoll(sued) + 100);
  struct Case {
    const char* what;
    std::string text;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"rows with problems, in the file and in the database",
       "name,email\nA,a@example.org\nB,bad\n,c@example.org\nD,A@example.org\nE,old@example.org\nF,f@example.org,x\n",
       "line 3: email: must be a valid email address\n"
       "line 4: name: must be provided\n"
       "line 5: email: already on line 2\n"
       "line 7: 3 fields, but the header has 2\n"
       "line 6: email: a user with email old@example.org already exists\n",
       "error: 5 rows have problems; nothing was imported\n"},
      {"garden roles the gardens do not have",
       "name,email,garden_id,garden_role\n"
       "A,a@example.org," +
           nord +
           ",ernte-nord\n"
           "B,b@example.org," +
           nord +
           ",ernte-sued\n"
           "C,c@example.org," +
           nord +
           ",Ernte-Nord\n"
           "D,d@example.org," +
           noGarden + ",ernte-nord\n",
       "line 3: garden_role: ernte-sued is not a role of garden " + nord +
           "\n"
           "line 4: garden_role: Ernte-Nord is not a role of garden " +
           nord +
           "\n"
           "line 5: garden_id: garden " +
           noGarden + " or its role ernte-nord was not found\n",
       "error: 3 rows have problems; nothing was imported\n"},
      {"unknown column", "name,email,password\n", "",
       "error: " + scratch_ +
           "/in.csv: line 1: header: unknown column \"password\" (known: name, email, role, garden_id, "
           "garden_role)\n"},
      {"no email column", "name\nA\n", "",
       "error: " + scratch_ + "/in.csv: line 1: header: the column email is missing\n"},
      {"empty file", "", "", "error: no rows to import\n"},
      {"not UTF-8", "name,email\nAd\xe9,a@example.org\n", "line 2: name: is not valid UTF-8 (byte 3)\n",
       "error: 1 row has problems; nothing was imported\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // in.csv is written anew for each case. --invite is used so that a row which slipped through
    // would also show up in the token count below.
    RunResult r = import({"--file", file("in.csv", c.text), "--invite"});
    EXPECT_EQ(r.status, 1);
    // Problems of rows go to standard output and their number to standard error. A bad header
    // stops the import before the rows, so there standard output stays empty.
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(users(), "old@example.org");
    EXPECT_EQ(db_->scalar("SELECT count(*) FROM tokens"), "0");
  }
}

TEST_F(UsersImport, ASecondRunWithSkipExistingChangesNothing) {
  std::string path =
      file("in.ndjson", "{\"name\":\"A\",\"email\":\"a@example.org\"}\n{\"name\":\"B\",\"email\":\"b@example.org\"}\n");
  RunResult first = import({"--file", path, "--active", "--skip-existing"});
  ASSERT_EQ(first.status, 0) << first.err;
  // updated_at is part of the snapshot, so rewriting a row with the same values and a new time
  // would be noticed.
  const std::string before = db_->scalar("SELECT string_agg(id || email || updated_at, ',' ORDER BY id) FROM users");
  RunResult again = import({"-json", "--file", path, "--active", "--skip-existing"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out,
            "{\"line\":1,\"email\":\"a@example.org\",\"result\":\"skipped\"}\n"
            "{\"line\":2,\"email\":\"b@example.org\",\"result\":\"skipped\"}\n");
  EXPECT_EQ(db_->scalar("SELECT string_agg(id || email || updated_at, ',' ORDER BY id) FROM users"), before);
  // Without it, the same file is refused whole.
  RunResult refused = import({"--file", path, "--active"});
  // Both addresses exist by now, so without the option each of the two rows is a problem.
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "error: 2 rows have problems; nothing was imported\n");
}

TEST_F(UsersImport, DryRunShowsTheOutcomeAndWritesNothing) {
  addUser("B", "b@example.org", true);
  RunResult r = import({"--file", file("in.csv", "name,email\nA,a@example.org\nB,b@example.org\n"), "--invite",
                        "--skip-existing", "--dry-run", "--send-email"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Nothing has been created, so the id, password and link are shown as "-".
  EXPECT_EQ(r.out,
            "LINE  EMAIL          ID  RESULT            PASSWORD  ACTIVATION URL\n"
            "2     a@example.org  -   would be created  -         -\n"
            "3     b@example.org  -   skipped           -         -\n"
            "Dry run, nothing was written. Would create: 1, skipped: 1\n");
  EXPECT_EQ(users(), "b@example.org");
  // A mail file that does not exist also reads as "", so this holds whether or not it was created.
  EXPECT_EQ(readMailFile(), "");
}

TEST_F(UsersImport, AMailThatFailsUndoesNothing) {
  // These entries replace the file mode that run sets. Delivery goes to port 1 on the loopback
  // address, where no mail server is expected.
  RunResult r = import(
      {"-json", "--file", file("in.csv", "name,email\nA,a@example.org\nB,b@example.org\n"), "--invite", "--send-email"},
      "", {{"VERDANEL_SMTP_MODE", "smtp"}, {"VERDANEL_SMTP_HOST", "127.0.0.1"}, {"VERDANEL_SMTP_PORT", "1"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: 2 invitations were not sent (lines 2, 3)\n");
  auto out = rows(r.out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]["email_sent"], false);
  // The wording depends on the mailer, so just its presence as a string is checked.
  EXPECT_TRUE(out[0]["email_error"].is_string());
  // The accounts were committed before the first mail was tried, so they stay although the exit
  // status is 1.
  EXPECT_EQ(users(), "a@example.org,b@example.org");
}

TEST_F(UsersImport, ProductionAsksNamingTheCount) {
  std::string path = file("in.csv", "name,email\nA,a@example.org\nB,b@example.org\n");
  RunResult no = import({"--file", path, "--active"}, "n\n", {{"VERDANEL_ENV", "production"}});
  EXPECT_EQ(no.status, 1);
  // The prompt has no line break of its own, so the error follows on the same line. The accounts
  // come from a file, which leaves standard input free for the answer.
  EXPECT_EQ(no.err, "Production: import 2 accounts from " + path + ". Continue? [y/N] error: operation cancelled\n");
  // The refusal must write nothing, or the second run would find both addresses taken.
  EXPECT_EQ(users(), "");
  RunResult yes = import({"--file", path, "--active"}, "y\n", {{"VERDANEL_ENV", "production"}});
  EXPECT_EQ(yes.status, 0) << yes.err;
  EXPECT_EQ(users(), "a@example.org,b@example.org");
}

TEST_F(UsersImport, OptionRules) {
  // There is no file "x", yet the errors speak of the options: these are checked before the file
  // is opened. The last case has valid options and gets as far as opening it.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--active"}, "error: --file is required\n"},
      {{"--file", "x"}, "error: exactly one of --active or --invite is required\n"},
      {{"--file", "x", "--active", "--send-email"}, "error: --send-email requires --invite\n"},
      {{"--file", "x", "--active", "--format", "json"}, "error: format must be csv or ndjson, not \"json\"\n"},
      {{"--file", scratch_ + "/none.csv", "--active"},
       "error: open " + scratch_ + "/none.csv: No such file or directory\n"},
  };
  for (const auto& [args, err] : cases) {
    std::vector<std::string> words = {"users", "import"};
    words.insert(words.end(), args.begin(), args.end());
    expectFailure(words, err);
  }
}

class InvitationListings : public testing::userstest::CommandTest {};

TEST_F(InvitationListings, PendingLapsedAndDeactivatedAreToldApart) {
  int64_t pending = addUser("P", "p@example.org", false);
  int64_t lapsed = addUser("L", "l@example.org", false);
  addUser("D", "d@example.org", false);
  addUser("A", "a@example.org", true);
  // The outcome depends on the clock: 2999 has to lie ahead of it and 2026-01-01 behind it. D gets
  // no token at all, which makes it the deactivated one.
  ASSERT_EQ(db_->tryExec("INSERT INTO tokens (hash, user_id, expiry, scope) VALUES (sha256('p'), " +
                         std::to_string(pending) + ", '2999-01-01 00:00:00+00', 'activation'), (sha256('l'), " +
                         std::to_string(lapsed) + ", '2026-01-01 00:00:00+00', 'activation')"),
            "");
  struct Case {
    const char* flag;
    std::string email;
    // A JSON value rather than a string, because an account without a token has null here.
    nlohmann::json expiry;
  };
  const Case cases[] = {{"--pending", "p@example.org", "2999-01-01T00:00:00Z"},
                        {"--lapsed", "l@example.org", "2026-01-01T00:00:00Z"},
                        {"--deactivated", "d@example.org", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    RunResult r = run({"-json", "users", "list", c.flag});
    ASSERT_EQ(r.status, 0) << r.err;
    auto list = nlohmann::json::parse(r.out);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["email"], c.email);
    EXPECT_EQ(list[0]["token_expiry"], c.expiry);
    // The flag combines with --search. "p" and "l" occur in each address through "example", so in
    // those cases it is the flag that leaves one account.
    RunResult table = run({"users", "list", c.flag, "--search", c.email.substr(0, 1)});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find(c.email), std::string::npos);
  }
  expectFailure({"users", "list", "--lapsed", "--inactive"},
                "error: only one of --active, --inactive, --pending, --lapsed and --deactivated can be given\n");
}

class UsersCull : public testing::userstest::CommandTest {
 protected:
  // An inactive account whose only activation token expired at `expired`.
  int64_t invited(const std::string& email, const std::string& expired) {
    int64_t id = addUser("N", email, false);
    // ASSERT macros return without a value and cannot be used in a function that returns one,
    // hence EXPECT. Hashing the address gives each account a digest of its own.
    EXPECT_EQ(db_->tryExec("INSERT INTO tokens (hash, user_id, expiry, scope) VALUES (sha256('" + email + "'), " +
                           std::to_string(id) + ", '" + expired + "', 'activation')"),
              "");
    return id;
  }
  std::string deleted() {
    // A deleted account keeps its row and gets a deleted_at time, so the test can still read its
    // address.
    return db_->scalar(
        "SELECT coalesce(string_agg(email, ',' ORDER BY id), '') FROM users WHERE deleted_at IS NOT NULL");
  }
};

TEST_F(UsersCull, DeletesLongLapsedAccountsButNeverTheLastOwner) {
  int64_t old = invited("old@example.org", "2020-01-01 00:00:00+00");
  invited("recent@example.org", "2999-01-01 00:00:00+00");  // still pending
  int64_t owner = invited("owner@example.org", "2020-01-01 00:00:00+00");
  std::string garden = db_->scalar("INSERT INTO gardens (name) VALUES ('Nord') RETURNING id");
  // As the garden's single member and owner, this account must be kept although its invitation
  // lapsed as long ago as the first one.
  ASSERT_EQ(db_->tryExec("INSERT INTO garden_members (garden_id, user_id, role) VALUES (" + garden + ", " +
                         std::to_string(owner) + ", 'owner')"),
            "");
  RunResult dry = run({"users", "cull", "--lapsed-for", "30", "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out, "ID  EMAIL              RESULT\n" + std::to_string(old) +
                         "   old@example.org    would be deleted\n" + std::to_string(owner) +
                         "   owner@example.org  skipped: the last owner of garden " + garden +
                         " \"Nord\"\nDry run, nothing was deleted. Would delete: 1, skipped: 1\n");
  EXPECT_EQ(deleted(), "");
  RunResult no = run({"users", "cull", "--lapsed-for", "30"}, "n\n", {{"VERDANEL_ENV", "production"}});
  EXPECT_EQ(no.status, 1);
  // The count leaves out the skipped owner: two accounts have lapsed, one would be deleted.
  EXPECT_EQ(no.err, "Production: delete 1 lapsed accounts. Continue? [y/N] error: operation cancelled\n");
  EXPECT_EQ(deleted(), "");
  RunResult r = run({"-json", "users", "cull", "--lapsed-for", "30"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The pending account appears in neither record. The deleted one loses its lapsed token and had
  // no membership to remove.
  EXPECT_EQ(r.out, "{\"id\":" + std::to_string(old) +
                       ",\"email\":\"old@example.org\",\"result\":\"deleted\",\"tokens_removed\":1,"
                       "\"memberships_removed\":0}\n{\"id\":" +
                       std::to_string(owner) +
                       ",\"email\":\"owner@example.org\",\"result\":\"skipped\",\"reason\":\"last owner\","
                       "\"garden_id\":" +
                       garden + "}\n");
  EXPECT_EQ(deleted(), "old@example.org");
  expectFailure({"users", "cull"}, "error: --lapsed-for must be given as a number of days, 0 or more\n");
}

}  // namespace
}  // namespace verdanel
