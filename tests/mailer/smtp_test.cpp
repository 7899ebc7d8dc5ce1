// The mailer against a real mail server on the loopback interface: an
// aiosmtpd server (smtp_server.py) with a throw-away certificate authority.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mail_server.hpp"
#include "mail_test_support.hpp"
#include "mailer/mailer.hpp"
#include "mailer/smtp_client.hpp"

namespace verdanel::mailer {
namespace {

using mailtest::AuthAttempt;
using mailtest::Certificates;
using mailtest::Delivery;
using mailtest::kPython;
using mailtest::MailServer;
using mailtest::makeCertificates;
using mailtest::parseWithPython;
using mailtest::readFile;
using mailtest::runCapture;
using mailtest::ScopedEnv;
using mailtest::ScratchDir;
using mailtest::writeFile;

// Gives each test a certificate authority that the mailer is told to trust. googletest makes a new
// fixture object for each test, so the certificates, made once for the suite, are static, while
// the environment setting belongs to the object.
class Smtp : public ::testing::Test {
 protected:
  // Held by a raw pointer so that TearDownTestSuite decides when it is deleted. A null result is
  // not reported here but by SetUp, in each test.
  static void SetUpTestSuite() { certs_ = makeCertificates().release(); }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }

  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests can use certs_
    // without checking it.
    ASSERT_NE(certs_, nullptr) << "could not make the test certificates";
    // The mailer reads the variable when it sends.
    caEnv_ = std::make_unique<ScopedEnv>("SSL_CERT_FILE", certs_->ca);
  }
  void TearDown() override { caEnv_.reset(); }

  std::vector<std::string> tls() const { return {"--cert", certs_->cert, "--key", certs_->key}; }
  // The TLS options stay in, because the login has to take place on an encrypted connection.
  std::vector<std::string> withAuth(const std::string& mode) const {
    std::vector<std::string> o = tls();
    o.insert(o.end(), {"--auth", mode});
    return o;
  }

  // The default password has a non-ASCII letter and a blank, so a login also shows that such bytes
  // reach the server intact. As a failed creation returns null, callers assert the pointer first.
  static std::unique_ptr<Mailer> smtpMailer(const std::string& host, long port, const std::string& user = "gardener",
                                            const std::string& password = "pässwort 42") {
    Config c;
    c.mode = "smtp";
    c.host = host;
    c.port = port;
    c.username = user;
    c.password = password;
    c.sender = "Verdanel <no-reply@localhost>";
    auto m = Mailer::create(c);
    EXPECT_TRUE(m.ok()) << m.error().message();
    return m.ok() ? std::move(m).value() : nullptr;
  }

  static TemplateData welcome() {
    return {{"userID", int64_t{3}},
            {"activationURL", std::string("https://garden.example.org/activate?token=T")},
            {"activationToken", std::string("T")}};
  }

  static Certificates* certs_;
  std::unique_ptr<ScopedEnv> caEnv_;
};

Certificates* Smtp::certs_ = nullptr;

std::string localHostName() {
  // The buffer starts as zeros and its last byte is kept from gethostname, so even a truncated
  // name is terminated.
  char buf[256] = {};
  gethostname(buf, sizeof(buf) - 1);
  return buf;
}

TEST_F(Smtp, DeliversOverStartTLSWithLogin) {
  MailServer server(tls());
  auto m = smtpMailer("localhost", server.port());
  ASSERT_TRUE(m);
  Error e = m->send("Ada Lovelace <ada@example.org>", "user_welcome.tmpl", welcome());
  ASSERT_TRUE(e.ok()) << e.message() << "\n" << server.log();

  // A fatal failure inside a helper returns from that helper alone; this wrapper ends the test as
  // well.
  ASSERT_NO_FATAL_FAILURE(mailtest::expectOneLogin(server, "gardener", "pässwort 42"));
  EXPECT_EQ(server.greetingNames(), localHostName() + "\n" + localHostName() + "\n");  // before and after STARTTLS

  auto mails = server.deliveries();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].mailFrom, "no-reply@localhost");
  // The envelope carries the bare address. The display name appears in the To header alone, which
  // is checked below.
  EXPECT_EQ(mails[0].rcptTos, std::vector<std::string>{"ada@example.org"});
  auto got = parseWithPython(mails[0].content);
  EXPECT_TRUE(got["defects"].empty()) << got["defects"].dump();
  EXPECT_EQ(got["subject"], "Welcome to Verdanel!");
  EXPECT_EQ(got["to_name"], "Ada Lovelace");
  EXPECT_EQ(got["to_addr"], "ada@example.org");
  EXPECT_EQ(got["from_addr"], "no-reply@localhost");
  ASSERT_EQ(got["parts"].size(), 2u);
  EXPECT_EQ(got["parts"][0]["content_type"], "text/plain");
  EXPECT_EQ(got["parts"][1]["content_type"], "text/html");
  // "MIME-Version: 1.0\r\n" is 19 bytes long, so nothing stands before the first header.
  EXPECT_EQ(mails[0].content.substr(0, 19), "MIME-Version: 1.0\r\n");
}

