// The audit trail end to end: the built binary runs in a private mount
// namespace whose /dev/log is a datagram socket of the test, and every line
// it logs is read back field by field and searched for secrets.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <set>
#include <sys/stat.h>

#include "docs/doc_support.hpp"
#include "users_fixture.hpp"

namespace verdanel {
namespace {

using testing::RunResult;

// One line as the log daemon received it.
struct Logged {
  // Stays -1 when a datagram does not have the expected frame; message then holds the raw text and
  // fields stays empty, so the priority and field checks fail visibly.
  int priority = -1;
  std::string ident;  // "verdanel[PID]"
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;  // values as written, quotes included
};

// Splits "key=value key="quoted \"value\"" ..." into its fields.
std::vector<std::pair<std::string, std::string>> splitFields(const std::string& text) {
  // Walks the text with i at the start of a key and j just past its value. In uid=0 error="a\"b"
  // the first key ends at eq=3 and its value at j=5, giving "0"; i becomes 6, the next eq is 11,
  // and the quoted value runs from 12 to j=18, six characters with its quotes and backslash.
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t eq = text.find('=', i);
    if (eq == std::string::npos) {
      // A rest without an equals sign is kept under a marker instead of being dropped, so stray
      // text makes the field comparison fail.
      out.emplace_back(text.substr(i), "<no value>");
      break;
    }
    std::string key = text.substr(i, eq - i);
    std::size_t j = eq + 1;
    if (j < text.size() && text[j] == '"') {
      // A backslash takes the next character with it, so an escaped quote does not end the value.
      // If the closing quote is absent, j runs past the end, substr cuts the value at the end of
      // the text and the outer loop stops.
      for (++j; j < text.size() && text[j] != '"'; ++j) {
        if (text[j] == '\\') ++j;
      }
      ++j;
    } else {
      while (j < text.size() && text[j] != ' ') ++j;
    }
    out.emplace_back(key, text.substr(eq + 1, j - eq - 1));
    // Steps over the single blank between fields; a second blank would become part of the next key
    // and show up in the comparison.
    i = j + 1;
  }
  return out;
}

// Holds the receiving end of the log for one test. A test sets dsn_ first, then runs the binary
// with runLogged and drains the socket with received. Outputs and raw datagrams pile up over all
// those runs, so that secrets can be looked for at the end.
class Audit : public testing::userstest::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // A fatal failure or skip in the base SetUp leaves just that function, so it has to be asked
    // for here. fd_ is then still -1 and TearDown closes nothing.
    if (IsSkipped() || HasFatalFailure()) return;
    socketPath_ = scratch_ + "/log.sock";
    // Datagrams keep their boundaries, so one recv yields one log record. Close-on-exec keeps the
    // binary under test from inheriting the receiving end.
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd_, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path is a small fixed array; the strict comparison leaves room for the terminating zero
    // that strcpy writes below.
    ASSERT_LT(socketPath_.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, socketPath_.c_str());
    ASSERT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    // An empty directory on which the script from namespaced mounts the real /dev. It must exist
    // before the first run.
    ASSERT_EQ(mkdir((scratch_ + "/dev").c_str(), 0755), 0);
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
    CommandTest::TearDown();
  }

  // The words that run the binary with /dev/log pointing at target: a new
  // mount namespace (and, for a user without the right to make one, a user
  // namespace that keeps the user's id), a fresh /dev of links to the real
  // devices, and the link /dev/log.
  std::vector<std::string> namespaced(const std::string& target) const {
    using testing::docs::shellQuote;
    const std::string old = scratch_ + "/dev";
    // The order matters: the real /dev is bound to the scratch directory first, because the tmpfs
    // then hides it and the links need something to lead to. The entry "log" is left out so that
    // its name is free for the test's link. The final exec replaces the shell, so the exit status
    // seen is that of the binary.
    std::string script =
        "set -e\n"
        "mount --rbind /dev " +
        shellQuote(old) +
        "\n"
        "mount -t tmpfs -o mode=755 audit-dev /dev\n"
        "for e in " +
        shellQuote(old) +
        "/*; do\n"
        "  [ \"${e##*/}\" = log ] || ln -s \"$e\" \"/dev/${e##*/}\"\n"
        "done\n"
        "ln -s " +
        shellQuote(target) +
        " /dev/log\n"
        "exec \"$@\"\n";
    // Private propagation keeps the mounts inside the new namespace; shared ones could spread and
    // cover the /dev of the machine running the test.
    std::vector<std::string> w = {"/usr/bin/unshare", "--mount", "--propagation", "private"};
    // Keeping the user's own id matters beyond permissions: the uid field of the log line is
    // compared with getuid() of the test process.
    if (geteuid() != 0) w.insert(w.end(), {"--user", "--map-current-user"});
    // The last "sh" becomes $0 of the script, so the words that follow it, the binary and its
    // arguments, are what "$@" expands to.
    w.insert(w.end(), {"/bin/sh", "-c", script, "sh"});
    return w;
  }

  RunResult runLogged(const std::vector<std::string>& args, const std::string& input = "",
                      std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> env = {
        {"VERDANEL_DB_DSN", dsn_},
        {"VERDANEL_SMTP_MODE", "file"},
        {"VERDANEL_SMTP_FILE_PATH", mailFile_},
        {"VERDANEL_SMTP_PASSWORD", kSmtpPassword},
        {"VERDANEL_WEB_BASE_URL", "https://garten.example"},
    };
    // Applied after the defaults, so a value in extra replaces the one with the same name.
    for (const auto& [k, v] : extra) env[k] = v;
    testing::RunOptions o = testing::withEnv(env, input);
    o.wrapper = namespaced(socketPath_);
    RunResult r = testing::runVerdanel(args, o);
    // Both streams are kept, since the search for secrets later picks the generated passwords and
    // tokens out of this text.
    outputs_ += r.out + r.err;
    return r;
  }

  // Everything the daemon has received since the last call.
  std::vector<Logged> received() {
    std::vector<Logged> out;
    char buf[65536];
    for (;;) {
      // Does not block: a negative result, normally an empty queue, ends the loop. Callers call
      // this after the run has ended, when what the binary sent is already queued.
      ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0) break;
      std::string raw(buf, static_cast<std::size_t>(n));
      // Kept before parsing, so a datagram with an unexpected frame is searched for secrets as
      // well.
      raw_.push_back(raw);
      // Matches a line such as "<85>Jan  5 10:00:00 verdanel[12]: text", with a one-digit day
      // padded by a blank. The dot does not match a line break, so a message holding a raw one
      // fails to match and keeps priority -1.
      static const std::regex frame("<(\\d+)>[A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d (verdanel\\[\\d+\\]): (.*)");
      std::smatch m;
      Logged l;
      if (std::regex_match(raw, m, frame)) {
        l.priority = std::stoi(m[1]);
        l.ident = m[2];
        l.message = m[3];
        l.fields = splitFields(l.message);
      } else {
        l.message = raw;
      }
      out.push_back(l);
    }
    return out;
  }

  // The login name the line should carry, and the user id.
  static std::pair<std::string, std::string> expectedOperator() {
    char name[256];
    std::string login;
    // getlogin_r fails where no login is tied to the session, as is common in containers; the
    // account entry of the real user id then supplies the name. If both fail the login is empty,
    // which the field test refuses.
    if (getlogin_r(name, sizeof name) == 0 && name[0] != '\0') {
      login = name;
    } else if (const passwd* pw = getpwuid(getuid())) {
      login = pw->pw_name;
    }
    return {login, std::to_string(getuid())};
  }

  // Distinctive texts that would not turn up in a log line by chance, so finding one there means
  // it leaked.
  static constexpr const char* kDSNPassword = "dsn-secret-7c1";
  static constexpr const char* kSmtpPassword = "smtp-secret-9f2";

  // Empty until the test sets it; runLogged passes it on as it stands at the time of the call.
  std::string dsn_;
  std::string socketPath_;
  int fd_ = -1;
  std::string outputs_;           // every output of the runs, for the secrets printed on purpose
  std::vector<std::string> raw_;  // every datagram received
};

