/*
 * Tests the command that wipes the data and builds a demo garden, first in-process through
 * dispatch with a fake store, then through the built binary, partly against a real PostgreSQL
 * database. The tests follow a run from its words through the guards, the password line on
 * standard input and the bcrypt hash to the store call and the printed counts. Harness keeps the
 * streams, the fake store and the recorded call of one in-process run, so each case builds its
 * own. The binary tests share nothing but the expected messages and the small environment helpers;
 * those that change rows each create their own TestDatabase.
 */
#include "cli/commands/demo.hpp"

#include <crypt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands/checks.hpp"
#include "cli/commands/table.hpp"
#include "cli/output/io.hpp"
#include "demo/reset_demo.hpp"
#include "support/eventually.hpp"
#include "support/fake_store.hpp"
#include "support/run_binary.hpp"
#include "support/session.hpp"
#include "support/test_db.hpp"

namespace verdanel::cli {
namespace {

using testing::eventually;
using testing::RunOptions;
using testing::runVerdanel;
using testing::Session;
using testing::TestDatabase;
using Rows = std::vector<std::vector<std::string>>;

// Plain ASCII, which bcryptVerifies relies on, and 16 bytes long, so it passes the minimum of 8
// that a later test pins down.
const std::string kPassword = "Gartenfreude2026";

// True when hash is the bcrypt hash of password. libxcrypt checks the 2b
// form; 2a and 2b hash passwords without 8-bit characters identically.
bool bcryptVerifies(const std::string& password, std::string hash) {
  // Only the parameter's own copy is changed, so a caller can still check for the "$2a$" prefix
  // afterwards.
  if (hash.rfind("$2a$", 0) == 0) hash[2] = 'b';
  // Zeroed because libxcrypt expects the work area to be initialised before its first use.
  crypt_data data{};
  // The full hash serves as the setting: crypt_rn takes the form, cost and salt from its front and
  // hashes the password with them again.
  const char* out = crypt_rn(password.c_str(), hash.c_str(), &data, sizeof data);
  // A null result means the setting was malformed, which counts as no match. The comparison is
  // with the changed copy, so both sides start with "$2b$".
  return out != nullptr && hash == out;
}

// Records the one call the command makes and answers with a canned result;
// any other store call fails the test.
struct Harness {
  // The application gets pointers to this object's own streams and the callback captures this, so
  // a Harness must stay where it was built and must not be copied or moved.
  explicit Harness(std::string input) : in(std::move(input)) {
    app.stdIn = &in;
    app.commands = commandTable();
    app.stdOut = &out;
    app.stdErr = &err;
    st.onResetDemo = [this](const Context&, const store::DemoResetInput& asked) -> Result<store::DemoResetResult> {
      // Recorded before the failure is considered, so a test can tell a call that failed from one
      // that never happened.
      called = asked;
      if (fail) return fail;
      // After the e-mail and the garden name come the counts in the order of the output: 3 images,
      // 8 locations, 12 species, 16 plants, 16 tasks, 6 journal entries and 1 attachment. The
      // e-mail is the one asked for, so the printed login shows what the command passed on.
      return store::DemoResetResult{asked.email, "Sonnengarten", 3, 8, 12, 16, 16, 6, 1};
    };
  }
  // Runs "demo" followed by the words. The switch and the global --yes go in through the
  // configuration, as if already parsed, so a "--yes" among the words is left for the command to
  // deal with. The defaults pass both guards.
  Error run(const std::vector<std::string>& words, bool enabled = true, bool yes = true, bool json = false) {
    Config cfg;
    cfg.demoResetEnabled = enabled;
    cfg.yes = yes;
    cfg.json = json;
    std::vector<std::string> line{"demo"};
    line.insert(line.end(), words.begin(), words.end());
    return dispatch(app, Context::background(), cfg, &st, line);
  }
  // The streams are declared before app, which points at them, so they are destroyed after it.
  StringReader in;
  StringWriter out;
  StringWriter err;
  // Empty until the store is called, which is how the tests see that a guard stopped the run in
  // time.
  std::optional<store::DemoResetInput> called;
  // A default Error is false and means success; a test that wants the store to fail sets this
  // before run.
  Error fail;
  testing::FakeStore st;
  Application app;
};

// The messages stand here without the "error: " in front and the line end, which the binary adds,
// so both groups of tests can use them.
const std::string kUsage = "usage: verdanel --yes demo reset --password-stdin [--name NAME] [--email EMAIL]";
const std::string kDisabled =
    "demo reset is disabled; set VERDANEL_DEMO_RESET_ENABLED=true only for a disposable demo database";
const std::string kNeedsYes = "demo reset deletes all user and garden data; pass the global --yes flag";
const std::string kNeedsStdin = "--password-stdin is required so the demo password is not exposed in the process list";

// Several cases break more than one rule at once, and the expected message tells which check came
// first. The order is sub-command, switch, --yes, option parsing, --password-stdin, then the
// identity.
TEST(RunDemo, GuardsInTheirOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> words;
    bool enabled;
    bool yes;
    std::string message;
  };
  // For example, {"status"} with the switch off and no --yes breaks three rules and must get the
  // usage line. An explicit --password-stdin=false counts as not given. The last two cases take
  // their message from validateIdentity called with the trimmed values, so they also show that
  // trimming comes before the check.
  const std::vector<Case> cases = {
      {"no sub-command", {}, true, true, kUsage},
      {"other sub-command", {"resett", "--password-stdin"}, true, true, kUsage},
      {"usage before disabled", {"status"}, false, false, kUsage},
      {"disabled before --yes", {"reset", "--password-stdin"}, false, false, kDisabled},
      {"disabled with everything else given", {"reset", "--password-stdin"}, false, true, kDisabled},
      {"--yes before the options", {"reset", "--nosuch", "extra"}, true, false, kNeedsYes},
      {"--yes after the sub-command is no global switch",
       {"reset", "--yes", "--password-stdin"},
       true,
       false,
       kNeedsYes},
      {"unknown option", {"reset", "--nosuch"}, true, true, "flag provided but not defined: -nosuch"},
      {"leftover word", {"reset", "--password-stdin", "extra"}, true, true, "unexpected argument \"extra\""},
      {"--password-stdin missing", {"reset"}, true, true, kNeedsStdin},
      {"--password-stdin false", {"reset", "--password-stdin=false"}, true, true, kNeedsStdin},
      {"--password-stdin before the identity",
       {"reset", "--email", "kein-mail", "--name", ""},
       true,
       true,
       kNeedsStdin},
      {"invalid e-mail",
       {"reset", "--password-stdin", "--email", " kein-mail "},
       true,
       true,
       validateIdentity("Demo-Besucher", "kein-mail").message()},
      {"name blank after trimming",
       {"reset", "--password-stdin", "--name", "   "},
       true,
       true,
       validateIdentity("", "demo@example.com").message()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h(kPassword + "\n");
    Error err = h.run(c.words, c.enabled, c.yes);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), c.message);
    EXPECT_FALSE(h.called.has_value());
    EXPECT_EQ(h.out.text, "");
    // Nothing was read: the password is still waiting on stdin.
    EXPECT_EQ(h.in.readLine().value(), kPassword + "\n");
  }
}