TEST_F(Smtp, MessageBytesArriveUnchanged) {
  MailServer server(tls());
  // Goes below the mailer to the client itself, so that the test picks the exact message bytes.
  auto client = SmtpClient::create(SmtpOptions{"localhost", server.port(), "u", "p", 5});
  ASSERT_TRUE(client.ok()) << client.error().message();
  // Lines that start with dots must survive the protocol's dot-stuffing.
  const std::string message =
      "Subject: dots\r\nMIME-Version: 1.0\r\n\r\n.\r\n..\r\n.leading dot\r\nplain line\r\n. \r\nend\r\n";
  Error e = client->dialAndSend("no-reply@localhost", "bob@example.org", message);
  ASSERT_TRUE(e.ok()) << e.message() << "\n" << server.log();
  auto mails = server.deliveries();
  ASSERT_EQ(mails.size(), 1u);
  // Sent as it stands, the line with a lone dot would end the message right after its headers. The
  // sender therefore doubles a leading dot, so ".." travels as "...", and the server takes one off
  // again.
  EXPECT_EQ(mails[0].content, message);
  EXPECT_EQ(mails[0].rcptTos, std::vector<std::string>{"bob@example.org"});
}

// An empty user name and password do not mean "no login": the server has to see one attempt with
// two empty strings.
TEST_F(Smtp, EmptyCredentialsStillLogInWithLogin) {
  MailServer server(tls());
  auto m = smtpMailer("localhost", server.port(), "", "");
  ASSERT_TRUE(m);
  Error e = m->send("ada@example.org", "token_activation.tmpl", welcome());
  ASSERT_TRUE(e.ok()) << e.message() << "\n" << server.log();
  ASSERT_NO_FATAL_FAILURE(mailtest::expectOneLogin(server, "", ""));
  EXPECT_EQ(server.deliveries().size(), 1u);
}

// One conversation that has to fail. The prefix tells at which stage, and authAttempts how many
// logins the server saw before the end.
struct RefusalCase {
  std::string name;
  bool withTLS;
  std::string authMode;
  std::string host;       // "" for localhost
  bool untrustedCA;       // trust an authority that did not sign the server's certificate
  std::string recipient;  // "" for ada@example.org
  std::string prefix;
  std::string mentions;  // part of the cause
  std::size_t authAttempts;
};

