// A signal while the invitation mail of a committed change goes to a relay
// that hangs: the mail is given up at once, the token and link that were
// committed are printed, the error line says what happened, and the token
// works.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/users_fixture.hpp"
#include "mailer/mail_server.hpp"
#include "support/eventually.hpp"

namespace verdanel::testing::userstest {
namespace {

using mailer::mailtest::MailServer;

// Starts the built program with its mail pointed at a relay that takes the connection and then
// stalls, signals it at that moment, and checks exit status, output and database. Each test makes
// its own hanging MailServer and hands it to interrupt(), which watches the relay's connection
// count to learn when the mail is under way. The program and the checks share the database in db_,
// so a printed token can be looked up by its hash. Accounts pile up within a test, so each run
// uses addresses of its own.
class InterruptedMail : public CommandTest {
 protected:
  // Starts the words against the relay, sends sig once the relay has the
  // connection, and returns how the run ended.
  RunResult interrupt(const std::vector<std::string>& args, int sig, MailServer& relay,
                      std::vector<std::string> wrapper = {}) {
    std::map<std::string, std::string> env = {
        {"VERDANEL_DB_DSN", db_->dsn()},
        {"VERDANEL_SMTP_MODE", "smtp"},
        {"VERDANEL_SMTP_HOST", "127.0.0.1"},
        {"VERDANEL_SMTP_PORT", std::to_string(relay.port())},
        {"VERDANEL_WEB_BASE_URL", "https://garten.example"},
    };
    // One relay can serve several runs in turn, so its count may already be above zero; only a
    // rise over this value shows that the present child has connected.
    const std::size_t before = relay.connections();
    RunOptions o = withEnv(env);
    o.wrapper = std::move(wrapper);
    auto child = startVerdanel(args, o);
    // The wait also ends when the child exits, so a command that fails early does not hold the
    // test for 20 seconds. Both endings make connected true, which is why the next check looks at
    // the count again.
    bool connected =
        eventually([&] { return relay.connections() > before || !child->running(); }, std::chrono::seconds(20));
    EXPECT_TRUE(connected && relay.connections() > before) << "the relay never got the connection";
    ::kill(child->pid(), sig);
    const auto sent = std::chrono::steady_clock::now();
    RunResult r = child->wait(20);
    // The relay would time out after 5 seconds; the signal does not wait
    // for that.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(4));
    return r;
  }
};

TEST_F(InterruptedMail, TheCommittedTokenIsPrintedAndTheErrorSaysWhy) {
  MailServer relay({"--hang"});
  addUser("Ina", "ina@example.org", false);
  struct Case {
    std::vector<std::string> args;
    int sig;
    std::string email;
    std::string err;
  };
  const std::string created = "error: user was created, but sending invitation failed: interrupted by ";
  const std::string invited = "error: invitation token was created, but sending email failed: interrupted by ";
  const std::vector<Case> cases = {
      {{"users", "create", "--name", "Neu", "--email", "neu@example.org", "--invite", "--generate-password",
        "--send-email"},
       SIGTERM,
       "neu@example.org",
       created + "SIGTERM\n"},
      {{"-json", "users", "create", "--name", "Nia", "--email", "nia@example.org", "--invite", "--generate-password",
        "--send-email"},
       SIGINT,
       "nia@example.org",
       created + "SIGINT\n"},
      {{"users", "invite", "--email", "ina@example.org", "--send-email"},
       SIGHUP,
       "ina@example.org",
       invited + "SIGHUP\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult r = interrupt(c.args, c.sig, relay);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    const bool json = c.args[0] == "-json";
    std::smatch token;
    ASSERT_TRUE(std::regex_search(
        r.out, token,
        std::regex(json ? "\"activation_token\": \"([A-Z2-7]{26})\"" : "\nActivation token: ([A-Z2-7]{26})\n")))
        << r.out;
    const std::string t = token[1];
    EXPECT_NE(r.out.find(json ? "\"activation_url\": \"https://garten.example/activate?token=" + t + "\""
                              : "\nActivation URL: https://garten.example/activate?token=" + t + "\nToken expires: "),
              std::string::npos)
        << r.out;
    // A single command leaves the email_sent field out when the mail was given up, whereas the
    // import below lists it as false.
    EXPECT_EQ(r.out.find(json ? "email_sent" : "Invitation email sent."), std::string::npos) << r.out;
    if (c.args[1] == "create") {
      EXPECT_NE(r.out.find(json ? "\"generated_password\": \"" : "\nGenerated password: "), std::string::npos);
    }
    // The printed token is the one the web application will redeem.
    EXPECT_EQ(db_->scalar("SELECT count(*) FROM tokens t JOIN users u ON u.id = t.user_id WHERE u.email = '" + c.email +
                          "' AND t.scope = 'activation' AND t.expiry > now() AND t.hash = sha256('" + t + "')"),
              "1");
  }
  // Three cases give three connections: a second attempt at one of the mails would raise the
  // count.
  EXPECT_EQ(relay.connections(), cases.size());
}

TEST_F(InterruptedMail, TheTokenComesBeforeTheErrorLineOrItsLossIsSaid) {
  MailServer relay({"--hang"});
  const std::vector<std::string> create = {"users",        "create", "--name", "Neu", "--invite", "--generate-password",
                                           "--send-email", "--email"};
  // Both streams on one: the account and its token, then the error line.
  std::vector<std::string> args = create;
  args.push_back("one@example.org");
  // The shell gets the program as $0 and its words as $@. It must exec, because the signal goes to
  // the child's process id, and a shell still waiting there would receive it in the program's
  // place.
  RunResult r = interrupt(args, SIGTERM, relay, {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"});
  EXPECT_EQ(r.status, 1);
  // regex_match has to cover the whole text, so nothing may follow the error line. [^]* also runs
  // across line feeds, which a dot would not.
  EXPECT_TRUE(std::regex_match(r.out, std::regex("ID: [^]*\nActivation token: [A-Z2-7]{26}\n[^]*\n"
                                                 "error: user was created, but sending invitation failed: "
                                                 "interrupted by SIGTERM\n")))
      << r.out;
  // A token that could not be shown is what the error line tells.
  args.back() = "two@example.org";
  r = interrupt(args, SIGTERM, relay, {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "error: the account was created, but its output could not be written: write standard output: No space "
            "left on device\n");
  // The token was never shown, so it cannot be looked up by its hash; one row for the account
  // proves that the commit stood.
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM tokens t JOIN users u ON u.id = t.user_id WHERE u.email = "
                        "'two@example.org'"),
            "1");
}

TEST_F(InterruptedMail, AnImportListsEveryAccountAndMailsNoMore) {
  MailServer relay({"--hang"});
  const std::string file = scratch_ + "/accounts.csv";
  {
    std::ofstream f(file);
    f << "name,email\nImma,imma@example.org\nIgor,igor@example.org\n";
  }
  RunResult r = interrupt({"-json", "users", "import", "--file", file, "--invite", "--send-email"}, SIGTERM, relay);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: interrupted by SIGTERM; 2 invitations were not sent (lines 2, 3)\n");
  std::istringstream lines(r.out);
  std::size_t listed = 0;
  // Each line must be a JSON object by itself. One mail was hanging and the other never begun, yet
  // both records carry the same error and a token that is stored.
  for (std::string line; std::getline(lines, line); ++listed) {
    SCOPED_TRACE(line);
    auto j = nlohmann::json::parse(line);
    EXPECT_EQ(j["result"], "created");
    EXPECT_EQ(j["email_sent"], false);
    EXPECT_EQ(j["email_error"], "interrupted by SIGTERM");
    const std::string t = j["activation_token"];
    EXPECT_EQ(j["activation_url"], "https://garten.example/activate?token=" + t);
    EXPECT_EQ(db_->scalar("SELECT count(*) FROM tokens t JOIN users u ON u.id = t.user_id WHERE u.email = '" +
                          j["email"].get<std::string>() + "' AND t.hash = sha256('" + t + "')"),
              "1");
  }
  EXPECT_EQ(listed, 2u) << r.out;
  // The second mail was not tried.
  EXPECT_EQ(relay.connections(), 1u);
}

}  // namespace
}  // namespace verdanel::testing::userstest
