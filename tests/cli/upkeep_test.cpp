// The upkeep commands end to end against the real database: "users
// update", "users restore", "users purge", "users gardens", "users list
// --deleted", "gardens set-role" and the dry runs, with the database
// compared table by table after every refusal and every dry run.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "support/snapshot.hpp"
#include "users_fixture.hpp"

namespace verdanel {
namespace {

using testing::RunResult;
using testing::snapshotTables;

// Runs commands through the fixture's run() and compares exit status, output and table contents
// with literal expectations. SetUp lays down the same rows for each test: two live accounts, one
// marked deleted, a garden with one owner and one plain member, and three tokens. refused() puts a
// failing command between two table snapshots. Successful commands change the rows, so later steps
// of a test build on earlier ones and can't be reordered freely. This map is passed where the
// behaviour in production, above all its questions, matters.
const std::map<std::string, std::string> kProduction = {{"VERDANEL_ENV", "production"}};

// RFC 3339 times made by the server differ between two runs; they are
// compared as their shape.
std::string maskTimes(const std::string& text) {
  // Matches both 2026-06-01T08:00:00Z and a time with fractions or a numeric offset, such as
  // 2026-06-01T08:00:00.123+02:00. The fraction and offset are swallowed too, so two runs with
  // different precision still compare equal.
  static const std::regex time("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d+)?(Z|[+-]\\d\\d:\\d\\d)");
  return std::regex_replace(text, time, "<time>");
}

// Holds the starting rows and the helpers on top of CommandTest. The literals in the tests depend
// on these rows: Olga is the only owner, Ann is a member with one token of each scope, and Gone
// has neither tokens nor a membership.
class Upkeep : public testing::userstest::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // checked here before the database is used.
    if (IsSkipped() || HasFatalFailure()) return;
    ann_ = addUser("Ann", "ann@example.org", true);
    olga_ = addUser("Olga", "olga@example.org", true);
    gone_ = addUser("Gone", "gone@example.org", true);
    // The id stays text, since it is only pasted into SQL, arguments and expected output.
    garden_ = db_->scalar("INSERT INTO gardens (name) VALUES ('Sonnengarten') RETURNING id");
    member(olga_, "owner");
    member(ann_, "member");
    // A role that belongs to this garden alone; its non-ASCII name also takes UTF-8 through
    // arguments and output.
    ASSERT_EQ(db_->tryExec("INSERT INTO roles (name, scope, garden_id) VALUES ('gießer', 'garden', " + garden_ + ")"),
              "");
    // Three scopes, so that a change of address can be seen to remove two tokens and keep the
    // authentication one.
    for (const char* scope : {"activation", "authentication", "password-reset"}) token(ann_, scope);
    // Set by SQL rather than by "users delete", so that the deletion time is a fixed value the
    // listings can be compared with.
    ASSERT_EQ(db_->tryExec("UPDATE users SET deleted_at = '2026-06-01 08:00:00+00' WHERE id = " + id(gone_)), "");
  }
  static std::string id(int64_t v) { return std::to_string(v); }
  // joined_at is fixed for the same reason. A failed ASSERT leaves only this helper, but
  // googletest still skips the test body once SetUp has recorded a fatal failure.
  void member(int64_t user, const std::string& role) {
    ASSERT_EQ(db_->tryExec("INSERT INTO garden_members (garden_id, user_id, role, joined_at) VALUES (" + garden_ +
                           ", " + id(user) + ", '" + role + "', '2026-05-02 09:00:00+00')"),
              "");
  }
  void token(int64_t user, const std::string& scope) {
    // The random UUID gives each row its own hash, and the expiry a day ahead keeps the token
    // unexpired during the test.
    ASSERT_EQ(
        db_->tryExec("INSERT INTO tokens (hash, user_id, expiry, scope) VALUES (gen_random_uuid()::text::bytea, " +
                     id(user) + ", now() + interval '1 day', '" + scope + "')"),
        "");
  }
  // A failure that prints nothing, writes exactly err and changes no table.
  void refused(const std::vector<std::string>& args, const std::string& err,
               const std::map<std::string, std::string>& extra = {}, const std::string& input = "") {
    // The snapshot is taken right before the command, so changes made by earlier steps of the test
    // don't count. Note that expectFailure takes the input before the environment, the reverse of
    // this helper's own order.
    const std::string before = snapshotTables(*db_);
    expectFailure(args, err, input, extra);
    EXPECT_EQ(snapshotTables(*db_), before) << ::testing::PrintToString(args);
  }
  // The account block shared by update and restore. The role is written in as application:user, so
  // it fits only accounts that hold that role.
  std::string showLines(int64_t user, const std::string& name, const std::string& email, bool active) {
    return "ID:      " + id(user) + "\nName:    " + name + "\nEmail:   " + email +
           "\nActive:  " + (active ? "true" : "false") + "\nRole:    application:user\n";
  }