// A parse error has two outputs: the returned error, and the option list that goes to standard
// error.
TEST(RunDemo, OptionErrorsShowTheSetsUsage) {
  Harness h("");
  Error err = h.run({"reset", "--nosuch"});
  ASSERT_TRUE(err);
  EXPECT_NE(h.err.text.find("Usage of demo reset:"), std::string::npos) << h.err.text;
  // The option list names options with a single dash, although the error messages and the usage
  // line write two.
  EXPECT_NE(h.err.text.find("  -password-stdin\n    \tread the demo account password from standard input (required)"),
            std::string::npos)
      << h.err.text;
  EXPECT_NE(h.err.text.find("  -email string\n    \tdemo account email address (default \"demo@example.com\")"),
            std::string::npos)
      << h.err.text;
  EXPECT_NE(h.err.text.find("  -name string\n    \tdemo account display name (default \"Demo-Besucher\")"),
            std::string::npos)
      << h.err.text;
}

// The three inputs are no input at all, an empty line, and a line of 4 bytes where 8 are needed.
TEST(RunDemo, BadPasswordStopsBeforeTheStore) {
  for (const std::string input : {"", "\n", "kurz\n"}) {
    SCOPED_TRACE(input);
    Harness h(input);
    Error err = h.run({"reset", "--password-stdin"});
    ASSERT_TRUE(err);
    EXPECT_FALSE(h.called.has_value());
    EXPECT_EQ(h.out.text, "");
  }
}

