// Signals sent from outside while the built binary waits at its hidden
// password prompt on a pseudo-terminal: the terminal gets its settings back
// (echo, line editing, the keyboard's signals) before the signal takes
// effect, the process ends of that same signal, and a stop (SIGTSTP) is a
// stop with the terminal usable, after which the prompt is hidden again.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/child.hpp"
#include "support/eventually.hpp"

namespace verdanel {
namespace {

using Clock = std::chrono::steady_clock;

// The tool on a terminal of its own, as a shell with job control runs it:
// in its own process group, the terminal's foreground, below a session
// leader that reports how it ended. (A process group without a parent in
// its session would not stop on SIGTSTP at all.)
class AtTerminal {
 public:
  explicit AtTerminal(const std::vector<std::string>& args) {
    std::vector<std::string> words = {VERDANEL_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "VERDANEL_CONFIG=",
                                    // Nothing listens there; the prompt comes before any connection.
                                    "VERDANEL_DB_DSN=host=127.0.0.1 port=1 connect_timeout=2"};
    std::vector<char*> argv, envp;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int pids[2], report[2], go[2];
    if (pipe2(pids, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0) return;
    pid_t leader = forkpty(&master_, nullptr, nullptr, nullptr);
    if (leader == 0) {
      pid_t tool = fork();
      if (tool == 0) {
        setpgid(0, 0);
        char c;
        if (read(go[0], &c, 1) != 1) _exit(126);
        rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);  // SIGQUIT dumps no core here
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
      }
      setpgid(tool, tool);
      tcsetpgrp(0, tool);
      if (write(go[1], "x", 1) != 1 || write(pids[1], &tool, sizeof tool) != sizeof tool) _exit(1);
      int status = 0;
      while (waitpid(tool, &status, 0) < 0 && errno == EINTR) {}
      if (write(report[1], &status, sizeof status) != sizeof status) _exit(1);
      _exit(0);
    }
    close(pids[1]);
    close(report[1]);
    close(go[0]);
    close(go[1]);
    leader_ = leader;
    if (leader < 0) return;
    tcgetattr(master_, &before_);
    if (read(pids[0], &tool_, sizeof tool_) != sizeof tool_) tool_ = -1;
    close(pids[0]);
    report_ = report[0];
  }
  ~AtTerminal() {
    if (tool_ > 0 && status_ < 0) kill(tool_, SIGKILL);
    if (leader_ > 0) waitpid(leader_, nullptr, 0);
    if (report_ >= 0) close(report_);
    if (master_ >= 0) close(master_);
  }
  AtTerminal(const AtTerminal&) = delete;
  AtTerminal& operator=(const AtTerminal&) = delete;

  pid_t tool() const { return tool_; }
  const std::string& screen() const { return screen_; }
  const termios& before() const { return before_; }

  termios now() const {
    termios t{};
    tcgetattr(master_, &t);
    return t;
  }
  bool echoOff() const { return (now().c_lflag & ECHO) == 0; }