  // Filled by SetUp; 0 is only the value before that.
  int64_t ann_ = 0, olga_ = 0, gone_ = 0;
  std::string garden_;
};

TEST_F(Upkeep, UpdateChangesAddressAndNameAndRemovesTheMailedTokens) {
  // The blanks around both values are deliberate: the output and the row must hold them trimmed.
  RunResult r = run({"users", "update", "--id", id(ann_), "--new-email", " neu@example.org ", "--name", " Ann Neu "});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, showLines(ann_, "Ann Neu", "neu@example.org", true) + "Tokens removed: 2\n");
  EXPECT_EQ(r.err, "");
  // Reads the row and its remaining tokens in one string. Version 2 shows that changing address
  // and name together counts as one step, and the lone "authentication" shows which two of the
  // three tokens went.
  EXPECT_EQ(db_->scalar("SELECT name || '|' || email || '|' || version || '|' || (updated_at > created_at) || '|' || "
                        "(SELECT string_agg(scope, ',') FROM tokens WHERE user_id = users.id) FROM users WHERE id = " +
                        id(ann_)),
            "Ann Neu|neu@example.org|2|true|authentication");
  // The old address is free, the name alone changes no token.
  r = run({"-json", "users", "update", "--email", "neu@example.org", "--name", "Ann"});
  ASSERT_EQ(r.status, 0) << r.err;
  // regex_match must cover the whole output, so an extra or missing field fails. Only the two
  // times are left open, because updated_at is the moment of the run.
  EXPECT_TRUE(std::regex_match(
      r.out,
      std::regex("\\{\n  \"id\": " + id(ann_) +
                 ",\n  \"name\": \"Ann\",\n  \"email\": \"neu@example.org\",\n  \"activated\": true,\n"
                 "  \"role\": \"application:user\",\n  \"created_at\": \"[^\"]+\",\n  \"updated_at\": \"[^\"]+\",\n"
                 "  \"tokens_removed\": 0\n\\}\n")))
      << r.out;
  // Counts the tokens of all accounts: the authentication token that survived the change of
  // address also survives the change of name.
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM tokens"), "1");
}

TEST_F(Upkeep, UpdateRefusals) {
  const std::string gone = id(gone_);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"users", "update", "--name", "X"}, "error: exactly one of --email or --id is required\n"},
      {{"users", "update", "--email", "ann@example.org", "--id", id(ann_), "--name", "X"},
       "error: exactly one of --email or --id is required\n"},
      {{"users", "update", "--id", "-3", "--name", "X"}, "error: id must be a positive integer\n"},
      {{"users", "update", "--email", "ann@example.org"}, "error: nothing to change: give --new-email or --name\n"},
      {{"users", "update", "--email", "ann@example.org", "--new-email", "kein-at"},
       "error: email must be a valid email address\n"},
      {{"users", "update", "--email", "ann@example.org", "--name", std::string(501, 'n')},
       "error: name must not be more than 500 bytes long\n"},
      {{"users", "update", "--id", "999999", "--name", "X"}, "error: no user found with id 999999\n"},
      {{"users", "update", "--email", "nobody@example.org", "--name", "X"},
       "error: no user found with email nobody@example.org\n"},
      {{"users", "update", "--id", gone, "--name", "X"}, "error: no user found with id " + gone + "\n"},
      {{"users", "update", "--email", "ann@example.org", "--new-email", "OLGA@example.org"},
       "error: a user with email OLGA@example.org already exists\n"},
      {{"users", "update", "--email", "ann@example.org", "--new-email", "gone@example.org"},
       "error: a user with email gone@example.org already exists\n"},
  };
  for (const Case& c : cases) refused(c.args, c.err);
  // The account is named by id, yet the question shows its current address. Question and error
  // share one line because the piped answer isn't echoed.
  refused({"users", "update", "--id", id(ann_), "--new-email", "neu@example.org"},
          "Production: change the e-mail of ann@example.org to neu@example.org. Continue? [y/N] "
          "error: operation cancelled\n",
          kProduction, "n\n");
  // A dry run meets every refusal a real run meets, and asks nothing.
  refused({"users", "update", "--email", "ann@example.org", "--new-email", "gone@example.org", "--dry-run"},
          "error: a user with email gone@example.org already exists\n", kProduction);
}

