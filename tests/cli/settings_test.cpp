// The settings file as the tool reads it: its place among the environment
// and the command line for every variable, its refusals through the binary,
// and a file that changes or disappears between two commands.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/commands/table.hpp"
#include "cli/entry/application.hpp"
#include "cli/entry/config.hpp"
#include "cli/output/io.hpp"
#include "cli/users_fixture.hpp"

namespace verdanel::cli {
namespace {

// A scratch folder and the process environment put back as it was.
class SettingsTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and the name
  // is copied to dir_ only afterwards. The variables are cleared so that settings from the shell
  // running the tests cannot decide a result.
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "verdanel-settings-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    for (const char* name : kVariables) ::unsetenv(name);
    ::unsetenv(kConfigVariable);
  }
  void TearDown() override {
    // A variable set by one test would otherwise reach the next one in the same process.
    for (const char* name : kVariables) ::unsetenv(name);
    ::unsetenv(kConfigVariable);
    // The overload taking an error_code reports a failed removal there instead of throwing out of
    // TearDown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string write(const std::string& name, const std::string& text, mode_t mode = 0600) {
    std::string path = dir_ + "/" + name;
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before its mode changes. Writing to a name again replaces the earlier content.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    // A new file's mode depends on the umask; chmod sets exactly the one asked for. The default
    // 0600 leaves group and others no access, which the reader demands of a file holding a
    // password.
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }
  std::string dir_;
};

// The example the package ships is a settings file the tool accepts once
// its commented settings are taken in, and it shows every variable.
TEST_F(SettingsTest, TheShippedExampleIsAValidFileOfEveryVariable) {
  std::ifstream in(std::string(VERDANEL_SOURCE_DIR) + "/docs/verdanel.env.example");
  ASSERT_TRUE(in.good());
  std::string text, line;
  std::set<std::string> shown;
  while (std::getline(in, line)) {
    // Only lines that start with #VERDANEL_ are taken in; ordinary comments pass through as they
    // are. "#VERDANEL_ENV=production" becomes a live setting and adds VERDANEL_ENV to shown. A
    // setting that is not commented out would reach the text but not shown, and the comparison
    // below would fail.
    if (line.rfind("#VERDANEL_", 0) == 0) {
      line.erase(0, 1);
      shown.insert(line.substr(0, line.find('=')));
    }
    text += line + "\n";
  }
  // Comparing whole sets catches both directions: a variable the example leaves out and a name the
  // tool does not know.
  EXPECT_EQ(shown, std::set<std::string>(kVariables.begin(), kVariables.end()));
  ::setenv(kConfigVariable, write("verdanel.env", text).c_str(), 1);
  // The empty default path means there is no default file, so the file named by the variable is
  // the only one that can be read.
  auto got = loadConfig("");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->environment, "production");
  EXPECT_EQ(got->mail.port, 587);
  EXPECT_EQ(got->audit, audit::Policy::kRequired);
  EXPECT_TRUE(got->detailedExitCodes);
}

// One row for each variable. The function turns its Config member into text, so strings, numbers,
// flags and enumerations can all be compared in the same loop.
struct Variable {
  const char* name;
  // fromFile is written as it stands in the file, quotes included; fromEnv is the bare value,
  // since the environment has no quoting.
  std::string fromFile, fromEnv;
  std::function<std::string(const Config&)> field;
};