// The email value follows "=" and begins with blanks, so this covers both ways of giving a value.
// The carriage return belongs to the line end and must not reach the hash.
TEST(RunDemo, TrimsTheIdentityAndHashesThePasswordLine) {
  Harness h(kPassword + "\r\n");
  Error err = h.run({"reset", "--name", "  Dora Demo\t", "--email=  dora@example.com ", "--password-stdin"});
  ASSERT_FALSE(err) << err.message();
  ASSERT_TRUE(h.called.has_value());
  EXPECT_EQ(h.called->name, "Dora Demo");
  EXPECT_EQ(h.called->email, "dora@example.com");
  // The fake store never looks at the hash, so a hashing failure would not show in the outcome of
  // run; it has to be ruled out here before the string is used.
  const auto& hash = h.called->passwordHash.get();
  ASSERT_TRUE(hash.ok()) << hash.error().message();
  // A bcrypt hash has a fixed length: 7 characters of prefix such as "$2a$12$", 22 of salt and 31
  // of digest make 60.
  EXPECT_EQ(hash->size(), 60u);
  // Pins both the 2a form and the cost of 12, neither of which bcryptVerifies would object to if
  // it changed.
  EXPECT_EQ(hash->rfind("$2a$12$", 0), 0u);
  EXPECT_TRUE(bcryptVerifies(kPassword, *hash));
  EXPECT_EQ(h.out.text,
            "Demo reset complete.\nLogin: dora@example.com\nGarden: Sonnengarten\nImages: 3\nLocations: 8\n"
            "Species: 12\nPlants: 16\nTasks: 16\nJournal entries: 6\nAttachments: 1\n");
  EXPECT_EQ(h.err.text, "");
}

// The three true arguments are the switch, --yes and JSON output. The last line of input counts in
// full even though it has no line end.
TEST(RunDemo, DefaultsAndJSON) {
  Harness h(kPassword);  // no line end at all
  Error err = h.run({"reset", "--password-stdin"}, true, true, true);
  ASSERT_FALSE(err) << err.message();
  ASSERT_TRUE(h.called.has_value());
  EXPECT_EQ(h.called->name, "Demo-Besucher");
  EXPECT_EQ(h.called->email, "demo@example.com");
  ASSERT_TRUE(h.called->passwordHash.get().ok());
  EXPECT_TRUE(bcryptVerifies(kPassword, *h.called->passwordHash.get()));
  EXPECT_EQ(h.out.text,
            "{\n"
            "  \"email\": \"demo@example.com\",\n"
            "  \"garden\": \"Sonnengarten\",\n"
            "  \"images\": 3,\n"
            "  \"locations\": 8,\n"
            "  \"species\": 12,\n"
            "  \"plants\": 16,\n"
            "  \"tasks\": 16,\n"
            "  \"journal_entries\": 6,\n"
            "  \"attachments\": 1\n"
            "}\n");
}

