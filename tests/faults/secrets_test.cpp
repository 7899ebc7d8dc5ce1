// Secrets stay secret: no password, SMTP credential or database password
// shows up in any output, error line or mail, whether the command succeeds or
// fails; the one-time values printed on purpose (a generated password, an
// activation token and its link) show up only in the output of the command
// that made them and in the invitation mail. A piped password is never part
// of the process's command line or environment.
#include <gtest/gtest.h>

#include <crypt.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "demo/reset_demo.hpp"
#include "faults/fault_support.hpp"
#include "mailer/mail_server.hpp"

namespace verdanel::faults {
namespace {

// The fixed secrets use just letters, digits and hyphens, so they need no quoting in a DSN, a URL
// or JSON, and hold no wildcard for the LIKE search in the second test. None contains another, so
// a match points to one secret.
const std::string kAlpha = "Alpha-Geheimnis-7391";
const std::string kBeta = "Beta-Geheimnis-2846";
const std::string kDemo = "Demo-Geheimnis-5520";
// Seven characters, which the "too short" run expects to be refused.
const std::string kShort = "Kurz-77";
const std::string kLong = "Lang-Geheimnis-" + std::string(58, 'L');  // 73 bytes
const std::string kSmtpUser = "smtp-nutzer-4402";
const std::string kSmtpPassword = "Smtp-Kennwort-9917";
const std::string kDsnPassword = "Dsn-Passwort-6633";

// A secret added above must also be listed here, since the search and the closing summary both
// work from this list. The reference stays valid until the program ends.
const std::vector<std::string>& fixedSecrets() {
  static const std::vector<std::string> all{kAlpha, kBeta,     kDemo,         kShort,
                                            kLong,  kSmtpUser, kSmtpPassword, kDsnPassword};
  return all;
}

// A file that can't be opened gives "", not an error. A caller checking that something is absent
// must therefore also check that something expected is present.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  // Copies until the end of the stream without asking for the file's size, which matters for files
  // under /proc, where the reported size is 0. Binary mode and the string keep NUL bytes.
  ss << in.rdbuf();
  return ss.str();
}

// The stored hash serves as the setting: crypt_r takes method and salt from it, so only the right
// password gives the same string again. An empty hash, as from a missing row, matches nothing.
bool hashMatches(const std::string& hash, const std::string& password) {
  // crypt_r needs its work area zeroed before the first use.
  crypt_data data{};
  const char* out = crypt_r(password.c_str(), hash.c_str(), &data);
  return out != nullptr && hash == out;
}

// The value after "label: " on a line of text output, or "".
std::string lineValue(const std::string& out, const std::string& label) {
  // Finds the first "label: " anywhere in the text, not just at a line start. For "Activation
  // token: abc\n", at is 0, moves by 16 + 2 to 18, and the result is "abc".
  auto at = out.find(label + ": ");
  if (at == std::string::npos) return "";
  at += label.size() + 2;
  // Without a closing newline, find gives npos; npos - at is still larger than what is left, so
  // substr takes the rest of the text.
  return out.substr(at, out.find('\n', at) - at);
}

// A scratch folder, removed at the end.
struct Scratch {
  Scratch() {
    // mkdtemp replaces the six X's in place, so the template has to be a writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "verdanel-secrets-XXXXXX").string();
    // On failure path stays empty, which the test asserts on and the destructor takes as nothing
    // to remove.
    if (mkdtemp(tmpl.data()) != nullptr) path = tmpl;
  }
  ~Scratch() {
    // With an error code remove_all reports a failure instead of throwing; an exception leaving a
    // destructor would end the program.
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

// One finished run. The results are kept because a one-time value printed by a late run must also
// be looked for in the earlier ones. The label identifies the run in that check, so it has to be
// unique.
struct Captured {
  std::string label;
  RunResult res;
};

// First makes all runs and collects their results, then searches them together with both kinds of
// mail, and last proves from the stored hashes and the recorded logins that the secrets were
// really in use. The runs build on each other's accounts, so their order matters.
TEST(Secrets, NoSecretInAnyOutputOrMail) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  Scratch scratch;
  ASSERT_FALSE(scratch.path.empty());
  const std::string mailFile = scratch.path + "/mails.log";
  // A certificate authority and a server certificate for localhost signed
  // by it, as the mail client trusts nothing else.
  auto certs = mailer::mailtest::makeCertificates();
  ASSERT_NE(certs, nullptr);
  // The tool inherits the variable; an entry of its own environment would
  // come after the inherited one and go unseen.
  mailer::mailtest::ScopedEnv ca("SSL_CERT_FILE", certs->ca);
  // The mail servers of the mailer's tests, with STARTTLS on that
  // certificate, rejecting or accepting every login.
  auto server = [&](const char* auth) {
    return std::make_unique<mailer::mailtest::MailServer>(
        std::vector<std::string>{"--cert", certs->cert, "--key", certs->key, "--auth", auth});
  };
  auto rejecting = server("reject"), accepting = server("accept");
  ASSERT_NE(rejecting->port(), 0);
  ASSERT_NE(accepting->port(), 0);

  // Appended as a keyword and value, so db.dsn() has to be in that form and not a URL. This way
  // the runs on the test database carry a database password that could show up.
  const std::string dsn = db.dsn() + " password=" + kDsnPassword;
  // The base environment of the runs. The SMTP user and password are set in file mode too, so a
  // run that sends nothing over SMTP still holds them and could print them.
  const std::map<std::string, std::string> fileMail{
      {"VERDANEL_DB_DSN", dsn},
      {"VERDANEL_DEMO_RESET_ENABLED", "true"},
      {"VERDANEL_WEB_BASE_URL", "https://garten.example"},
      {"VERDANEL_SMTP_MODE", "file"},
      {"VERDANEL_SMTP_FILE_PATH", mailFile},
      {"VERDANEL_SMTP_HOST", "localhost"},
      {"VERDANEL_SMTP_USERNAME", kSmtpUser},
      {"VERDANEL_SMTP_PASSWORD", kSmtpPassword},
      {"VERDANEL_SMTP_SENDER", "garten@example.com"},
  };
  // Works on a copy, so fileMail stays as it is for the next run. The host remains localhost, the
  // name the certificate is made for.
  auto smtp = [&](long port) {
    auto env = fileMail;
    env["VERDANEL_SMTP_MODE"] = "smtp";
    env["VERDANEL_SMTP_PORT"] = std::to_string(port);
    return env;
  };
  auto withDsn = [&](const std::string& other) {
    auto env = fileMail;
    env["VERDANEL_DB_DSN"] = other;
    return env;
  };

  std::vector<Captured> runs;
  // The returned reference points into runs and may dangle after the next call, when push_back can
  // move the elements. Callers take what they need from it in the same statement.
  auto run = [&](const std::string& label, const std::vector<std::string>& args, const std::string& input,
                 const std::map<std::string, std::string>& env, int status) -> const RunResult& {
    runs.push_back({label, runVerdanel(args, withEnv(env, input))});
    const RunResult& r = runs.back().res;
    // An unexpected status is reported but doesn't stop the test, so the output of that run is
    // still searched.
    EXPECT_EQ(r.status, status) << label << ": " << r.err;
    return r;
  };

  // Successful runs, some of them printing one-time values.
  run("demo reset", {"--yes", "demo", "reset", "--password-stdin"}, kDemo + "\n", fileMail, 0);
  const std::string tokenMailed = lineValue(run("create, invite by mail",
                                                {"users", "create", "--name", "Alpha", "--email", "alpha@example.com",
                                                 "--invite", "--send-email", "--password-stdin"},
                                                kAlpha + "\n", fileMail, 0)
                                                .out,
                                            "Activation token");
  const std::string generated = lineValue(
      run("create, generated password",
          {"users", "create", "--name", "Gamma", "--email", "gamma@example.com", "--active", "--generate-password"}, "",
          fileMail, 0)
          .out,
      "Generated password");
  // Output that isn't JSON makes parse throw, which fails the test here.
  const auto created = nlohmann::json::parse(run("create as json",
                                                 {"-json", "users", "create", "--name", "Delta", "--email",
                                                  "delta@example.com", "--invite", "--password-stdin"},
                                                 kAlpha + "\n", fileMail, 0)
                                                 .out);
  // A missing key gives "", which the length check on the one-time values further down turns into
  // a failure.
  const std::string tokenJson = created.value("activation_token", std::string());
  const std::string linkJson = created.value("activation_url", std::string());
  const std::string tokenInvite = lineValue(
      run("invite by mail", {"users", "invite", "--email", "alpha@example.com", "--send-email"}, "", fileMail, 0).out,
      "Activation token");
  // From here on alpha's password is kBeta, while delta keeps the kAlpha it was created with. The
  // hash checks at the end rely on this difference.
  run("reset password", {"users", "reset-password", "--email", "alpha@example.com", "--password-stdin"}, kBeta + "\n",
      fileMail, 0);
  const std::string generatedReset =
      lineValue(run("reset, generated",
                    {"users", "reset-password", "--email", "gamma@example.com", "--generate-password"}, "", fileMail, 0)
                    .out,
                "Generated password");
  // This invitation goes to the accepting server, so its token is expected among the deliveries
  // and not in the mail file.
  const std::string tokenSmtp =
      lineValue(run("invite over smtp", {"users", "invite", "--email", "delta@example.com", "--send-email"}, "",
                    smtp(accepting->port()), 0)
                    .out,
                "Activation token");
  run("list", {"users", "list"}, "", fileMail, 0);
  run("show", {"-json", "users", "show", "--email", "alpha@example.com"}, "", fileMail, 0);
  run("activate", {"users", "activate", "--email", "delta@example.com"}, "", fileMail, 0);
  run("deactivate", {"users", "deactivate", "--email", "gamma@example.com"}, "", fileMail, 0);
  run("set role", {"users", "set-role", "--email", "gamma@example.com", "--role", "application:admin"}, "", fileMail,
      0);
  // The id is read back because the garden was made by the commands above and not by the test.
  const std::string garden = db.scalar("SELECT id FROM gardens");
  run("add to garden", {"gardens", "add-user", "--garden-id", garden, "--email", "alpha@example.com"}, "", fileMail, 0);
  run("ping", {"db", "ping"}, "", fileMail, 0);

  // Failing runs.
  run("too short", {"users", "create", "--name", "K", "--email", "k@example.com", "--active", "--password-stdin"},
      kShort + "\n", fileMail, 1);
  run("too long", {"users", "create", "--name", "L", "--email", "l@example.com", "--active", "--password-stdin"},
      kLong + "\n", fileMail, 1);
  // The address has been taken since alpha was created, and the same password was accepted then,
  // so it is the address that makes this run fail.
  run("duplicate", {"users", "create", "--name", "A", "--email", "alpha@example.com", "--active", "--password-stdin"},
      kAlpha + "\n", fileMail, 1);
  run("unknown account", {"users", "reset-password", "--email", "nobody@example.com", "--password-stdin"}, kBeta + "\n",
      fileMail, 1);
  run("refused server", {"db", "ping"}, "",
      withDsn("host=127.0.0.1 port=1 user=postgres dbname=x password=" + kDsnPassword), 1);
  run("refused server, url", {"db", "ping"}, "", withDsn("postgresql://postgres:" + kDsnPassword + "@127.0.0.1:1/x"),
      1);
  // The port is not a number, so this fails on the connection string itself, unlike the two runs
  // before it, which name a valid address.
  run("bad port, url", {"db", "ping"}, "", withDsn("postgresql://postgres:" + kDsnPassword + "@127.0.0.1:nope/x"), 1);
  run("malformed dsn", {"db", "ping"}, "", withDsn("host=127.0.0.1 password=" + kDsnPassword + " stray"), 1);
  // libpq quotes the malformed part of a URI in its message, at times the
  // whole URI or the password itself.
  for (const std::string& url :
       {"postgresql://postgres:" + kDsnPassword + "@[127.0.0.1/x", "postgresql://postgres:" + kDsnPassword + "@[]/x",
        "postgresql://postgres:" + kDsnPassword + "@[::1]x/x",
        "postgresql://postgres:" + kDsnPassword + "%zz@127.0.0.1/x",
        "postgresql://127.0.0.1/x?password=" + kDsnPassword + "%00"}) {
    // The URL in the label keeps the five labels distinct. In the two cases with a bad percent
    // escape, the escape follows the password directly, so an echoed URL would still contain the
    // password as searched for.
    run("malformed url " + url, {"db", "ping"}, "", withDsn(url), 1);
  }
  // The opening quote is never closed, so the password is the last thing in a string that can't be
  // parsed.
  run("malformed dsn, quoted", {"db", "ping"}, "", withDsn("host=127.0.0.1 password='" + kDsnPassword), 1);
  run("demo reset, refused server", {"--yes", "demo", "reset", "--password-stdin"}, kDemo + "\n",
      withDsn("host=127.0.0.1 port=1 user=postgres password=" + kDsnPassword), 1);
  run("mail server refused", {"users", "invite", "--email", "alpha@example.com", "--send-email"}, "", smtp(1), 1);
  run("login rejected", {"users", "invite", "--email", "alpha@example.com", "--send-email"}, "",
      smtp(rejecting->port()), 1);
  // Here the piped password, the SMTP login and the database password are all in play when the
  // command fails.
  run("login rejected at creation",
      {"users", "create", "--name", "E", "--email", "e@example.com", "--invite", "--send-email", "--password-stdin"},
      kAlpha + "\n", smtp(rejecting->port()), 1);

  // Read after the last run, so the file holds the mails of all of them, failing ones included.
  const std::string mails = readFile(mailFile);
  std::string delivered;
  for (const auto& mail : accepting->deliveries()) delivered += mail.content;
  for (const std::string& secret : fixedSecrets()) {
    for (const Captured& r : runs) {
      // A substring search, so a secret inside a longer text, such as a quoted URL, is found too.
      EXPECT_EQ(r.res.out.find(secret), std::string::npos) << secret << " in the output of " << r.label;
      EXPECT_EQ(r.res.err.find(secret), std::string::npos)
          << secret << " in the error of " << r.label << ": " << r.res.err;
    }
    EXPECT_EQ(mails.find(secret), std::string::npos) << secret << " in the mail file";
    EXPECT_EQ(delivered.find(secret), std::string::npos) << secret << " in a delivered mail";
  }

  // The one-time values: in their own output, in their mail, nowhere else.
  struct OneTime {
    std::string value;
    // Must equal the label given to run. With a wrong label the value would turn up in a run that
    // isn't its own, and the check fails.
    std::string run;
    // False is checked as well: such a value must not appear in any mail.
    bool mailed;
  };
  const std::vector<OneTime> oneTime{
      {tokenMailed, "create, invite by mail", true}, {generated, "create, generated password", false},
      {tokenJson, "create as json", false},          {linkJson, "create as json", false},
      {tokenInvite, "invite by mail", true},         {generatedReset, "reset, generated", false},
      {tokenSmtp, "invite over smtp", true},
  };
  for (const OneTime& v : oneTime) {
    // An empty string is found at position 0 of any text, so a value that was never printed would
    // cause misleading failures below. The test stops here instead.
    ASSERT_GE(v.value.size(), 26u) << "no one-time value printed by " << v.run;
    for (const Captured& r : runs) {
      // Applies to the value's own run too: it belongs in the output, not in the error text.
      EXPECT_EQ(r.res.err.find(v.value), std::string::npos) << v.run << "'s value in the error of " << r.label;
      if (r.label == v.run) {
        EXPECT_NE(r.res.out.find(v.value), std::string::npos) << r.label;
      } else {
        EXPECT_EQ(r.res.out.find(v.value), std::string::npos) << v.run << "'s value in the output of " << r.label;
      }
    }
    // Either way of delivery counts: two of the mailed tokens went to the file, the third to the
    // accepting server.
    const bool inMail = mails.find(v.value) != std::string::npos || delivered.find(v.value) != std::string::npos;
    EXPECT_EQ(inMail, v.mailed) << v.run;
  }

  // The secrets did go in: the hashes belong to the piped passwords and the
  // mail server saw the login.
  Session s(db.dsn());
  // encode turns the stored bytes into text that crypt_r can take as its setting.
  EXPECT_TRUE(hashMatches(
      s.scalar("SELECT encode(password_hash, 'escape') FROM users WHERE email = 'alpha@example.com'"), kBeta));
  EXPECT_TRUE(hashMatches(
      s.scalar("SELECT encode(password_hash, 'escape') FROM users WHERE email = 'delta@example.com'"), kAlpha));
  // The rejecting server is asked too, which shows that the runs with a refused login had really
  // sent the password. An empty list of attempts fails the check.
  for (const auto* m : {accepting.get(), rejecting.get()}) {
    const auto attempts = m->authAttempts();
    EXPECT_TRUE(std::any_of(attempts.begin(), attempts.end(),
                            [](const mailer::mailtest::AuthAttempt& a) { return a.password == kSmtpPassword; }));
  }
  std::printf(
      "secrets: %zu runs (%zu of them failing), %zu secrets and %zu one-time values checked in every "
      "output, error line and mail\n",
      runs.size(),
      static_cast<std::size_t>(
          std::count_if(runs.begin(), runs.end(), [](const Captured& r) { return r.res.status != 0; })),
      fixedSecrets().size(), oneTime.size());
}

// The entry exists only while the process does; afterwards this gives "".
std::string procFile(pid_t pid, const char* name) { return readFile("/proc/" + std::to_string(pid) + "/" + name); }

TEST(Secrets, PipedPasswordIsNotInTheProcessList) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  // The advisory lock belongs to this session, so the session must stay open until the unlock near
  // the end.
  Session holder(db.dsn());
  // The reset waits for its lock, the account insert for the table, so
  // both processes stay alive while the test looks at them.
  ASSERT_EQ(holder.tryExec("SELECT pg_advisory_lock(" + std::to_string(demo::kResetLockKey) + ")"), "");
  Session tableHolder(db.dsn());
  // SHARE mode conflicts with the lock an INSERT takes but lets reads through. A session of its
  // own allows this lock to be released by ROLLBACK while the advisory lock stays held.
  ASSERT_EQ(tableHolder.tryExec("BEGIN; LOCK TABLE users IN SHARE MODE"), "");