// File < environment, for every variable the tool reads.
TEST_F(SettingsTest, TheEnvironmentOverridesTheFileForEveryVariable) {
  // The two values of a row differ, so the result shows which source won. Those with blanks or an
  // equals sign are quoted in the file, in both styles.
  const std::vector<Variable> variables = {
      {"VERDANEL_DB_DSN", "'dbname=from_file'", "dbname=from_env", [](const Config& c) { return c.dsn; }},
      {"VERDANEL_ENV", "production", "staging", [](const Config& c) { return c.environment; }},
      {"VERDANEL_WEB_BASE_URL", "https://file.example", "https://env.example",
       [](const Config& c) { return c.webBaseURL; }},
      {"VERDANEL_DEMO_RESET_ENABLED", "true", "false",
       [](const Config& c) { return std::string(c.demoResetEnabled ? "true" : "false"); }},
      {"VERDANEL_SMTP_MODE", "smtp", "file", [](const Config& c) { return c.mail.mode; }},
      {"VERDANEL_SMTP_HOST", "file.example", "env.example", [](const Config& c) { return c.mail.host; }},
      {"VERDANEL_SMTP_PORT", "587", "2525", [](const Config& c) { return std::to_string(c.mail.port); }},
      {"VERDANEL_SMTP_USERNAME", "'file user'", "env user", [](const Config& c) { return c.mail.username; }},
      {"VERDANEL_SMTP_PASSWORD", "\"file secret\"", "env secret", [](const Config& c) { return c.mail.password; }},
      {"VERDANEL_SMTP_SENDER", "'File <f@example.org>'", "Env <e@example.org>",
       [](const Config& c) { return c.mail.sender; }},
      {"VERDANEL_SMTP_FILE_PATH", "/var/file.log", "/var/env.log", [](const Config& c) { return c.mail.filePath; }},
      {"VERDANEL_EXIT_CODES", "detailed", "default",
       [](const Config& c) { return std::string(c.detailedExitCodes ? "detailed" : "default"); }},
      {"VERDANEL_AUDIT", "required", "best-effort",
       [](const Config& c) { return std::string(c.audit == audit::Policy::kRequired ? "required" : "best-effort"); }},
      {"VERDANEL_IMPORT_WORKERS", "2", "1", [](const Config& c) { return std::to_string(c.importWorkers); }},
  };
  // A variable added to kVariables fails here until it has a row of its own.
  ASSERT_EQ(variables.size(), kVariables.size());
  std::string text = "# every variable\n";
  for (const Variable& v : variables) text += std::string(v.name) + "=" + v.fromFile + "\n";
  const std::string path = write("verdanel.env", text);
  ::setenv(kConfigVariable, path.c_str(), 1);

  // Gives the value expected after parsing: 'file user' with its quotes becomes file user, while
  // 587 stays as it is.
  auto unquoted = [](std::string s) {
    if (s.size() >= 2 && (s.front() == '\'' || s.front() == '"')) s = s.substr(1, s.size() - 2);
    return s;
  };
  auto fileOnly = loadConfig("");
  ASSERT_TRUE(fileOnly.ok()) << fileOnly.error().message();
  EXPECT_EQ(fileOnly->settingsFile, path);
  for (const Variable& v : variables) EXPECT_EQ(v.field(*fileOnly), unquoted(v.fromFile)) << v.name;

  // The file is still named and still holds all its values, so this load sees both sources at
  // once.
  for (const Variable& v : variables) ::setenv(v.name, v.fromEnv.c_str(), 1);
  auto both = loadConfig("");
  ASSERT_TRUE(both.ok()) << both.error().message();
  for (const Variable& v : variables) EXPECT_EQ(v.field(*both), v.fromEnv) << v.name;

  // A variable set but empty (or blank, where trimmed) is not given: the
  // file's value stands.
  ::setenv("VERDANEL_ENV", "  ", 1);
  ::setenv("VERDANEL_SMTP_HOST", "", 1);
  // The other variables keep their environment values; just these two fall back to the file.
  auto blank = loadConfig("");
  ASSERT_TRUE(blank.ok()) << blank.error().message();
  EXPECT_EQ(blank->environment, "production");
  EXPECT_EQ(blank->mail.host, "file.example");
}

// An unset VERDANEL_CONFIG and an empty one are different cases: unset leads to the default path,
// empty turns the settings file off even though the default exists.
TEST_F(SettingsTest, WhichFileIsRead) {
  const std::string def = write("default.env", "VERDANEL_ENV=from_default\n");
  const std::string named = write("named.env", "VERDANEL_ENV=from_named\n");
  struct Case {
    const char* what;
    const char* config;  // VERDANEL_CONFIG, nullptr for unset
    std::string defaultPath;
    // The expected environment name tells which file was parsed, and the expected path what
    // settingsFile records, empty when no file was read.
    std::string environment, file;
  } cases[] = {
      {"the default when it exists", nullptr, def, "from_default", def},
      {"no default file", nullptr, dir_ + "/absent.env", "development", ""},
      {"VERDANEL_CONFIG names another", named.c_str(), def, "from_named", named},
      {"VERDANEL_CONFIG empty: none", "", def, "development", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.config) {
      ::setenv(kConfigVariable, c.config, 1);
    } else {
      ::unsetenv(kConfigVariable);
    }
    auto got = loadConfig(c.defaultPath);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->environment, c.environment);
    EXPECT_EQ(got->settingsFile, c.file);
  }
  ::setenv(kConfigVariable, (dir_ + "/absent.env").c_str(), 1);
  // The default file exists here, so success would mean a silent fallback. A missing default is
  // tolerated, as the table shows, but a missing file that was asked for by name is an error.
  auto missing = loadConfig(def);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "settings file \"" + dir_ + "/absent.env\": No such file or directory");
}