// Wrapping puts "reset demo data: " in front of the message but keeps the kind, so callers can
// still test for the original failure with is().
TEST(RunDemo, StoreErrorIsWrappedAndNothingPrinted) {
  static const ErrorKind storeFailure{"create demo account: boom"};
  Harness h(kPassword + "\n");
  h.fail = Error(storeFailure);
  Error err = h.run({"reset", "--password-stdin"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "reset demo data: create demo account: boom");
  EXPECT_TRUE(err.is(storeFailure));
  EXPECT_EQ(h.out.text, "");
}

// ---- through the built binary ----

std::map<std::string, std::string> demoEnv(const std::string& dsn, bool enabled = true) {
  // Sets the switch explicitly in both cases, "true" or "false"; the test of an unset switch
  // therefore builds its environment by hand.
  return {{"VERDANEL_DB_DSN", dsn}, {"VERDANEL_DEMO_RESET_ENABLED", enabled ? "true" : "false"}};
}

RunOptions withStdin(std::map<std::string, std::string> env, std::string input) {
  RunOptions opts;
  opts.env = std::move(env);
  opts.stdinData = std::move(input);
  return opts;
}

TEST(DemoResetBinary, GuardsFailWithOneErrorLine) {
  // The store is opened lazily, so no server is needed to reach the guards.
  const std::string dsn = "host=/nonexistent/verdanel port=1 dbname=none";
  struct Case {
    std::vector<std::string> args;
    bool enabled;
    std::string message;
  };
  // Here --yes is parsed by the binary itself, so its place matters: before "demo" it is the
  // global flag, after "reset" it does not count. The case with "extra" also lacks
  // --password-stdin and shows that the leftover word is reported first.
  const std::vector<Case> cases = {
      {{"demo"}, true, kUsage},
      {{"--yes", "demo", "reset", "--password-stdin"}, false, kDisabled},
      {{"demo", "reset", "--yes", "--password-stdin"}, true, kNeedsYes},
      {{"--yes", "demo", "reset", "extra"}, true, "unexpected argument \"extra\""},
      {{"--yes", "demo", "reset"}, true, kNeedsStdin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    auto res = runVerdanel(c.args, withStdin(demoEnv(dsn, c.enabled), kPassword + "\n"));
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, "");
    const std::string line = "error: " + c.message + "\n";
    // Stops the case before the subtraction below, which is unsigned: with a shorter text it would
    // wrap to a huge offset and substr would throw.
    ASSERT_GE(res.err.size(), line.size()) << res.err;
    // Only the end of standard error is compared, so other output may precede the error line.
    EXPECT_EQ(res.err.substr(res.err.size() - line.size()), line) << res.err;
  }
}

// The wipe is off unless the switch says true: a machine that never set it,
// or set it to nothing, keeps its data. Everything else the reset asks for
// is given, and the server is unreachable, so a switch that let the reset
// through would end in the connection error instead.
TEST(DemoResetBinary, DisabledUnlessTheSwitchIsSetToTrue) {
  // In a PostgreSQL connection string a host that begins with a slash is a socket directory, so
  // this one fails without any network access.
  const std::string dsn = "host=/nonexistent/verdanel port=1 dbname=none";
  // nullopt leaves the variable out of the environment, while "" sets it to an empty value; the
  // two are different inputs to the binary.
  const std::vector<std::optional<std::string>> switches = {std::nullopt, "", "   ", "\t", "false", "0"};
  for (const auto& value : switches) {
    SCOPED_TRACE(value ? "\"" + *value + "\"" : "unset");
    std::map<std::string, std::string> env = {{"VERDANEL_DB_DSN", dsn}};
    if (value) env["VERDANEL_DEMO_RESET_ENABLED"] = *value;
    auto res = runVerdanel({"--yes", "demo", "reset", "--password-stdin"}, withStdin(env, kPassword + "\n"));
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, "");
    EXPECT_EQ(res.err, "error: " + kDisabled + "\n");
  }
  // The same from a settings file that leaves the switch blank.
  std::string dir = (std::filesystem::temp_directory_path() / "verdanel-demo-switch-XXXXXX").string();
  // mkdtemp replaces the X characters inside dir itself, so the paths below are built only after
  // this call.
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string file = dir + "/settings";
  {
    // The inner block closes the stream, which flushes the file before the binary reads it.
    std::ofstream out(file);
    out << "VERDANEL_DB_DSN='" << dsn << "'\nVERDANEL_DEMO_RESET_ENABLED=\n";
  }
  // Set explicitly so that the file's mode does not depend on the umask of the test run.
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  auto res = runVerdanel({"--yes", "demo", "reset", "--password-stdin"},
                         withStdin({{"VERDANEL_CONFIG", file}}, kPassword + "\n"));
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.out, "");
  EXPECT_EQ(res.err, "error: " + kDisabled + "\n");
  std::filesystem::remove_all(dir);
  // Set to true, the same run gets past the switch to the server.
  auto on = runVerdanel({"--yes", "demo", "reset", "--password-stdin"}, withStdin(demoEnv(dsn), kPassword + "\n"));
  EXPECT_EQ(on.status, 1);
  // The counterpart to the refusals: the socket path in the error shows that the switch alone had
  // held the earlier runs back.
  EXPECT_NE(on.err.find("/nonexistent/verdanel"), std::string::npos) << on.err;
}

TEST(DemoResetBinary, UnreachableDatabaseIsReportedAfterTheGuards) {
  auto res = runVerdanel({"--yes", "demo", "reset", "--password-stdin"},
                         withStdin(demoEnv("host=/nonexistent/verdanel port=1 dbname=none"), kPassword + "\n"));
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.out, "");
  // The same prefix that the in-process test expects for a store failure. The rest is wording from
  // the database client, so only the path is looked for.
  EXPECT_EQ(res.err.rfind("error: reset demo data: ", 0), 0u) << res.err;
  EXPECT_NE(res.err.find("/nonexistent/verdanel"), std::string::npos) << res.err;
}

