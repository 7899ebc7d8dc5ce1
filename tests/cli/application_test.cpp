// The dispatcher tells the store's warnings after the command, on standard
// error, also when the command then fails.
#include "cli/entry/application.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands/table.hpp"
#include "cli/output/io.hpp"
#include "support/fake_store.hpp"

namespace verdanel::cli {
namespace {

// Runs the real "db ping" command through the dispatcher against a fake store, with all three
// streams held in memory. The failing case shows that warnings still come out when ping fails,
// while the text "boom" is not printed here: it comes back as the returned error and standard
// error holds just "warning: kept".
TEST(Application, StoreWarningsFollowTheCommandOnStandardError) {
  struct Case {
    std::string what;
    Error pingError;
    std::vector<std::string> warnings;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases{
      {"success without warnings", {}, {}, "database: ok\n", ""},
      {"success with two warnings",
       {},
       {"first thing", "second thing"},
       "database: ok\n",
       "warning: first thing\nwarning: second thing\n"},
      {"failure after a warning", Error::make("boom"), {"kept"}, "", "warning: kept\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StringReader in("");
    StringWriter out;
    StringWriter err;
    Application app;
    app.commands = commandTable();
    app.stdIn = &in;
    app.stdOut = &out;
    app.stdErr = &err;
    // A store whose ping succeeds or fails as told and that has warnings to
    // give; taking them clears them.
    app.openStore = [&](const std::string&) -> Result<std::unique_ptr<store::AdminStore>> {
      auto st = std::make_unique<testing::FakeStore>();
      st->onPing = [&](const Context&) { return c.pingError; };
      // The lambda owns its own copy of the case's warnings and must be mutable, because the swap
      // empties that copy. A second call would therefore return an empty list, so a warning
      // printed twice would be the dispatcher's doing.
      st->onWarnings = [left = c.warnings]() mutable {
        std::vector<std::string> taken;
        taken.swap(left);
        return taken;
      };
      st->onClose = [] { return Error(); };
      return std::unique_ptr<store::AdminStore>(std::move(st));
    };
    Error result = app.run(Context::background(), {"db", "ping"});
    // A success is compared by message too: the default Error of the case and the one run returns
    // must have the same text.
    EXPECT_EQ(result.message(), c.pingError.message());
    EXPECT_EQ(out.text, c.out);
    EXPECT_EQ(err.text, c.err);
  }
}

// A mailer whose every send fails with the given text.
class RefusingMailer : public mailer::Mailer {
 public:
  explicit RefusingMailer(std::string why) : why_(std::move(why)) {}
  // Opening succeeds, so the failure arises at send, after the command has got as far as talking
  // to the relay.
  Error open() override { return {}; }
  Error send(const std::string&, const std::string&, const mailer::TemplateData&) override { return Error::make(why_); }

 private:
  std::string why_;
};

// The password reaches the tool through the environment and the mailer's error quotes it back, so
// the audit line is where masking shows. The returned error is expected unmasked: it must equal
// mailError word for word, while the captured line carries [redacted] in place of relay-pw-7.
TEST(Application, AuditLineMasksTheSmtpPasswordOnlyWhereAnErrorQuotesIt) {
  struct Case {
    std::string password, to, mailError;
    std::string wantTail;  // the line from the "to" field on
  };
  const std::vector<Case> cases{
      {"relay-pw-7", "ops@example.org", "dial failed: 535 password relay-pw-7 refused",
       "to=ops@example.org result=error error=\"dial failed: 535 password [redacted] refused\""},
      // A one-letter password stands inside every other word: the address
      // and the error text stay readable and spell nothing out.
      {"e", "redact@example.com", "send failed: mailbox redact@example.com is full",
       "to=redact@example.com result=error error=\"send failed: mailbox redact@example.com is full\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    ASSERT_EQ(setenv("VERDANEL_SMTP_PASSWORD", c.password.c_str(), 1), 0);
    StringReader in("");
    StringWriter out;
    StringWriter err;
    Application app;
    app.commands = commandTable();
    app.stdIn = &in;
    app.stdOut = &out;
    app.stdErr = &err;
    app.newMailer = [&](const mailer::Config&) -> Result<std::unique_ptr<mailer::Mailer>> {
      return std::unique_ptr<mailer::Mailer>(new RefusingMailer(c.mailError));
    };
    std::vector<std::string> lines;
    // Takes the place of the system log. The flag must be false because the mail failed, and the
    // line is kept for the checks after the run.
    app.writeAudit = [&](bool ok, const std::string& line, std::chrono::milliseconds) {
      EXPECT_FALSE(ok);
      lines.push_back(line);
      return Error();
    };
    Error result = app.run(Context::background(), {"mail", "test", "--to", c.to});
    // Unset before the assertions below, since a failing ASSERT leaves the test at once and would
    // hand the password on to later tests in this process.
    unsetenv("VERDANEL_SMTP_PASSWORD");
    EXPECT_EQ(result.message(), c.mailError);
    ASSERT_EQ(lines.size(), 1u);
    // The fields before "to" depend on who runs the test, so the comparison starts here. The
    // leading blank makes the match begin at a field boundary, and at + 1 then drops that blank.
    const std::size_t at = lines[0].find(" to=");
    ASSERT_NE(at, std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].substr(at + 1), c.wantTail);
  }
}

// A mailer that delivers and counts.
class CountingMailer : public mailer::Mailer {
 public:
  // The mailer is handed over in a unique_ptr, so the count lives with the caller and is held by
  // reference; that integer must outlive the mailer.
  explicit CountingMailer(int& sent) : sent_(sent) {}
  Error open() override { return {}; }
  Error send(const std::string&, const std::string&, const mailer::TemplateData&) override {
    ++sent_;
    return {};
  }

 private:
  int& sent_;
};

// Each case sets what opening and writing the trail return, then checks four results together: the
// returned error, standard error, the mails sent and standard output. The sent count tells a
// refusal before the change (0) from a record lost after it (1).
TEST(Application, AuditTrailRequiredOrBestEffort) {
  const Error noDaemon = Error::make("connect to /dev/log: No such file or directory");
  const Error busy = Error::make("send to /dev/log: Resource temporarily unavailable");
  struct Case {
    std::string what;
    std::string policy;  // VERDANEL_AUDIT
    std::string env;     // VERDANEL_ENV
    Error openError, writeError;
    std::string error;  // of the run
    std::string err;    // standard error
    int sent;           // mails that went out
  };
  const std::vector<Case> cases{
      {"best effort, trail fine", "", "", {}, {}, "", "", 1},
      {"best effort without a daemon, outside production: nothing said", "", "development", noDaemon, noDaemon, "", "",
       1},
      {"best effort without a daemon, in production: a warning", "best-effort", "production", noDaemon, noDaemon, "",
       "warning: the change was made, but its audit record could not be written: connect to /dev/log: No such file "
       "or directory\n",
       1},
      {"required, trail fine", "required", "", {}, {}, "", "", 1},
      {"required without a daemon: refused before the change", "required", "", noDaemon, noDaemon,
       "audit trail unavailable: connect to /dev/log: No such file or directory", "", 0},
      {"required, the record lost after the change",
       "required",
       "",
       {},
       busy,
       "the change was made, but its audit record could not be written: send to /dev/log: Resource temporarily "
       "unavailable",
       "",
       1},
      {"an unknown policy", "sometimes", "", {}, {}, "VERDANEL_AUDIT must be required or best-effort", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(setenv("VERDANEL_AUDIT", c.policy.c_str(), 1), 0);
    ASSERT_EQ(setenv("VERDANEL_ENV", c.env.c_str(), 1), 0);
    StringReader in("");
    StringWriter out;
    StringWriter err;
    Application app;
    app.commands = commandTable();
    app.stdIn = &in;
    app.stdOut = &out;
    app.stdErr = &err;
    int sent = 0;
    app.newMailer = [&](const mailer::Config&) -> Result<std::unique_ptr<mailer::Mailer>> {
      return std::unique_ptr<mailer::Mailer>(new CountingMailer(sent));
    };
    // Counts the attempts to open the trail, so a mail that went out can be tied to exactly one
    // opening.
    int opened = 0;
    std::vector<std::string> lines;
    app.openAudit = [&] {
      ++opened;
      return c.openError;
    };
    app.writeAudit = [&](bool, const std::string& line, std::chrono::milliseconds patience) {
      // Only a required trail may hold the command up.
      EXPECT_EQ(patience.count() > 0, c.policy == "required");
      // Stored before the error is returned, so a line whose writing fails still counts as one
      // attempt.
      lines.push_back(line);
      return c.writeError;
    };
    Error result = app.run(Context::background(), {"mail", "test", "--to", "ops@example.org"});
    unsetenv("VERDANEL_AUDIT");
    unsetenv("VERDANEL_ENV");
    EXPECT_EQ(result.message(), c.error);
    EXPECT_EQ(err.text, c.err);
    EXPECT_EQ(sent, c.sent);
    // A mail that went out is said, also when its record was lost.
    EXPECT_EQ(out.text, c.sent == 1 ? "Test email sent to ops@example.org.\n" : "");
    if (c.sent == 1) {
      EXPECT_EQ(opened, 1);
      ASSERT_EQ(lines.size(), 1u);
      // Searched for rather than compared whole, because the operator's fields come first and
      // vary. It says result=ok even where the record is lost: the line tells how the command
      // went, not whether the line itself arrived.
      EXPECT_NE(lines[0].find("command=\"mail test\" to=ops@example.org result=ok"), std::string::npos) << lines[0];
    }
  }
}

}  // namespace
}  // namespace verdanel::cli