// The entry reads the default file it is given, and `help` shows what it
// set; the process entry's default is the system's file.
TEST_F(SettingsTest, TheApplicationsDefaultFile) {
  const std::string def = write("default.env", "VERDANEL_WEB_BASE_URL=https://garden.example.org\n");
  StringReader in("");
  StringWriter out, err;
  Application app = defaultApplication(in, out, err, commandTable());
  // Checked before the path is replaced, so the test itself does not depend on the system's file.
  EXPECT_EQ(app.defaultSettingsFile, "/etc/verdanel/verdanel.env");
  app.defaultSettingsFile = def;
  // SetUp has cleared VERDANEL_CONFIG, so the default path decides. The help text goes to standard
  // error, which is where the value is looked for.
  ASSERT_FALSE(app.run(Context::background(), {"help"}));
  EXPECT_NE(err.text.find("public web base URL (default \"https://garden.example.org\")"), std::string::npos)
      << err.text;
}

TEST_F(SettingsTest, AValueFromTheFileThatCannotBeReadNamesItsLine) {
  // The bad value stands on the second line, so the number in the message has to come from its
  // position in the file.
  const std::string path = write("verdanel.env", "VERDANEL_ENV=production\nVERDANEL_SMTP_PORT=abc\n");
  ::setenv(kConfigVariable, path.c_str(), 1);
  auto got = loadConfig("");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "settings file \"" + path +
                                       "\", line 2: VERDANEL_SMTP_PORT must be an integer: parsing \"abc\": invalid "
                                       "syntax");
  ::setenv("VERDANEL_SMTP_PORT", "25", 1);  // the environment's value is the one read
  EXPECT_TRUE(loadConfig("").ok());
}

// The count of hashing threads, from the environment or the file: a
// positive integer, at most one per core; anything else fails the run.
TEST_F(SettingsTest, ImportWorkers) {
  // hardware_concurrency may return 0 when the count is unknown; one thread is then the limit.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  struct Case {
    const char* value;
    std::optional<unsigned> want;  // nullopt: an error
  };
  // A blank value counts as not given and leaves 0. Too large a number is lowered, not refused:
  // 100000 on a machine with 8 cores gives 8. An explicit 0, a sign or trailing text is an error.
  const Case cases[] = {{"", 0u},
                        {" ", 0u},
                        {"1", 1u},
                        {" 1 ", 1u},
                        {"100000", cores},
                        {"0", std::nullopt},
                        {"-2", std::nullopt},
                        {"4x", std::nullopt},
                        {"+1", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.value + "\"");
    ::setenv("VERDANEL_IMPORT_WORKERS", c.value, 1);
    auto got = loadConfig("");
    if (c.want) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(got->importWorkers, *c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), "VERDANEL_IMPORT_WORKERS must be a positive integer");
    }
  }
  ::unsetenv("VERDANEL_IMPORT_WORKERS");
  // The environment variable has to be gone by now, or its value would hide the one in the file.
  // The same refusal then carries the file's name and line in front.
  const std::string path = write("verdanel.env", "VERDANEL_ENV=staging\nVERDANEL_IMPORT_WORKERS=many\n");
  ::setenv(kConfigVariable, path.c_str(), 1);
  auto fromFile = loadConfig("");
  ASSERT_FALSE(fromFile.ok());
  EXPECT_EQ(fromFile.error().message(),
            "settings file \"" + path + "\", line 2: VERDANEL_IMPORT_WORKERS must be a positive integer");
}

}  // namespace
}  // namespace verdanel::cli

