// The dispatcher tells the store's warnings after the command, on standard
// error, also when the command then fails.
#include "cli/entry/application.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands/table.hpp"
#include "cli/output/io.hpp"
#include "support/fake_store.hpp"

namespace verdanel::cli {
namespace {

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
      st->onWarnings = [left = c.warnings]() mutable {
        std::vector<std::string> taken;
        taken.swap(left);
        return taken;
      };
      st->onClose = [] { return Error(); };
      return std::unique_ptr<store::AdminStore>(std::move(st));
    };
    Error result = app.run(Context::background(), {"db", "ping"});
    EXPECT_EQ(result.message(), c.pingError.message());
    EXPECT_EQ(out.text, c.out);
    EXPECT_EQ(err.text, c.err);
  }
}

// A mailer whose every send fails with the given text.
class RefusingMailer : public mailer::Mailer {
 public:
  explicit RefusingMailer(std::string why) : why_(std::move(why)) {}
  Error open() override { return {}; }
  Error send(const std::string&, const std::string&, const mailer::TemplateData&) override { return Error::make(why_); }

 private:
  std::string why_;
};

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
    app.writeAudit = [&](bool ok, const std::string& line) {
      EXPECT_FALSE(ok);
      lines.push_back(line);
    };
    Error result = app.run(Context::background(), {"mail", "test", "--to", c.to});
    unsetenv("VERDANEL_SMTP_PASSWORD");
    EXPECT_EQ(result.message(), c.mailError);
    ASSERT_EQ(lines.size(), 1u);
    const std::size_t at = lines[0].find(" to=");
    ASSERT_NE(at, std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].substr(at + 1), c.wantTail);
  }
}

}  // namespace
}  // namespace verdanel::cli
