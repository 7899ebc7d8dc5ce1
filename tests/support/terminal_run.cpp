/*
 * Runs the tool on a new pseudo-terminal and gathers what it prints into one growing string. The
 * constructor forks the child; waitFor() and wait() both pull output through readSome(), so the
 * screen text grows only while one of them runs. The exit status is collected once, guarded by a
 * flag, because a reaped process id may be given to another process. The destructor kills a child
 * that was never waited for.
 */
#include "support/terminal_run.hpp"

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>

#include "support/child.hpp"

namespace verdanel::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll() takes a negative timeout as no limit.
int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

Clock::time_point after(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

TerminalRun::TerminalRun(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  // Everything the child needs is made before the fork.
  const char* bin = std::getenv("VERDANEL_BIN");
  std::vector<std::string> argStrings{bin ? bin : VERDANEL_BINARY};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<std::string> envStrings;
  for (const std::string& e : inheritedEnvironment()) {
    if (e.rfind("VERDANEL_", 0) == 0 && e.rfind("VERDANEL_TEST_", 0) != 0) continue;
    if (env.count(e.substr(0, e.find('='))) != 0) continue;
    envStrings.push_back(e);
  }
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  if (env.count("VERDANEL_CONFIG") == 0) envStrings.emplace_back("VERDANEL_CONFIG=");
  // These arrays point into the strings above, which must not change from here to execve.
  std::vector<char*> argv, envp;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
  if (pid_ == 0) {
    execve(argv[0], argv.data(), envp.data());
    // _exit skips the exit handlers and the stdio buffers copied from the test process.
    _exit(127);
  }
}

TerminalRun::~TerminalRun() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

bool TerminalRun::readSome(int ms) {
  pollfd p{master_, POLLIN, 0};
  int ready = poll(&p, 1, ms);
  // A signal or an elapsed timeout counts as still open; the callers stop by their own deadline.
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return true;
  char buf[4096];
  ssize_t n = read(master_, buf, sizeof buf);
  if (n <= 0) return false;  // EIO once the tool has closed the terminal
  screen_.append(buf, static_cast<std::size_t>(n));
  return true;
}

bool TerminalRun::waitFor(const std::string& text, double seconds) {
  if (pid_ <= 0) return false;
  auto deadline = after(seconds);
  // Searches the whole screen, so text shown before the call matches at once.
  while (screen_.find(text) == std::string::npos) {
    if (msLeft(deadline) == 0 || !readSome(msLeft(deadline))) return screen_.find(text) != std::string::npos;
  }
  return true;
}

void TerminalRun::type(const std::string& bytes) {
  if (master_ >= 0) (void)!write(master_, bytes.data(), bytes.size());
}

bool TerminalRun::settings(termios& out) const { return master_ >= 0 && tcgetattr(master_, &out) == 0; }

int TerminalRun::wait(double seconds) {
  if (pid_ <= 0) return -1;
  auto deadline = after(seconds);
  // Output is drained while waiting, because a tool writing to a full terminal would block and
  // never end.
  while (msLeft(deadline) > 0 && readSome(msLeft(deadline))) {
    int st = 0;
    if (!reaped_ && waitpid(pid_, &st, WNOHANG) == pid_) {
      reaped_ = true;
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
  }
  if (!reaped_) {
    int st = 0;
    if (msLeft(deadline) == 0) kill(pid_, SIGKILL);
    waitpid(pid_, &st, 0);
    reaped_ = true;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  return status_;
}

}  // namespace verdanel::testing