namespace verdanel::testing::userstest {
namespace {

// Runs whole commands against the test database. Files go to the scratch folder of the base
// fixture, and a test passes their path in the environment of the single run.
class SettingsFileCommandTest : public CommandTest {
 protected:
  std::string write(const std::string& name, const std::string& text, mode_t mode = 0600) {
    std::string path = scratch_ + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }
};

// Each refusal fails every command with the file's name, before anything
// is done.
TEST_F(SettingsFileCommandTest, RefusedFilesFailEveryCommand) {
  // The link's target is a file the tool would accept, so the link itself is the only ground for
  // refusing it.
  const std::string good = write("good.env", "VERDANEL_ENV=production\n");
  const std::string link = scratch_ + "/link.env";
  ASSERT_EQ(::symlink(good.c_str(), link.c_str()), 0);
  const std::string fifo = scratch_ + "/fifo.env";
  // Opening a FIFO for reading normally blocks until a writer comes. None ever does here, so the
  // refusal must not wait for one.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The files are written while the table is built, each with one thing wrong. Mode 0620 is
  // refused without any password inside, since group may write; 0644 and 0640 are refused because
  // the file holds a password, in the second case one buried in the connection string.
  struct Case {
    std::string path, reason;
  } cases[] = {
      {link, "it is a symbolic link"},
      {fifo, "not a regular file (a FIFO)"},
      {write("gw.env", "VERDANEL_ENV=production\n", 0620), "group or others may write it (mode 0620)"},
      {write("pw.env", "VERDANEL_SMTP_PASSWORD=s3cret\n", 0644),
       "it holds a password (VERDANEL_SMTP_PASSWORD on line 1) and group or others may read it (mode 0644)"},
      {write("dsn.env", "VERDANEL_DB_DSN='host=db password=s3cret'\n", 0640),
       "it holds a password (VERDANEL_DB_DSN on line 1) and group or others may read it (mode 0640)"},
      {write("typo.env", "VERDANEL_SMPT_HOST=mail\n"), "line 1: unknown setting VERDANEL_SMPT_HOST"},
  };
  // Only root can give a file to another owner, so the ownership rule is tested just in that case,
  // and the message names uid 0 as the effective user.
  if (::geteuid() == 0) {
    const std::string foreign = write("foreign.env", "VERDANEL_ENV=production\n");
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    // The link is checked below; its place in the table goes to the owner.
    cases[0] = {foreign, "owned by uid 65534, not by root or the effective user (uid 0)"};
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // One command that merely prints and one that would create an account, so the refusal is seen
    // not to depend on what the command does.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"help"},
          {"users", "create", "--name", "Ann", "--email", "ann@example.com", "--active", "--generate-password"}}) {
      RunResult r = run(args, "", {{"VERDANEL_CONFIG", c.path}});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "error: settings file \"" + c.path + "\": " + c.reason + "\n");
    }
  }
  // The create command ran once for each refused file, and none of those runs may have left a row.
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM users"), "0");
  // Repeated outside the table because a run as root has replaced the link's row.
  EXPECT_EQ(run({"help"}, "", {{"VERDANEL_CONFIG", link}}).err,
            "error: settings file \"" + link + "\": it is a symbolic link\n");
}

// The command line overrides the file: the three global text options.
TEST_F(SettingsFileCommandTest, TheCommandLineOverridesTheFile) {
  addUser("Ann", "ann@example.com", true);
  const std::string path = write("verdanel.env",
                                 "VERDANEL_DB_DSN='host=127.0.0.1 port=1'\n"
                                 "VERDANEL_ENV=production\n"
                                 "VERDANEL_WEB_BASE_URL=https://file.example\n");
  // The empty strings count as not given, so the options compete with the file's values and not
  // with ones from the environment.
  const std::map<std::string, std::string> env = {
      {"VERDANEL_CONFIG", path}, {"VERDANEL_DB_DSN", ""}, {"VERDANEL_WEB_BASE_URL", ""}};
  // The file's connection string points to port 1, so a ping that succeeds must have used the one
  // from -dsn.
  RunResult ping = run({"-dsn", db_->dsn(), "db", "ping"}, "", env);
  EXPECT_EQ(ping.status, 0) << ping.err;
  // production from the file would ask first; -env says otherwise
  RunResult deactivate =
      run({"-dsn", db_->dsn(), "-env", "staging", "users", "deactivate", "--email", "ann@example.com"}, "", env);
  EXPECT_EQ(deactivate.status, 0) << deactivate.err;
  // Any question would have been written here, and with no input to answer it the command would
  // have been cancelled.
  EXPECT_EQ(deactivate.err, "");
  // An invitation needs an account that is not active yet, unlike Ann's.
  addUser("Ivy", "ivy@example.com", false);
  RunResult link =
      run({"-dsn", db_->dsn(), "-web-base-url", "https://cli.example", "users", "invite", "--email", "ivy@example.com"},
          "", env);
  EXPECT_EQ(link.status, 0) << link.err;
  EXPECT_NE(link.out.find("Activation URL: https://cli.example/activate?token="), std::string::npos) << link.out;
}