TEST(DemoResetBinary, ResetsAndSharesTheHashOfThePassword) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  auto res = runVerdanel(
      {"--yes", "demo", "reset", "--password-stdin", "--name", " Dora Demo ", "--email", " dora@example.com "},
      withStdin(demoEnv(db.dsn()), kPassword + "\r\n"));
  ASSERT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.err, "");
  EXPECT_EQ(res.out,
            "Demo reset complete.\nLogin: dora@example.com\nGarden: Sonnengarten\nImages: 3\nLocations: 8\n"
            "Species: 12\nPlants: 16\nTasks: 16\nJournal entries: 6\nAttachments: 1\n");

  // The column holds bytes; the escape encoding turns them into text and leaves a bcrypt hash as
  // it is, since it has no backslash and no byte outside printable ASCII.
  Rows users = db.query("SELECT name, email, encode(password_hash, 'escape') FROM users ORDER BY id");
  ASSERT_EQ(users.size(), 3u);
  EXPECT_EQ(users[0][0], "Dora Demo");
  EXPECT_EQ(users[0][1], "dora@example.com");
  // Ordered by id, the demo account comes first and the two example members follow. Equal strings
  // mean an equal salt too, so the password was hashed once and the result stored three times.
  EXPECT_EQ(users[1][2], users[0][2]);
  EXPECT_EQ(users[2][2], users[0][2]);
  EXPECT_EQ(users[0][2].rfind("$2a$12$", 0), 0u) << users[0][2];
  EXPECT_TRUE(bcryptVerifies(kPassword, users[0][2]));
  // The input line ended in "\r\n"; this shows that the carriage return was cut off before
  // hashing.
  EXPECT_FALSE(bcryptVerifies(kPassword + "\r", users[0][2]));

  // The second reset, in JSON, with the defaults and a password line
  // without its line end.
  auto again = runVerdanel({"--json", "--yes", "demo", "reset", "--password-stdin"},
                           withStdin(demoEnv(db.dsn()), "Zweites-Passwort"));
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out,
            "{\n  \"email\": \"demo@example.com\",\n  \"garden\": \"Sonnengarten\",\n  \"images\": 3,\n"
            "  \"locations\": 8,\n  \"species\": 12,\n  \"plants\": 16,\n  \"tasks\": 16,\n"
            "  \"journal_entries\": 6,\n  \"attachments\": 1\n}\n");
  // Exactly three rows: the account from the first reset is gone, so the second one replaced the
  // data and did not add to it.
  EXPECT_EQ(db.query("SELECT name, email FROM users ORDER BY id"), (Rows{{"Demo-Besucher", "demo@example.com"},
                                                                         {"Mara Beispiel", "mara@example.com"},
                                                                         {"Timo Gartenfreund", "timo@example.com"}}));
  // Checked on an example member, to show that the new password reaches the other accounts as well
  // as the demo account.
  EXPECT_TRUE(bcryptVerifies("Zweites-Passwort", db.scalar("SELECT encode(password_hash, 'escape') FROM users "
                                                           "WHERE email = 'timo@example.com'")));
}

// Against a real database: a password one byte short of the rule is
// refused with the rule's message before anything is wiped.
TEST(DemoResetBinary, AShortPasswordIsRefusedAndNothingChanges) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  // tryExec answers with the error text, so an empty string means that the rows went in.
  ASSERT_EQ(db.tryExec("INSERT INTO users (name, email, password_hash) VALUES ('Alt', 'alt@example.org', 'x');"
                       "INSERT INTO gardens (name) VALUES ('Altgarten')"),
            "");
  // The ids are part of the text, so rows that were deleted and inserted again under new ids would
  // show as a change.
  const std::string state =
      "SELECT (SELECT string_agg(id || name || email, ',') FROM users), "
      "(SELECT string_agg(id || name, ',') FROM gardens), (SELECT count(*) FROM species)";
  const Rows before = db.query(state);
  auto res = runVerdanel({"--yes", "demo", "reset", "--password-stdin"}, withStdin(demoEnv(db.dsn()), "sieben7\n"));
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.out, "");
  // The message lacks the "reset demo data: " prefix, because the password is refused before the
  // reset itself starts.
  EXPECT_EQ(res.err, "error: password must be at least 8 bytes long\n");
  EXPECT_EQ(db.query(state), before);
}