TEST_F(Smtp, RefusedConversationsDeliverNothing) {
  const std::vector<RefusalCase> cases = {
      {"no STARTTLS (AUTH offered in plain text)", false, "accept", "", false, "", "dial failed: ", "STARTTLS", 0},
      {"AUTH without LOGIN", true, "plain-only", "", false, "", "dial failed: ", "AUTH LOGIN", 0},
      {"no AUTH at all", true, "none", "", false, "", "dial failed: ", "authentication", 0},
      {"login rejected", true, "reject", "", false, "", "dial failed: ", "535", 1},
      {"untrusted certificate", true, "accept", "", true, "", "dial failed: ", "certificate", 0},
      {"certificate for another host", true, "accept", "127.0.0.1", false, "", "dial failed: ", "127.0.0.1", 0},
      {"recipient refused", true, "accept", "", false, "reject@example.org", "send failed: ", "550", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options = {"--auth", c.authMode};
    // Without a certificate the server cannot offer STARTTLS, which is what the first case needs.
    if (c.withTLS) {
      auto t = tls();
      options.insert(options.end(), t.begin(), t.end());
    }
    MailServer server(options);
    std::unique_ptr<ScopedEnv> ca;
    // Replaces the authority set by SetUp for this case, and is made before the send because the
    // variable is read then.
    if (c.untrustedCA) ca = std::make_unique<ScopedEnv>("SSL_CERT_FILE", certs_->otherCA);
    auto m = smtpMailer(c.host.empty() ? "localhost" : c.host, server.port());
    ASSERT_TRUE(m);
    Error e = m->send(c.recipient.empty() ? "ada@example.org" : c.recipient, "user_welcome.tmpl", welcome());
    ASSERT_FALSE(e.ok()) << server.log();
    EXPECT_EQ(e.message().rfind(c.prefix, 0), 0u) << e.message();
    // The search starts behind the prefix, so the words have to come from the cause itself.
    EXPECT_NE(e.message().find(c.mentions, c.prefix.size()), std::string::npos) << e.message();
    // A count of 0 shows that no login was tried on a connection that was unencrypted, failed its
    // certificate check or lacked the LOGIN method. The rejected login and the refused recipient
    // come later and so count 1.
    EXPECT_EQ(server.authAttempts().size(), c.authAttempts);
    EXPECT_TRUE(server.deliveries().empty());
  }
}

// The server's reply is part of the error message, so a relay that repeats the password would
// otherwise carry it into whatever shows the error.
TEST_F(Smtp, PasswordEchoedInTheRelaysRefusalIsMasked) {
  MailServer server(withAuth("echo"));
  auto m = smtpMailer("localhost", server.port(), "gardener", "s3cr3t-pw");
  ASSERT_TRUE(m);
  Error e = m->send("ada@example.org", "user_welcome.tmpl", welcome());
  ASSERT_FALSE(e.ok()) << server.log();
  // The reply quoted it as written and as sent; both are masked, and the
  // rest of the server's words stay as they were.
  EXPECT_EQ(e.message().rfind("dial failed: ", 0), 0u) << e.message();
  EXPECT_NE(e.message().find("\"535 5.7.8 login gardener with password [redacted] ([redacted]) refused\""),
            std::string::npos)
      << e.message();
  // Searches the whole message and not just the quoted reply, since the password could also turn
  // up elsewhere in the text.
  EXPECT_EQ(e.message().find("s3cr3t-pw"), std::string::npos) << e.message();
  EXPECT_EQ(e.message().find("czNjcjN0LXB3"), std::string::npos) << e.message();
}

// A port on the loopback interface that nothing listens on.
long closedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  // The port in addr is 0, so the kernel picks a free one, and getsockname then reads which it
  // was. The socket never listens and is closed, so a connection to that port is refused.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  // The port is stored in network byte order and has to be turned round before it is used as a
  // number.
  return ntohs(addr.sin_port);
}

TEST_F(Smtp, ClosedPortIsADialFailure) {
  // A numeric address needs no name lookup, so the failure comes from the connection itself.
  auto m = smtpMailer("127.0.0.1", closedPort());
  ASSERT_TRUE(m);
  Error e = m->send("ada@example.org", "user_welcome.tmpl", welcome());
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.message().rfind("dial failed: ", 0), 0u) << e.message();
}

TEST_F(Smtp, SilentServerTimesOutAfterFiveSeconds) {
  // The kernel completes the connection; nobody ever greets.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  // No accept follows: the backlog is enough for the kernel to finish the handshake, so connecting
  // succeeds and the wait is for the server's greeting.
  ASSERT_EQ(listen(fd, 4), 0);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  auto m = smtpMailer("127.0.0.1", ntohs(addr.sin_port));
  ASSERT_TRUE(m);
  auto start = std::chrono::steady_clock::now();
  Error e = m->send("ada@example.org", "user_welcome.tmpl", welcome());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The listening socket stays open until the time has been taken; closing it earlier would reset
  // the connection and end the wait too soon.
  close(fd);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.message().rfind("dial failed: ", 0), 0u) << e.message();
  // The lower bound catches a send that fails for another reason before the five seconds are up;
  // the upper one leaves slack for a busy machine.
  EXPECT_GE(seconds, 4.5);
  EXPECT_LE(seconds, 8.0);
}

TEST_F(Smtp, AStopRequestEndsAConversationThatHangs) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  auto m = smtpMailer("127.0.0.1", ntohs(addr.sin_port));
  ASSERT_TRUE(m);
  // Asked without a signal to wake the wait: the request is seen within the
  // second libcurl waits at most between two looks.
  auto start = std::chrono::steady_clock::now();
  // The condition turns true 300 ms after start, when the send is already waiting for a greeting.
  // It captures start by reference, so start has to outlive the send.
  m->stopWhen([&] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300); });
  Error e = m->send("ada@example.org", "user_welcome.tmpl", welcome());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(fd);
  // A stop has an error kind of its own, so a caller can tell it from a dial failure.
  EXPECT_TRUE(e.is(kErrSendStopped)) << e.message();
  // 0.3 s until the request plus at most a second until it is seen makes about 1.3 s. Three
  // seconds leave slack and still lie below the five-second timeout, so a timeout cannot pass for
  // a stop.
  EXPECT_LT(seconds, 3.0);
}

}  // namespace
}  // namespace verdanel::mailer