TEST_F(Upkeep, DeletedListingRestoreAndPurge) {
  RunResult r = run({"users", "list", "--deleted"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The columns are as wide as their longest cell. The three blanks after the id fit a one-digit
  // id: 1 + 3 characters equal "ID" and its two blanks.
  EXPECT_EQ(r.out,
            "ID  NAME  EMAIL             ACTIVE  ROLE              CREATED               DELETED\n" + id(gone_) +
                "   Gone  gone@example.org  true    application:user  2026-05-01T10:00:00Z  2026-06-01T08:00:00Z\n");
  // The upper-case "GON" must still find Gone, and search and role filter the deleted accounts
  // together.
  r = run({"-json", "users", "list", "--deleted", "--search", "GON", "--role", "application:user"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[\n  {\n    \"id\": " + id(gone_) +
                       ",\n    \"name\": \"Gone\",\n    \"email\": \"gone@example.org\",\n    \"activated\": true,\n"
                       "    \"role\": \"application:user\",\n    \"created_at\": \"2026-05-01T10:00:00Z\",\n"
                       "    \"updated_at\": \"2026-05-01T10:00:00Z\",\n    \"deleted_at\": \"2026-06-01T08:00:00Z\"\n"
                       "  }\n]\n");
  refused({"users", "list", "--deleted", "--active"}, "error: --deleted and --active are mutually exclusive\n");
  refused({"users", "list", "--deleted", "--inactive"}, "error: --deleted and --inactive are mutually exclusive\n");

  // Restore: inactive, whatever it was, and says what did not come back.
  r = run({"users", "restore", "--email", "gone@example.org"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            showLines(gone_, "Gone", "gone@example.org", false) +
                "Restored; deleted at 2026-06-01T08:00:00Z. Its tokens and garden memberships went with the "
                "delete and are not restored.\nThe account is inactive: activate it or send it an invitation.\n");
  // Once restored, the account leaves the listing, and an empty table still prints its header.
  EXPECT_EQ(run({"users", "list", "--deleted"}).out, "ID  NAME  EMAIL  ACTIVE  ROLE  CREATED  DELETED\n");
  // Restore and purge both demand a deleted account, so neither works on the one just restored.
  // The purge below therefore needs the delete that comes before it.
  refused({"users", "restore", "--id", id(gone_)}, "error: user with id " + id(gone_) + " is not deleted\n");
  refused({"users", "purge", "--email", "gone@example.org"},
          "error: user gone@example.org is not deleted: delete the account first\n");

  // Purge: asked in production naming the address, also when named by id.
  ASSERT_EQ(run({"--yes", "users", "delete", "--email", "gone@example.org"}).status, 0);
  refused({"users", "purge", "--id", id(gone_)},
          "Production: erase the personal data of user gone@example.org. Continue? [y/N] error: operation cancelled\n",
          kProduction, "no\n");
  r = run({"users", "purge", "--id", id(gone_)}, "y\n", kProduction);
  ASSERT_EQ(r.status, 0) << r.err;
  // The row stays under its id with placeholders built from that id: id 3 would become
  // deleted-3@invalid. No tokens are counted, since Gone never had any.
  EXPECT_EQ(r.out, "ID:                   " + id(gone_) +
                       "\n"
                       "Erased email:         gone@example.org\n"
                       "Erased name:          Gone\n"
                       "Email now:            deleted-" +
                       id(gone_) +
                       "@invalid\n"
                       "Name now:             Deleted user " +
                       id(gone_) +
                       "\n"
                       "Password:             none matches\n"
                       "Tokens removed:       0\n"
                       "Invitations removed:  0\n");
  // By id the purged row is still found and named as purged; by its old address, further down, it
  // isn't found, because the address was overwritten.
  refused({"users", "restore", "--id", id(gone_)}, "error: user with id " + id(gone_) + " has been purged\n");
  refused({"users", "purge", "--id", id(gone_)}, "error: user with id " + id(gone_) + " has been purged\n",
          {{"VERDANEL_ENV", "development"}});
  refused({"users", "restore", "--email", "gone@example.org"}, "error: no user found with email gone@example.org\n");
  // The address is free for a new account.
  r = run({"users", "create", "--name", "Neu", "--email", "gone@example.org", "--active", "--generate-password"});
  EXPECT_EQ(r.status, 0) << r.err;

  // Restore with activation, in JSON.
  ASSERT_EQ(run({"users", "delete", "--email", "ann@example.org"}).status, 0);
  r = run({"-json", "users", "restore", "--id", id(ann_), "--activate"});
  ASSERT_EQ(r.status, 0) << r.err;
  // deleted_at is left open here because Ann was deleted a moment ago by the command, not at a
  // fixed time. It is still reported after the restore, while "activated" is true because of
  // --activate.
  EXPECT_TRUE(std::regex_match(
      r.out,
      std::regex("\\{\n  \"id\": " + id(ann_) +
                 ",\n  \"name\": \"Ann\",\n  \"email\": \"ann@example.org\",\n  \"activated\": true,\n"
                 "  \"role\": \"application:user\",\n  \"created_at\": \"[^\"]+\",\n  \"updated_at\": \"[^\"]+\",\n"
                 "  \"deleted_at\": \"[^\"]+\",\n  \"tokens_restored\": false,\n"
                 "  \"memberships_restored\": false\n\\}\n")))
      << r.out;
}

TEST_F(Upkeep, GardensOfAnAccountAndSetRole) {
  RunResult r = run({"users", "gardens", "--id", id(ann_)});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "GARDEN  NAME          ROLE    JOINED\n" + garden_ + "       Sonnengarten  member  2026-05-02T09:00:00Z\n");
  EXPECT_EQ(run({"users", "gardens", "--email", "gone@example.org"}).err,
            "error: no user found with email gone@example.org\n");
  // An account without a garden gives a bare header as text and an empty array as JSON, not an
  // error.
  const int64_t none = addUser("Nina", "nina@example.org", true);
  EXPECT_EQ(run({"users", "gardens", "--id", id(none)}).out, "GARDEN  NAME  ROLE  JOINED\n");
  EXPECT_EQ(run({"-json", "users", "gardens", "--id", id(none)}).out, "[]\n");

  // The garden's own role, in place: joined_at stays.
  r = run({"gardens", "set-role", "--garden-id", garden_, "--user-id", id(ann_), "--role", " gießer "});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "User: ann@example.org\nGarden: " + garden_ + "\nRole: gießer\nPrevious role: member\n");
  r = run({"-json", "users", "gardens", "--email", "ann@example.org"});
  EXPECT_EQ(r.out, "[\n  {\n    \"garden_id\": " + garden_ +
                       ",\n    \"garden_name\": \"Sonnengarten\",\n    \"role\": \"gießer\",\n"
                       "    \"joined_at\": \"2026-05-02T09:00:00Z\"\n  }\n]\n");
  // Promotion asks nothing, even in production.
  r = run({"-json", "gardens", "set-role", "--garden-id", garden_, "--email", "ann@example.org", "--role", "owner"}, "",
          kProduction);
  ASSERT_EQ(r.status, 0) << r.err;
  // The empty input proves that no question was put: an unanswered one would have ended in
  // "operation cancelled". The previous role is the one set two steps earlier.
  EXPECT_EQ(r.out, "{\n  \"garden_id\": " + garden_ + ",\n  \"user_id\": " + id(ann_) +
                       ",\n  \"email\": \"ann@example.org\",\n  \"role\": \"owner\",\n"
                       "  \"joined_at\": \"2026-05-02T09:00:00Z\",\n  \"previous_role\": \"gießer\"\n}\n");
  // Lowering an owner asks; with another owner left it goes through.
  refused({"gardens", "set-role", "--garden-id", garden_, "--email", "ann@example.org", "--role", "viewer"},
          "Production: change the role of ann@example.org in garden " + garden_ +
              " from owner to viewer. Continue? [y/N] error: operation cancelled\n",
          kProduction);
  r = run({"--yes", "gardens", "set-role", "--garden-id", garden_, "--email", "ann@example.org", "--role", "viewer"},
          "", kProduction);
  ASSERT_EQ(r.status, 0) << r.err;
  // Ann was added before Olga, so ordering by user_id puts her first. Olga remains as owner, which
  // is what lets Ann be lowered.
  EXPECT_EQ(db_->scalar("SELECT string_agg(user_id || ':' || role, ',' ORDER BY user_id) FROM garden_members"),
            id(ann_) + ":viewer," + id(olga_) + ":owner");
}

TEST_F(Upkeep, SetRoleRefusals) {
  // A second garden with a role of its own and without members serves two refusals: Ann isn't a
  // member there, and its role isn't valid in the first garden.
  const std::string other = db_->scalar("INSERT INTO gardens (name) VALUES ('Schatten') RETURNING id");
  ASSERT_EQ(db_->tryExec("INSERT INTO roles (name, scope, garden_id) VALUES ('pflücker', 'garden', " + other + ")"),
            "");
  auto setRole = [&](std::vector<std::string> more) {
    std::vector<std::string> args{"gardens", "set-role"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Olga is the garden's only owner, so lowering her must fail, and the same message must come
  // with --dry-run.
  const std::vector<Case> cases = {
      {setRole({"--email", "ann@example.org", "--role", "owner"}), "error: garden-id must be a positive integer\n"},
      {setRole({"--garden-id", garden_, "--role", "owner"}),
       "error: exactly one of --email or --user-id is required\n"},
      {setRole({"--garden-id", garden_, "--email", "ann@example.org"}), "error: role must be provided\n"},
      {setRole({"--garden-id", "999999", "--email", "ann@example.org", "--role", "owner"}),
       "error: garden 999999 was not found\n"},
      {setRole({"--garden-id", other, "--email", "ann@example.org", "--role", "owner"}),
       "error: user ann@example.org is not a member of garden " + other + "\n"},
      {setRole({"--garden-id", garden_, "--user-id", "999999", "--role", "owner"}),
       "error: no user found with id 999999\n"},
      {setRole({"--garden-id", garden_, "--email", "ann@example.org", "--role", "pflücker"}),
       "error: role \"pflücker\" is not a role of garden " + garden_ + "\n"},
      {setRole({"--garden-id", garden_, "--email", "ann@example.org", "--role", "application:admin"}),
       "error: role \"application:admin\" is not a role of garden " + garden_ + "\n"},
      {setRole({"--garden-id", garden_, "--user-id", id(olga_), "--role", "admin"}),
       "error: user with id " + id(olga_) + " is the last owner of garden " + garden_ + " \"Sonnengarten\"\n"},
      {setRole({"--garden-id", garden_, "--user-id", id(olga_), "--role", "admin", "--dry-run"}),
       "error: user with id " + id(olga_) + " is the last owner of garden " + garden_ + " \"Sonnengarten\"\n"},
  };
  for (const Case& c : cases) refused(c.args, c.err);
}

// Each dry run prints what the real run then prints (times aside) and the
// closing line, asks nothing in production, and leaves every table as it
// was; JSON carries "dry_run": true.
TEST_F(Upkeep, DryRunsPrintTheRealOutcomeAndChangeNothing) {
  const std::vector<std::vector<std::string>> commands = {
      {"users", "update", "--email", "ann@example.org", "--new-email", "neu@example.org"},
      {"users", "deactivate", "--email", "olga@example.org"},
      {"gardens", "set-role", "--garden-id", garden_, "--email", "neu@example.org", "--role", "viewer"},
      {"gardens", "remove-user", "--garden-id", garden_, "--email", "neu@example.org"},
      {"users", "delete", "--email", "neu@example.org"},
      {"users", "purge", "--id", id(ann_)},
  };
  for (const auto& words : commands) {
    SCOPED_TRACE(::testing::PrintToString(words));
    std::vector<std::string> dry = words;
    dry.push_back("--dry-run");
    std::vector<std::string> dryJSON = dry;
    dryJSON.insert(dryJSON.begin(), "-json");
    // One snapshot spans both dry runs, so neither the text nor the JSON form may leave a trace.
    const std::string before = snapshotTables(*db_);
    RunResult text = run(dry, "", kProduction);
    RunResult json = run(dryJSON, "", kProduction);
    EXPECT_EQ(snapshotTables(*db_), before);
    ASSERT_EQ(text.status, 0) << text.err;
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(text.err, "");
    EXPECT_EQ(json.err, "");

    std::vector<std::string> real = words;
    // Global options go before the command words. The real run needs --yes since it has no input
    // to answer a production question with, whereas the dry runs above must succeed without it.
    real.insert(real.begin(), "--yes");
    RunResult done = run(real, "", kProduction);
    ASSERT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(maskTimes(text.out), maskTimes(done.out) + "Dry run: nothing was changed.\n");
    const std::string mark = ",\n  \"dry_run\": true\n}\n";
    // Compares only the end of the JSON. std::min keeps the subtraction from wrapping when the
    // output is shorter than the mark: 10 characters against 22 give a start of 0, and the whole
    // output is compared.
    EXPECT_EQ(json.out.substr(json.out.size() - std::min(json.out.size(), mark.size())), mark) << json.out;
    // The real run must change something; otherwise the unchanged tables after the dry runs would
    // prove nothing.
    EXPECT_NE(snapshotTables(*db_), before);
  }
}

}  // namespace
}  // namespace verdanel