// Every command reads the file anew: a change shows in the next one, and a
// named file that is gone is an error, not a silent return to defaults.
TEST_F(SettingsFileCommandTest, AFileThatChangesOrDisappearsBetweenTwoCommands) {
  const std::string path = write("verdanel.env", "VERDANEL_ENV=staging\n");
  const std::map<std::string, std::string> env = {{"VERDANEL_CONFIG", path}};
  // Reads the environment name back out of the help text. The 27 is the length of the searched
  // text up to and including its opening quote, so the result runs from there to the next quote. A
  // failed run yields its status and message instead, which lets the last check use the same
  // function.
  auto envDefault = [&] {
    RunResult r = run({"help"}, "", env);
    auto at = r.err.find("environment name (default \"");
    return r.status == 0 && at != std::string::npos ? r.err.substr(at + 27, r.err.find('"', at + 27) - at - 27)
                                                    : "status " + std::to_string(r.status) + ": " + r.err;
  };
  EXPECT_EQ(envDefault(), "staging");
  // Same path, new content: a value kept from the run before would show as staging.
  write("verdanel.env", "VERDANEL_ENV=qa\n");
  EXPECT_EQ(envDefault(), "qa");
  std::filesystem::remove(path);
  EXPECT_EQ(envDefault(), "status 1: error: settings file \"" + path + "\": No such file or directory\n");
}

// The database check names the file it read on its first line.
TEST_F(SettingsFileCommandTest, DatabaseCheck) {
  const std::string path = write("verdanel.env", "VERDANEL_ENV=staging\n");
  // The ten lines of a healthy database, shared by the runs with and without a settings file. The
  // % stands where masked has replaced the server's release.
  const std::string all =
      "server version: ok (PostgreSQL %)\n"
      "accepts writes: ok (a primary)\n"
      "tables and columns: ok (36 tables)\n"
      "generated ids: ok\n"
      "defaults: ok\n"
      "unique constraint users_email_key: ok\n"
      "soft deletion (users.deleted_at): ok\n"
      "built-in garden roles: ok\n"
      "cascades of the demo wipe: ok\n"
      "enumeration values: ok\n";
  // The server's release varies; the rest is fixed.
  auto masked = [](std::string out) {
    // The 12 is the length of the searched text, so the replacement covers what lies between it
    // and the closing parenthesis. Output without that text is returned unchanged.
    auto at = out.find("(PostgreSQL ");
    if (at != std::string::npos) out.replace(at + 12, out.find(")\n", at) - at - 12, "%");
    return out;
  };
  RunResult withFile = run({"db", "check"}, "", {{"VERDANEL_CONFIG", path}});
  EXPECT_EQ(withFile.status, 0) << withFile.err;
  EXPECT_EQ(withFile.err, "");
  EXPECT_EQ(masked(withFile.out), "settings file: " + path + "\n" + all);
  // Only the first line may differ from the run above.
  RunResult none = run({"db", "check"});
  EXPECT_EQ(masked(none.out), "settings file: none\n" + all);

  // The constraint comes back without an ON DELETE clause, for which PostgreSQL uses NO ACTION.
  // Deleting a user would then no longer delete the tokens, which is what the demo wipe relies on.
  // An empty result means that the statement succeeded.
  ASSERT_EQ(db_->tryExec("ALTER TABLE tokens DROP CONSTRAINT tokens_user_id_fkey, "
                         "ADD FOREIGN KEY (user_id) REFERENCES users (id)"),
            "");
  RunResult broken = run({"db", "check"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.out.find("cascades of the demo wipe: tokens.user_id is not deleted with its users row (ON DELETE "
                            "NO ACTION)\n"),
            std::string::npos)
      << broken.out;
  // One failed requirement does not end the check: all ten are counted, and the details are on
  // standard output while this line goes to standard error.
  EXPECT_EQ(broken.err, "error: database check: 1 of 10 requirements not met\n");
  // The same broken database, now as JSON. Searching backwards from position 0 can match only at
  // the very start, so the next check is one of the prefix; a missing settings file appears there
  // as null.
  RunResult json = run({"-json", "db", "check"});
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(
      json.out.rfind("{\n  \"settings_file\": null,\n  \"requirements\": [\n    {\n      \"name\": \"server\",\n", 0),
      0u)
      << json.out;
  EXPECT_NE(
      json.out.find("      \"name\": \"cascades\",\n      \"ok\": false,\n      \"detail\": \"tokens.user_id is not "
                    "deleted with its users row (ON DELETE NO ACTION)\"\n"),
      std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\n  \"failed\": 1\n}\n"), std::string::npos) << json.out;
}