  // Reads what the terminal shows until it shows want (or, for an empty
  // want, until the terminal closes).
  bool show(const std::string& want, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    const auto until = Clock::now() + timeout;
    while (want.empty() || screen_.find(want) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      char buf[512];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return want.empty();  // EIO once the terminal has no user
      screen_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  // The prompt is shown and the terminal hidden.
  bool prompting(const std::string& prompt) {
    return show(prompt) && testing::eventually([&] { return echoOff(); }, std::chrono::seconds(20));
  }

  void type(const std::string& text) { ASSERT_EQ(write(master_, text.data(), text.size()), ssize_t(text.size())); }

  // Whether the tool is stopped (state T in /proc).
  bool stopped() const {
    std::ifstream in("/proc/" + std::to_string(tool_) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
  }

  // What a reader of the terminal after the tool would get of the input
  // still queued: the shell's line editor switches the line discipline to
  // raw mode, which makes even an unfinished line readable. Opened on the
  // side of the tool and closed again, so the terminal still hangs up once
  // the tool's session is gone.
  std::string queuedInput() const {
    const int slave = open(ptsname(master_), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) return "(no terminal)";
    termios raw{};
    tcgetattr(slave, &raw);
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(slave, TCSANOW, &raw);
    std::string got;
    char buf[256];
    for (ssize_t n; (n = read(slave, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    tcsetattr(slave, TCSANOW, &before_);
    close(slave);
    return got;
  }

  // How many bytes of input the line discipline holds unread.
  int unread() const {
    const int slave = open(ptsname(master_), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) return -1;
    int n = -1;
    if (ioctl(slave, FIONREAD, &n) != 0) n = -1;
    close(slave);
    return n;
  }

  // The tool's wait status, once it has ended; -1 if it did not in time.
  int status() {
    pollfd p{report_, POLLIN, 0};
    if (status_ < 0 && poll(&p, 1, 20000) == 1 && read(report_, &status_, sizeof status_) != sizeof status_) {
      status_ = -1;
    }
    return status_;
  }

 private:
  int master_ = -1;
  pid_t leader_ = -1;
  pid_t tool_ = -1;
  int report_ = -1;
  int status_ = -1;
  termios before_{};
  std::string screen_;
};

const std::vector<std::string> kCreate = {"users", "create", "--name", "Ann", "--email", "ann@example.org", "--active"};

// Echo, line editing and the keyboard's signals are as they were before the
// tool ran.
void expectRestored(const AtTerminal& t) {
  const termios now = t.now();
  EXPECT_EQ(now.c_lflag, t.before().c_lflag);
  EXPECT_EQ(now.c_iflag, t.before().c_iflag);
  EXPECT_EQ(now.c_lflag & (ECHO | ICANON | ISIG), tcflag_t(ECHO | ICANON | ISIG));
}

TEST(PromptSignals, AnEndingSignalRestoresTheTerminalAndEndsTheProcessOfIt) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    AtTerminal t(kCreate);
    ASSERT_GT(t.tool(), 0);
    ASSERT_TRUE(t.prompting("Password: ")) << t.screen();
    t.type("half typ");
    ASSERT_EQ(kill(t.tool(), sig), 0);
    const int status = t.status();
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << ", screen " << t.screen();
    EXPECT_EQ(WTERMSIG(status), sig);
    expectRestored(t);
    t.show("");
    EXPECT_EQ(t.screen(), "Password: ");
  }
}

// What was typed at the prompt but not yet read is part of a password: when
// the tool ends of a signal, it must neither be echoed once the settings
// are back nor stay queued for the shell, whose line editor would show it
// and could run it. The tool is held (SIGSTOP, which it cannot catch) while
// the text is typed, so the text is surely queued and surely unread when the
// signal arrives.
TEST(PromptSignals, AnEndingSignalLeavesNothingTypedForTheNextReader) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    AtTerminal t(kCreate);
    ASSERT_GT(t.tool(), 0);
    ASSERT_TRUE(t.prompting("Password: ")) << t.screen();
    ASSERT_EQ(kill(t.tool(), SIGSTOP), 0);
    ASSERT_TRUE(testing::eventually([&] { return t.stopped(); }, std::chrono::seconds(20)));
    t.type("half typ");
    ASSERT_TRUE(testing::eventually([&] { return t.unread() == 8; }, std::chrono::seconds(20))) << t.unread();
    ASSERT_EQ(kill(t.tool(), sig), 0);
    ASSERT_EQ(kill(t.tool(), SIGCONT), 0);
    const int status = t.status();
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << ", screen " << t.screen();
    EXPECT_EQ(WTERMSIG(status), sig);
    expectRestored(t);
    EXPECT_EQ(t.queuedInput(), "");
    t.show("");
    EXPECT_EQ(t.screen(), "Password: ");
  }
}

TEST(PromptSignals, AStopHandsTheTerminalBackAndTheEntryGoesOnHiddenAfterIt) {
  AtTerminal t(kCreate);
  ASSERT_GT(t.tool(), 0);
  ASSERT_TRUE(t.prompting("Password: ")) << t.screen();
  ASSERT_EQ(kill(t.tool(), SIGTSTP), 0);
  ASSERT_TRUE(testing::eventually([&] { return t.stopped(); }, std::chrono::seconds(20)));
  expectRestored(t);
  ASSERT_EQ(kill(t.tool(), SIGCONT), 0);
  ASSERT_TRUE(testing::eventually([&] { return !t.stopped() && t.echoOff(); }, std::chrono::seconds(20)));
  t.type("correct horse\r");
  ASSERT_TRUE(t.prompting("Repeat password: ")) << t.screen();
  t.type("correct horse\r");
  // The entry is taken; the command then fails to reach the database.
  const int status = t.status();
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  t.show("");
  EXPECT_EQ(t.screen().rfind("Password: \r\nRepeat password: \r\nerror: ", 0), 0u) << t.screen();
  EXPECT_EQ(t.screen().find("horse"), std::string::npos) << "echoed: " << t.screen();
  expectRestored(t);
}

}  // namespace
}  // namespace verdanel