  auto reset = startTool({"--yes", "demo", "reset", "--password-stdin"}, toolEnv(db.dsn()), kDemo + "\n");
  auto create =
      startTool({"users", "create", "--name", "A", "--email", "a@example.com", "--active", "--password-stdin"},
                toolEnv(db.dsn()), kAlpha + "\n");
  Session watcher(db.dsn());
  // HAVING yields no row until both commands wait, so the polling goes on while there is just one.
  // The application name leaves the test's own sessions out of the count.
  EXPECT_EQ(waitForRow(watcher,
                       "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                       "application_name = 'verdanel' AND wait_event_type = 'Lock' HAVING count(*) = 2",
                       20),
            "2")
      << "the two commands did not both wait";
  for (const auto& [child, password] :
       {std::pair<testing::Child*, std::string>{reset.get(), kDemo}, {create.get(), kAlpha}}) {
    const std::string cmdline = procFile(child->pid(), "cmdline");
    const std::string env = procFile(child->pid(), "environ");
    // These two checks come first because an unreadable file gives "", in which no password would
    // be found either.
    EXPECT_NE(cmdline.find(std::string("--password-stdin")), std::string::npos) << "not the tool's command line";
    EXPECT_NE(env.find("VERDANEL_DB_DSN="), std::string::npos) << "environment not readable";
    EXPECT_EQ(cmdline.find(password), std::string::npos);
    EXPECT_EQ(env.find(password), std::string::npos);
  }
  // Looks for the passwords in the statement text the server shows for other sessions, the two
  // waiting commands among them. The watcher leaves itself out, as this very query contains both
  // passwords.
  EXPECT_EQ(watcher
                .query("SELECT 1 FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND (query LIKE '%" + kDemo +
                       "%' OR query LIKE '%" + kAlpha + "%')")
                .size(),
            0u);

  // The passwords arrived all the same. The account first, before the
  // reset may wipe it.
  ASSERT_EQ(tableHolder.tryExec("ROLLBACK"), "");
  auto createResult = create->wait(60);
  EXPECT_EQ(createResult.status, 0) << createResult.err;
  EXPECT_TRUE(hashMatches(
      watcher.scalar("SELECT encode(password_hash, 'escape') FROM users WHERE email = 'a@example.com'"), kAlpha));
  // Releases the reset only after the new account's hash has been checked.
  ASSERT_EQ(holder.tryExec("SELECT pg_advisory_unlock_all()"), "");
  auto resetResult = reset->wait(60);
  EXPECT_EQ(resetResult.status, 0) << resetResult.err;
  EXPECT_TRUE(hashMatches(
      watcher.scalar("SELECT encode(password_hash, 'escape') FROM users WHERE email = 'demo@example.com'"), kDemo));
}

}  // namespace
}  // namespace verdanel::faults