// The reset creates an example member with this very address. Given to the demo account first, it
// makes the member's insert break the unique constraint in the middle of the reset, after the demo
// account was created, and the old data must still be there.
TEST(DemoResetBinary, ExampleMemberAddressFailsAndKeepsTheData) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  ASSERT_EQ(db.tryExec("INSERT INTO users (name, email, password_hash) VALUES ('Alt', 'alt@example.org', 'x');"
                       "INSERT INTO gardens (name) VALUES ('Altgarten');"
                       "INSERT INTO sessions (token, data, expiry) VALUES ('s', '\\x00', now() + interval '1 day')"),
            "");
  const std::string before =
      "SELECT (SELECT string_agg(id || name || email, ',') FROM users), "
      "(SELECT string_agg(id || name, ',') FROM gardens), "
      "(SELECT string_agg(token, ',') FROM sessions), "
      "(SELECT count(*) FROM species_categories), (SELECT version FROM application_settings)";
  const Rows snapshot = db.query(before);

  auto res = runVerdanel({"--yes", "demo", "reset", "--password-stdin", "--email", "mara@example.com"},
                         withStdin(demoEnv(db.dsn()), kPassword + "\n"));
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.out, "");
  EXPECT_EQ(res.err.rfind("error: reset demo data: create example member: ", 0), 0u) << res.err;
  EXPECT_NE(res.err.find("users_email_key"), std::string::npos) << res.err;
  // The PostgreSQL error code for a unique violation, which the message must carry along with the
  // constraint name.
  EXPECT_NE(res.err.find("23505"), std::string::npos) << res.err;
  // Database errors can span several lines; the binary must still print a single one.
  EXPECT_EQ(std::count(res.err.begin(), res.err.end(), '\n'), 1) << res.err;
  EXPECT_EQ(db.query(before), snapshot);
}

// Advisory locks asked for and not yet granted in this test's database.
const char* const kWaitingForLock =
    "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted "
    "AND database = (SELECT oid FROM pg_database WHERE datname = current_database())";

// While another transaction holds the demo lock the reset waits; it wipes
// only what that transaction committed, so the row written under the lock is
// gone afterwards.
TEST(DemoResetBinary, SecondResetWaitsForTheLock) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  Session holder(db.dsn());
  // A transaction-level lock lasts until the transaction ends, so it is held until the COMMIT
  // below. The key is the constant from the reset's own header.
  ASSERT_EQ(holder.tryExec("BEGIN; SELECT pg_advisory_xact_lock(" + std::to_string(demo::kResetLockKey) + ")"), "");

  // From here to the COMMIT the checks are EXPECT, not ASSERT. Leaving early would destroy this
  // future first, which waits for the child, while holder, declared before it, still had the lock
  // the child is waiting for.
  auto run = std::async(std::launch::async, [&] {
    return runVerdanel({"--yes", "demo", "reset", "--password-stdin"}, withStdin(demoEnv(db.dsn()), kPassword + "\n"));
  });

  // Hashing comes first; then the reset must be queued behind the lock.
  std::string waiting;
  eventually(
      [&] {
        // Kept outside the lambda so that the last value seen appears in the failure message.
        waiting = db.scalar(kWaitingForLock);
        return waiting == "1";
      },
      std::chrono::seconds(10), std::chrono::milliseconds(100));
  EXPECT_EQ(waiting, "1");
  // It stays queued for as long as the lock is held.
  EXPECT_EQ(run.wait_for(std::chrono::seconds(1)), std::future_status::timeout);
  // That the child is still running does not show why; this confirms that it is the lock it waits
  // for.
  EXPECT_EQ(db.scalar(kWaitingForLock), "1");

  // The insert and the COMMIT that releases the lock belong to one transaction, so the row is
  // visible by the time the reset goes on. A reset that had chosen what to delete before it waited
  // would leave this row behind.
  EXPECT_EQ(holder.tryExec("INSERT INTO users (name, email, password_hash) VALUES ('Spät', 'spaet@example.org', 'x'); "
                           "COMMIT"),
            "");

  auto res = run.get();
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(db.scalar("SELECT count(*) FROM users WHERE email = 'spaet@example.org'"), "0");
  // The demo account and the two example members, with nothing left from before.
  EXPECT_EQ(db.scalar("SELECT count(*) FROM users"), "3");
}

}  // namespace
}  // namespace verdanel::cli
