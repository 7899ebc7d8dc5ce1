// A result that cannot be written after the change committed (standard
// output on a full device): every changing command ends with an error line
// that says what was made, never with a plain write error that reads like a
// refusal, and the change is in the database.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cli/commands/table.hpp"
#include "cli/entry/command_table.hpp"
#include "cli/users_fixture.hpp"

namespace verdanel::testing::userstest {
namespace {

// Runs commands with standard output on /dev/full, where a write fails for lack of space, and
// checks the exit status, the error line and then the database. runIntoFullDevice() redirects
// standard output alone, so standard error can still be compared exactly. The first test walks a
// list of changes that share one database, so earlier cases shape the state later ones meet, and
// then holds the commands it ran against the program's own command table. The second takes
// commands that change nothing and expects no word of a committed change.
const std::string kFull = "write standard output: No space left on device";

class LostOutput : public CommandTest {
 protected:
  // Runs the words with standard output on /dev/full.
  RunResult runIntoFullDevice(const std::vector<std::string>& args, const std::string& input,
                              const std::map<std::string, std::string>& extra) {
    // Mail goes to a file, so that the commands that send it can succeed and only standard output
    // fails.
    std::map<std::string, std::string> env = {
        {"VERDANEL_DB_DSN", db_->dsn()},
        {"VERDANEL_SMTP_MODE", "file"},
        {"VERDANEL_SMTP_FILE_PATH", mailFile_},
        {"VERDANEL_WEB_BASE_URL", "https://garten.example"},
    };
    for (const auto& [k, v] : extra) env[k] = v;
    RunOptions o = withEnv(env, input);
    o.wrapper = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full"};
    return runVerdanel(args, o);
  }
  std::string userID(const std::string& email) {
    return db_->scalar("SELECT id FROM users WHERE email = '" + email + "'");
  }
};

TEST_F(LostOutput, EveryChangeThatCommittedSaysSoWhenItsOutputFails) {
  addUser("Ann", "ann@example.org", true);
  addUser("Olga", "olga@example.org", true);
  addUser("Bea", "bea@example.org", true);
  addUser("Ivy", "ivy@example.org", false);
  addUser("Ina", "ina@example.org", false);
  addUser("Dea", "dea@example.org", true);
  addUser("Del", "del@example.org", true);
  addUser("Rita", "rita@example.org", true);
  addUser("Paul", "paul@example.org", true);
  const std::string lapsed = std::to_string(addUser("Lap", "lap@example.org", false));
  const std::string garden = db_->scalar("INSERT INTO gardens (name) VALUES ('Sonnengarten') RETURNING id");
  // Ann and Olga are owners and Bea a member, so the garden still has Ann as an owner when Olga's
  // role is lowered to member, and Bea is there to be removed.
  ASSERT_EQ(db_->tryExec("INSERT INTO garden_members (garden_id, user_id, role) SELECT " + garden +
                         ", id, CASE WHEN email = 'bea@example.org' THEN 'member' ELSE 'owner' END FROM users "
                         "WHERE email IN ('ann@example.org', 'olga@example.org', 'bea@example.org')"),
            "");
  // users cull names no account and finds its own. This expired activation token makes Lap the one
  // it finds, which is why the expected line says 1 lapsed account.
  ASSERT_EQ(db_->tryExec("INSERT INTO tokens (hash, user_id, expiry, scope) VALUES (sha256('lap'), " + lapsed +
                         ", '2026-01-01 00:00:00+00', 'activation')"),
            "");
  // Restore and purge are tried on accounts that are already marked as deleted.
  ASSERT_EQ(db_->tryExec("UPDATE users SET deleted_at = now() WHERE email IN ('rita@example.org', 'paul@example.org')"),
            "");
  const std::string importFile = scratch_ + "/accounts.csv";
  {
    std::ofstream f(importFile);
    f << "name,email\nImma,imma@example.org\n";
  }

  // input and env have defaults because only the demo reset needs them. changed stays empty for
  // mail test, which has no query; its mail is counted after the loop.
  struct Case {
    std::vector<std::string> args;
    std::string committed;  // the start of the error line
    std::string changed;    // a query that is true once the change is there
    std::string input = "";
    std::map<std::string, std::string> env = {};
  };
  // Each query is asked right after its own command, since a later case may undo what it sees. It
  // must yield a single boolean.
  const std::vector<Case> cases = {
      {{"users", "create", "--name", "Neu", "--email", "neu@example.org", "--active", "--generate-password"},
       "the account was created",
       "SELECT count(*) = 1 FROM users WHERE email = 'neu@example.org'"},
      {{"-json", "users", "activate", "--email", "ivy@example.org"},
       "the account was activated",
       "SELECT activated FROM users WHERE email = 'ivy@example.org'"},
      {{"users", "deactivate", "--email", "dea@example.org"},
       "the account was deactivated",
       "SELECT NOT activated FROM users WHERE email = 'dea@example.org'"},
      {{"users", "invite", "--email", "ina@example.org", "--send-email"},
       "the invitation token was created",
       "SELECT count(*) = 1 FROM tokens t JOIN users u ON u.id = t.user_id WHERE u.email = 'ina@example.org'"},
      {{"-json", "users", "reset-password", "--email", "ann@example.org", "--generate-password"},
       "the password was reset",
       "SELECT convert_from(password_hash, 'UTF8') LIKE '$2a$12$%' FROM users WHERE email = 'ann@example.org'"},
      {{"users", "set-role", "--email", "ann@example.org", "--role", "application:admin"},
       "the role was changed",
       "SELECT application_role = 'application:admin' FROM users WHERE email = 'ann@example.org'"},
      {{"gardens", "add-user", "--garden-id", garden, "--email", "ivy@example.org"},
       "the member was added",
       "SELECT count(*) = 1 FROM garden_members m JOIN users u ON u.id = m.user_id WHERE u.email = 'ivy@example.org'"},
      {{"users", "delete", "--email", "del@example.org"},
       "the account was deleted",
       "SELECT deleted_at IS NOT NULL FROM users WHERE email = 'del@example.org'"},
      {{"-json", "gardens", "remove-user", "--garden-id", garden, "--email", "bea@example.org"},
       "the member was removed",
       "SELECT count(*) = 0 FROM garden_members m JOIN users u ON u.id = m.user_id WHERE u.email = 'bea@example.org'"},
      {{"mail", "test", "--to", "ops@example.org"}, "the test mail was sent", ""},
      {{"users", "import", "--file", importFile, "--active"},
       "1 account was imported",
       "SELECT count(*) = 1 FROM users WHERE email = 'imma@example.org'"},
      {{"-json", "users", "cull", "--lapsed-for", "1"},
       "1 lapsed account was deleted",
       "SELECT deleted_at IS NOT NULL FROM users WHERE id = " + lapsed},
      {{"users", "update", "--email", "olga@example.org", "--name", "Olga Neu"},
       "the account was updated",
       "SELECT name = 'Olga Neu' FROM users WHERE email = 'olga@example.org'"},
      {{"users", "restore", "--email", "rita@example.org"},
       "the account was restored",
       "SELECT deleted_at IS NULL FROM users WHERE email = 'rita@example.org'"},
      {{"users", "purge", "--email", "paul@example.org"},
       "the account's personal data was erased",
       "SELECT count(*) = 0 FROM users WHERE email = 'paul@example.org'"},
      {{"gardens", "set-role", "--garden-id", garden, "--email", "olga@example.org", "--role", "member"},
       "the member's role was changed",
       "SELECT m.role = 'member' FROM garden_members m JOIN users u ON u.id = m.user_id "
       "WHERE u.email = 'olga@example.org'"},
      // It wipes everything above, so it comes last.
      {{"--yes", "-json", "demo", "reset", "--password-stdin"},
       "the demo data was reset",
       "SELECT count(*) = 1 FROM users WHERE email = 'demo@example.com'",
       "demo-passwort-1\n",
       {{"VERDANEL_DEMO_RESET_ENABLED", "true"}}},
  };
  std::set<std::string> covered;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult r = runIntoFullDevice(c.args, c.input, c.env);
    EXPECT_EQ(r.status, 1);
    // The committed change comes first and the cause second. For the first case the line reads:
    // error: the account was created, but its output could not be written: write standard output:
    // No space left on device.
    EXPECT_EQ(r.err, "error: " + c.committed + ", but its output could not be written: " + kFull + "\n");
    // PostgreSQL prints a true boolean as t. The query shows that the failed output did not roll
    // the change back.
    if (!c.changed.empty()) { EXPECT_EQ(db_->scalar(c.changed), "t"); }
    // Skips up to two leading switches to find the command's two words. users create starts at 0,
    // -json users activate at 1, and --yes -json demo reset at 2, which records demo reset. A
    // third switch, or one with a value of its own, would put the index on the wrong word.
    std::size_t word = c.args[0].rfind('-', 0) == 0 ? (c.args[1].rfind('-', 0) == 0 ? 2 : 1) : 0;
    covered.insert(c.args[word] + " " + c.args[word + 1]);
  }
  const std::string mails = readMailFile();
  std::size_t sent = 0;
  // Counts the separators, one for each message. Only the invite with --send-email and the mail
  // test send one, and both must have done so although their output was lost.
  for (std::size_t at = mails.find("=== verdanel mail ==="); at != std::string::npos;
       at = mails.find("=== verdanel mail ===", at + 1)) {
    ++sent;
  }
  EXPECT_EQ(sent, 2u) << "the invitation and the test mail";
  // A change added to the table belongs in the cases above.
  for (const cli::Command& c : cli::commandTable()) {
    // Entries without a run function and those not audited are passed over. For the rest, path()
    // must equal the two words joined by a space above, such as gardens set-role.
    if (c.run != nullptr && c.audited()) { EXPECT_EQ(covered.count(c.path()), 1u) << c.path(); }
  }
}

TEST_F(LostOutput, WithoutACommitTheWriteErrorIsPlain) {
  addUser("Del", "del@example.org", true);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The first two errors hold nothing but the write failure, so the reader can tell them from a
  // change that was made and then not shown.
  const std::vector<Case> cases = {
      // A dry run changed nothing.
      {{"users", "delete", "--email", "del@example.org", "--dry-run"}, "error: " + kFull + "\n"},
      {{"users", "list"}, "error: " + kFull + "\n"},
      // A refusal is its own error, whatever the output.
      {{"users", "activate", "--email", "nobody@example.org"}, "error: no user found with email nobody@example.org\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult r = runIntoFullDevice(c.args, "", {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  // The dry run must have left the account as it was, even though its output was lost.
  EXPECT_EQ(db_->scalar("SELECT deleted_at IS NULL FROM users WHERE email = 'del@example.org'"), "t");
}

}  // namespace
}  // namespace verdanel::testing::userstest