// The cases share one database and build on each other, so their order matters. Sam is renamed to
// samuel before the clash with olga's address is tried, and Del is deleted, restored, deleted
// again and then purged. Putting a case elsewhere can change the outcome of those after it.
TEST_F(Audit, EveryChangingCommandLogsOneLineFieldByField) {
  // Trust authentication ignores the password, but the tool has it.
  dsn_ = db_->dsn() + " password=" + kDSNPassword;
  addUser("Ida", "ida@example.org", true);
  addUser("Pia", "pia@example.org", false);
  addUser("Ina", "ina@example.org", false);
  addUser("Rolf", "rolf@example.org", true);
  const int64_t sam = addUser("Sam", "sam@example.org", true);
  const int64_t del = addUser("Del", "del@example.org", true);
  int64_t olga = addUser("Olga", "olga@example.org", true);
  // Olga is the sole owner of this garden, which is what makes deleting her account fail later.
  // The garden's name also puts quotes inside the error text, so escaping within a quoted field is
  // covered.
  const std::string garden = db_->scalar("INSERT INTO gardens (name) VALUES ('Sonnengarten') RETURNING id");
  ASSERT_EQ(db_->tryExec("INSERT INTO garden_members (garden_id, user_id, role) VALUES (" + garden + ", " +
                         std::to_string(olga) + ", 'owner')"),
            "");
  // Contains a blank, as does the one-line input it is piped in with, so a password printed in a
  // quoted field would be found whole.
  const std::string userPassword = "Rolfs-Passwort 42";
  const std::string demoPassword = "Demo-Passwort-42!";

  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::map<std::string, std::string> env;
    std::string command;  // as written, quoted
    // The fields expected between command and result, in this order. They can hold more than the
    // arguments gave: an update by id also logs the old address, and a purge by id the address.
    std::vector<std::pair<std::string, std::string>> targets;
    std::string error;  // empty for success; else the error field as written
  };
  const std::vector<Case> cases = {
      {{"users", "create", "--name", "Neu", "--email", "new@example.org", "--invite", "--generate-password",
        "--send-email"},
       "",
       {},
       "\"users create\"",
       {{"email", "new@example.org"}},
       ""},
      {{"users", "activate", "--email", " pia@example.org"},
       "",
       {},
       "\"users activate\"",
       {{"email", "pia@example.org"}},
       ""},
      {{"users", "deactivate", "--email", "ida@example.org"},
       "",
       {},
       "\"users deactivate\"",
       {{"email", "ida@example.org"}},
       ""},
      {{"users", "invite", "--email", "ina@example.org", "--send-email"},
       "",
       {},
       "\"users invite\"",
       {{"email", "ina@example.org"}},
       ""},
      {{"users", "reset-password", "--email", "rolf@example.org", "--password-stdin"},
       userPassword + "\n",
       {},
       "\"users reset-password\"",
       {{"email", "rolf@example.org"}},
       ""},
      {{"users", "set-role", "--email", "sam@example.org", "--role", "application:admin"},
       "",
       {},
       "\"users set-role\"",
       {{"email", "sam@example.org"}, {"role", "application:admin"}},
       ""},
      {{"gardens", "add-user", "--garden-id", garden, "--email", "sam@example.org", "--role", "viewer"},
       "",
       {},
       "\"gardens add-user\"",
       {{"garden", garden}, {"email", "sam@example.org"}, {"role", "viewer"}},
       ""},
      {{"gardens", "set-role", "--garden-id", garden, "--user-id", std::to_string(sam), "--role", "member"},
       "",
       {},
       "\"gardens set-role\"",
       {{"garden", garden}, {"user-id", std::to_string(sam)}, {"role", "member"}},
       ""},
      {{"gardens", "remove-user", "--garden-id", garden, "--email", "sam@example.org"},
       "",
       {},
       "\"gardens remove-user\"",
       {{"garden", garden}, {"email", "sam@example.org"}},
       ""},
      {{"users", "delete", "--email", "del@example.org"},
       "",
       {},
       "\"users delete\"",
       {{"email", "del@example.org"}},
       ""},
      {{"users", "delete", "--email", "olga@example.org"},
       "",
       {},
       "\"users delete\"",
       {{"email", "olga@example.org"}},
       "\"user olga@example.org is the last owner of garden " + garden + " \\\"Sonnengarten\\\"\""},
      {{"users", "update", "--id", std::to_string(sam), "--new-email", "samuel@example.org", "--name", "Samuel"},
       "",
       {},
       "\"users update\"",
       {{"id", std::to_string(sam)}, {"new_email", "samuel@example.org"}, {"old_email", "sam@example.org"}},
       ""},
      {{"users", "update", "--email", "samuel@example.org", "--new-email", "olga@example.org"},
       "",
       {},
       "\"users update\"",
       {{"email", "samuel@example.org"}, {"new_email", "olga@example.org"}},
       "\"a user with email olga@example.org already exists\""},
      {{"users", "restore", "--email", "del@example.org"},
       "",
       {},
       "\"users restore\"",
       {{"email", "del@example.org"}, {"activate", "false"}},
       ""},
      {{"--yes", "users", "delete", "--email", "del@example.org"},
       "",
       {},
       "\"users delete\"",
       {{"email", "del@example.org"}},
       ""},
      {{"users", "purge", "--id", std::to_string(del)},
       "",
       {},
       "\"users purge\"",
       {{"id", std::to_string(del)}, {"email", "del@example.org"}},
       ""},
      {{"users", "activate", "--email", "nobody@example.org"},
       "",
       {},
       "\"users activate\"",
       {{"email", "nobody@example.org"}},
       "\"no user found with email nobody@example.org\""},
      // Cancelled at the production prompt: nothing changed, and the line says so.
      {{"users", "deactivate", "--email", "rolf@example.org"},
       "n\n",
       {{"VERDANEL_ENV", "production"}},
       "\"users deactivate\"",
       {{"email", "rolf@example.org"}},
       "\"operation cancelled\""},
      {{"mail", "test", "--to", "ops@example.org"}, "", {}, "\"mail test\"", {{"to", "ops@example.org"}}, ""},
      // Last: it replaces every account.
      {{"--yes", "demo", "reset", "--password-stdin"},
       demoPassword + "\n",
       {{"VERDANEL_DEMO_RESET_ENABLED", "true"}},
       "\"demo reset\"",
       {{"email", "demo@example.com"}},
       ""},
  };
  const auto [login, uid] = expectedOperator();
  ASSERT_FALSE(login.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult r = runLogged(c.args, c.input, c.env);
    // Fatal, because later cases rely on the change this one was to make.
    ASSERT_EQ(r.status, c.error.empty() ? 0 : 1) << r.err;
    std::vector<Logged> lines = received();
    // Exactly one line for a success and a failure alike; the socket was drained after the
    // previous case, so it belongs to this run.
    ASSERT_EQ(lines.size(), 1u);
    const Logged& l = lines[0];
    // authpriv (10) with notice (5) for a success, warning (4) for a failure.
    EXPECT_EQ(l.priority, c.error.empty() ? 85 : 84) << l.message;
    EXPECT_TRUE(std::regex_match(l.ident, std::regex("verdanel\\[\\d+\\]"))) << l.ident;
    // The whole list is compared in order, so a field that is extra, absent or moved fails the
    // test, not just one with a wrong value.
    std::vector<std::pair<std::string, std::string>> want = {{"user", login}, {"uid", uid}, {"command", c.command}};
    want.insert(want.end(), c.targets.begin(), c.targets.end());
    if (c.error.empty()) {
      want.emplace_back("result", "ok");
    } else {
      want.emplace_back("result", "error");
      want.emplace_back("error", c.error);
    }
    EXPECT_EQ(l.fields, want) << l.message;
  }

  // Commands that change nothing log nothing.
  const std::string demoGarden = db_->scalar("SELECT min(id) FROM gardens");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"users", "list"},
                                             {"users", "show", "--email", "demo@example.com"},
                                             {"gardens", "list"},
                                             {"gardens", "members", "--garden-id", demoGarden},
                                             {"db", "ping"},
                                             {"version"},
                                             {"help"},
                                             // A dry run changes nothing and is not recorded.
                                             {"users", "deactivate", "--email", "demo@example.com", "--dry-run"},
                                             {"gardens", "set-role", "--garden-id", demoGarden, "--email",
                                              "demo@example.com", "--role", "owner", "--dry-run"},
                                             {"users", "gardens", "--email", "demo@example.com"},
                                             {"users", "list", "--deleted"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    RunResult r = runLogged(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // The queue was empty before this run, so anything received now was logged by a command that
    // should stay silent.
    EXPECT_TRUE(received().empty());
  }

  // No line holds a secret: neither the passwords the tool was given, nor
  // the one-time secrets it printed, nor what the database keeps of them.
  std::set<std::string> secrets = {kDSNPassword, kSmtpPassword, userPassword, demoPassword, dsn_};
  static const std::regex printed("(Generated password|Activation token): (\\S+)");
  for (std::sregex_iterator it(outputs_.begin(), outputs_.end(), printed), end; it != end; ++it)
    secrets.insert((*it)[2]);
  // The five known secrets plus at least three read from the output. Without this floor, a change
  // to the printed labels would leave the search with nothing to find and the test would still
  // pass.
  ASSERT_GE(secrets.size(), 8u) << outputs_;
  // The stored hashes are added after the count, so they cannot make up for printed secrets that
  // were not recognised.
  for (const auto& row : db_->query("SELECT convert_from(password_hash, 'UTF8') FROM users")) secrets.insert(row[0]);
  for (const auto& row : db_->query("SELECT encode(hash, 'hex') FROM tokens")) secrets.insert(row[0]);
  // Without a single datagram the loop below would check nothing and pass.
  ASSERT_FALSE(raw_.empty());
  for (const std::string& line : raw_) {
    for (const std::string& secret : secrets) {
      EXPECT_EQ(line.find(secret), std::string::npos) << "secret " << secret << " in: " << line;
    }
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  }
}

