// "mail test" end to end: the built binary against the mail file and
// against the real SMTP test server with STARTTLS and AUTH LOGIN.
#include <gtest/gtest.h>

#include <regex>

#include "mailer/mail_server.hpp"
#include "support/run_binary.hpp"

namespace verdanel {
namespace {

using mailer::mailtest::Certificates;
using mailer::mailtest::MailServer;
using mailer::mailtest::parseWithPython;
using mailer::mailtest::readFile;
using mailer::mailtest::ScratchDir;
using testing::RunResult;

// The plain and the HTML part of a parsed message, without carriage returns.
std::string part(const nlohmann::json& mail, std::size_t i) {
  // A missing part gives "" instead of a JSON exception, so a search for expected text simply
  // fails with a readable message. With one part, index 1 takes this path because 1 <= 1.
  if (!mail.contains("parts") || mail["parts"].size() <= i) return "";
  std::string text = mail["parts"][i]["content"];
  std::erase(text, '\r');
  return text;
}
using testing::runVerdanel;
using testing::withEnv;

// GoogleTest builds a new fixture object for each test, so every test gets its own scratch
// directory, while the static certificates are made once and shared by the suite.
class MailCommand : public ::testing::Test {
 protected:
  // release() passes ownership to the raw static pointer, and TearDownTestSuite deletes it after
  // the last test.
  static void SetUpTestSuite() { certs_ = mailer::mailtest::makeCertificates().release(); }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }

  // No database is configured: the command needs none.
  RunResult run(const std::vector<std::string>& args, std::map<std::string, std::string> env) {
    // OpenSSL reads its default CA file from this variable, which lets the binary verify the test
    // server's certificate. env is a by-value copy, so the caller's map stays unchanged.
    env["SSL_CERT_FILE"] = certs_->ca;
    return runVerdanel(args, withEnv(env));
  }
  // The user name and password here must match the ones SmtpDeliversOverStartTLSWithLogin expects
  // the server to have seen.
  std::map<std::string, std::string> smtp(long port) const {
    return {{"VERDANEL_SMTP_MODE", "smtp"},
            {"VERDANEL_SMTP_HOST", "localhost"},
            {"VERDANEL_SMTP_PORT", std::to_string(port)},
            {"VERDANEL_SMTP_USERNAME", "relay-user"},
            {"VERDANEL_SMTP_PASSWORD", "relay-pass-7"}};
  }
  std::vector<std::string> tls() const { return {"--cert", certs_->cert, "--key", certs_->key}; }

  static Certificates* certs_;
  ScratchDir dir_;
};

Certificates* MailCommand::certs_ = nullptr;

TEST_F(MailCommand, FileModeAppendsTheTestMessage) {
  const std::string file = dir_.file("mails.log");
  // The blanks around the address are deliberate: both the output line and the parsed recipient
  // must show it trimmed.
  RunResult r = run({"mail", "test", "--to", " ops@example.org "},
                    {{"VERDANEL_SMTP_MODE", "file"}, {"VERDANEL_SMTP_FILE_PATH", file}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Test email sent to ops@example.org.\n");
  EXPECT_EQ(r.err, "");

  std::string text = readFile(file);
  const std::string separator = "\n=== verdanel mail ===\n";
  // rfind with position 0 can match only at the very start, so this is a prefix test. The
  // separator must go before parsing, as it is no part of the message.
  ASSERT_EQ(text.rfind(separator, 0), 0u) << text;
  auto mail = parseWithPython(text.substr(separator.size()));
  EXPECT_EQ(mail["to_addr"], "ops@example.org");
  EXPECT_EQ(mail["subject"], "Verdanel test message");
  const std::string plain = part(mail, 0);
  EXPECT_NE(plain.find("Mode: file\n"), std::string::npos) << plain;
  EXPECT_NE(plain.find("Mail file: " + file + "\n"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("Relay:"), std::string::npos) << plain;
  EXPECT_TRUE(std::regex_search(plain, std::regex("Sent at: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\n"))) << plain;
  EXPECT_NE(part(mail, 1).find("Mail file: " + file), std::string::npos);
}

TEST_F(MailCommand, SmtpDeliversOverStartTLSWithLogin) {
  MailServer server(tls());
  RunResult r = run({"-json", "mail", "test", "--to", "ops@example.org"}, smtp(server.port()));
  ASSERT_EQ(r.status, 0) << r.err << "\n" << server.log();
  EXPECT_EQ(r.out, "{\n  \"to\": \"ops@example.org\",\n  \"mode\": \"smtp\",\n  \"email_sent\": true\n}\n");

  // A fatal assertion inside a helper returns only from the helper, and this wrapper makes it end
  // the test too.
  ASSERT_NO_FATAL_FAILURE(mailer::mailtest::expectOneLogin(server, "relay-user", "relay-pass-7"));
  auto deliveries = server.deliveries();
  // This has to be fatal, since the lines below index the first delivery.
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].rcptTos, std::vector<std::string>{"ops@example.org"});
  auto mail = parseWithPython(deliveries[0].content);
  EXPECT_EQ(mail["subject"], "Verdanel test message");
  const std::string plain = part(mail, 0);
  // Searching for both lines as one string also demands that the relay line directly follows the
  // mode line.
  EXPECT_NE(plain.find("Mode: smtp\nRelay: localhost:" + std::to_string(server.port()) + "\n"), std::string::npos)
      << plain;
  EXPECT_EQ(plain.find("Mail file:"), std::string::npos) << plain;
}

TEST_F(MailCommand, RelayWithoutStartTLSIsRefusedBeforeTheLogin) {
  // The server offers AUTH in plain text; the credentials must not go out.
  MailServer server({});
  RunResult r = run({"mail", "test", "--to", "ops@example.org"}, smtp(server.port()));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // regex_match must cover the whole text and [^\n]* cannot cross a line end, so a second error
  // line would fail here.
  EXPECT_TRUE(std::regex_match(r.err, std::regex("error: dial failed: [^\n]*STARTTLS[^\n]*\n"))) << r.err;
  EXPECT_TRUE(server.authAttempts().empty());
  EXPECT_TRUE(server.deliveries().empty());
  EXPECT_EQ(r.err.find("relay-pass-7"), std::string::npos);
}

TEST_F(MailCommand, Refusals) {
  // An empty err means that the exact wording is left open and only the shape of the message is
  // checked.
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string err;
  };
  const std::map<std::string, std::string> file = {{"VERDANEL_SMTP_FILE_PATH", dir_.file("mails.log")}};
  const std::vector<Case> cases = {
      {{"mail"}, file, "missing mail command: test"},
      {{"mail", "send"}, file, "unknown mail command \"send\""},
      {{"mail", "test"}, file, "to must be provided"},
      {{"mail", "test", "--to", "ops@"}, file, "to must be a valid email address"},
      {{"mail", "test", "--to", "ops@example.org", "extra"}, file, "unexpected argument \"extra\""},
      {{"mail", "test", "--to", "ops@example.org"}, {{"VERDANEL_SMTP_MODE", "smtp"}, {"VERDANEL_SMTP_HOST", ""}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult r = run(c.args, c.env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    if (c.err.empty()) {
      // The mailer's own error, on one line.
      EXPECT_TRUE(std::regex_match(r.err, std::regex("error: [^\n]+\n"))) << r.err;
    } else {
      EXPECT_EQ(r.err, "error: " + c.err + "\n");
    }
  }
  // The cases share one scratch directory, so a single check after the loop shows that none of
  // those given this path created the mail file.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("mails.log")));
}

}  // namespace
}  // namespace verdanel