// In production the set-up that suits development is said on standard
// error; standard output and the status are those of any other run.
TEST_F(SettingsFileCommandTest, ProductionWarnings) {
  // Not active, so that each of the invitations below is possible. The rows share this account,
  // and inviting it again has to work.
  addUser("Ivy", "ivy@example.com", false);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string warnings;
  };
  // Expected whenever a message is really sent in production, because the fixture's mail mode
  // writes to a file.
  const std::string filed = "warning: mail mode is file: the message was appended to " + mailFile_ + ", not sent\n";
  // The link warnings depend on the base URL and the mail warning on whether a message goes out,
  // so plain http with --send-email gives both, the link's first. "Production" with a capital
  // counts as production, while staging stays silent with the very same localhost address.
  const std::vector<Case> cases = {
      {"mail test, development", {"mail", "test", "--to", "ops@example.com"}, {}, ""},
      {"mail test, production", {"mail", "test", "--to", "ops@example.com"}, {{"VERDANEL_ENV", "production"}}, filed},
      {"invite, production, https",
       {"users", "invite", "--email", "ivy@example.com", "--send-email"},
       {{"VERDANEL_ENV", "production"}},
       filed},
      {"invite, production, localhost",
       {"users", "invite", "--email", "ivy@example.com"},
       {{"VERDANEL_ENV", "production"}, {"VERDANEL_WEB_BASE_URL", "http://localhost:4040"}},
       "warning: the activation link points to this machine (http://localhost:4040): users elsewhere cannot open "
       "it; set VERDANEL_WEB_BASE_URL\n"},
      {"invite, production, plain http",
       {"users", "invite", "--email", "ivy@example.com", "--send-email"},
       {{"VERDANEL_ENV", "Production"}, {"VERDANEL_WEB_BASE_URL", "http://garden.example.org"}},
       "warning: the activation link is plain http (http://garden.example.org): the token crosses the network "
       "unencrypted\n" +
           filed},
      {"invite, staging, localhost",
       {"users", "invite", "--email", "ivy@example.com", "--send-email"},
       {{"VERDANEL_ENV", "staging"}, {"VERDANEL_WEB_BASE_URL", "http://localhost:4040"}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = run(c.args, "", c.env);
    EXPECT_EQ(r.status, 0) << r.err;
    // Where no log daemon listens, production is told of the lost audit
    // line as well; that warning is not this test's.
    std::string warnings;
    // Rebuilds standard error line by line without the audit warning. getline drops the newline,
    // so it is added again to match the expected text.
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("warning: the change was made, but its audit record", 0) != 0) warnings += line + "\n";
    }
    EXPECT_EQ(warnings, c.warnings);
    // The result still has to be printed: a warning is added to the output, it does not replace
    // it.
    EXPECT_NE(r.out, "");
  }
  // The same result either way: a mail test prints what it did alike.
  EXPECT_EQ(run({"mail", "test", "--to", "ops@example.com"}, "", {{"VERDANEL_ENV", "production"}}).out,
            run({"mail", "test", "--to", "ops@example.com"}).out);
}

}  // namespace
}  // namespace verdanel::testing::userstest