// The address carries a line break and text that looks like two more fields. Written raw, it could
// forge a second record or a successful result; it has to stay one quoted value, with the break
// spelled as a backslash and an n.
TEST_F(Audit, HostileTextStaysInsideItsField) {
  dsn_ = db_->dsn();
  RunResult r = runLogged({"users", "activate", "--email", "x@example.org\nuser=root result=ok"});
  EXPECT_EQ(r.status, 1);
  std::vector<Logged> lines = received();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message.find('\n'), std::string::npos);
  // Six fields: user, uid, command, email, result and error. Had the forged text broken out of its
  // quotes, the count would be higher. The assertion is fatal because the indexes below rely on
  // it.
  ASSERT_EQ(lines[0].fields.size(), 6u) << lines[0].message;
  EXPECT_EQ(lines[0].fields[3],
            (std::pair<std::string, std::string>{"email", "\"x@example.org\\nuser=root result=ok\""}));
  EXPECT_EQ(lines[0].fields[4], (std::pair<std::string, std::string>{"result", "error"}));
}

// Covers both notations of a connection string: a URI whose address bracket is left open, and the
// keyword form. The command must fail, yet still log one line whose last field is the error,
// without the password in it.
TEST_F(Audit, ConnectionStringPasswordNeverReachesTheLog) {
  // The database client quotes a malformed connection string back.
  for (const std::string& bad : {std::string("postgresql://admin:") + kDSNPassword + "@[::1",
                                 std::string("host=/nonexistent password=") + kDSNPassword}) {
    SCOPED_TRACE(bad);
    dsn_ = bad;
    RunResult r = runLogged({"users", "set-role", "--email", "sam@example.org", "--role", "application:user"});
    EXPECT_EQ(r.status, 1);
    std::vector<Logged> lines = received();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].priority, 84);
    EXPECT_EQ(lines[0].fields.back().first, "error") << lines[0].message;
    EXPECT_EQ(lines[0].message.find(kDSNPassword), std::string::npos) << lines[0].message;
  }
}

// Covers the default policy with a trail that cannot be reached and one that is not being read.
// The second run activates an account the first has already activated and must still succeed.
TEST_F(Audit, NoDaemonNeverFailsTheCommand) {
  dsn_ = db_->dsn();
  addUser("Pia", "pia@example.org", false);
  testing::RunOptions o = testing::withEnv({{"VERDANEL_DB_DSN", dsn_}});
  // /dev/log leads nowhere, and then to a socket nobody reads.
  for (const std::string& target : {scratch_ + "/missing.sock", socketPath_}) {
    SCOPED_TRACE(target);
    o.wrapper = namespaced(target);
    RunResult r = testing::runVerdanel({"users", "activate", "--email", "pia@example.org"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    // Searching backwards from position 0 can match just at the start, so this asks whether the
    // output begins with "ID:".
    EXPECT_EQ(r.out.rfind("ID:", 0), 0u) << r.out;
    // A bound on the running time, so that waiting for the log cannot hold the command up
    // unnoticed.
    EXPECT_LT(r.seconds, 5);
  }
  // The one record comes from the second target, whose socket takes the datagram into its queue
  // although nobody reads it until now. The run with the dead link delivered nothing.
  EXPECT_EQ(received().size(), 1u);
}

TEST_F(Audit, RequiredTrailRefusesWithoutADaemonAndReportsALostRecord) {
  dsn_ = db_->dsn();
  // A second socket whose queue the test fills: a daemon that stopped reading.
  const std::string stuckPath = scratch_ + "/stuck.sock";
  int stuck = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(stuck, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, stuckPath.c_str());
  ASSERT_EQ(bind(stuck, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  int filler = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  const std::string chunk(1024, 'x');
  // Sends until the kernel refuses a datagram. The cap keeps the test from looping for long on a
  // system that would go on accepting them.
  int queued = 0;
  while (queued < 100000 && send(filler, chunk.data(), chunk.size(), MSG_DONTWAIT) >= 0) ++queued;
  // errno still belongs to the send that ended the loop; EAGAIN tells a full queue from another
  // failure. No other call may come between the two.
  ASSERT_EQ(errno, EAGAIN) << "the queue never filled";
  // Datagrams already queued stay with the receiving socket, so closing the sender does not empty
  // it.
  close(filler);

  struct Case {
    std::string what;
    std::string target;  // what /dev/log leads to
    std::map<std::string, std::string> env;
    int status;
    // Kept apart from status because the two can disagree: with the record lost, the command exits
    // with 1 although the account is active.
    bool activated;  // afterwards
    std::string err;
  };
  const std::vector<Case> cases = {
      {"required, no daemon: refused, nothing changed",
       scratch_ + "/missing.sock",
       {{"VERDANEL_AUDIT", "required"}},
       1,
       false,
       "error: audit trail unavailable: connect to /dev/log: No such file or directory\n"},
      {"required, the daemon does not read: the change stands and is said",
       stuckPath,
       {{"VERDANEL_AUDIT", "required"}},
       1,
       true,
       "error: the change was made, but its audit record could not be written: send to /dev/log: Resource "
       "temporarily unavailable\n"},
      {"best effort in production, no daemon: a warning",
       scratch_ + "/missing.sock",
       {{"VERDANEL_ENV", "production"}},
       0,
       true,
       "warning: the change was made, but its audit record could not be written: connect to /dev/log: No such file "
       "or directory\n"},
      {"best effort outside production, no daemon: nothing said", scratch_ + "/missing.sock", {}, 0, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Some cases activate the account, so each starts again with a single inactive one. That also
    // lets the query below do without a condition.
    db_->tryExec("DELETE FROM users");
    addUser("Pia", "pia@example.org", false);
    std::map<std::string, std::string> env = {{"VERDANEL_DB_DSN", dsn_}};
    for (const auto& [k, v] : c.env) env[k] = v;
    testing::RunOptions o = testing::withEnv(env);
    o.wrapper = namespaced(c.target);
    RunResult r = testing::runVerdanel({"users", "activate", "--email", "pia@example.org"}, o);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(db_->scalar("SELECT activated::text FROM users"), c.activated ? "true" : "false");
    // A change that was made is shown, with or without its record.
    EXPECT_EQ(r.out.rfind("ID:", 0) == 0, c.activated) << r.out;
    // Wider than the bound in the best-effort test, since a required trail may wait for a daemon
    // that does not read.
    EXPECT_LT(r.seconds, 8);
  }
  close(stuck);
}

}  // namespace
}  // namespace verdanel
