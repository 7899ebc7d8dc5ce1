/*
 * Starts a program with posix_spawn, its standard streams bound to pipes or files, and serves
 * those pipes from the calling thread. The constructor spawns it and sends the first input; where
 * output is captured, wait then moves input and output together through poll, so that neither side
 * hangs on a full pipe. Once the process has been waited for, reaped_ bars further signals to a
 * pid the system may have given away.
 */
#include "support/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include <gtest/gtest.h>

#include "support/eventually.hpp"

extern char** environ;

namespace verdanel::testing {

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

std::vector<std::string> inheritedEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

Child::Child(const std::vector<std::string>& argv, ChildOptions opts) : opts_(std::move(opts)) {
  // posix_spawn wants writable char pointers, so the texts are copied; args points into these
  // strings, which must stay unchanged until the spawn.
  std::vector<std::string> argStrings = argv;
  std::vector<char*> args, envp;
  for (auto& s : argStrings) args.push_back(s.data());
  args.push_back(nullptr);
  for (auto& s : opts_.env) envp.push_back(s.data());
  envp.push_back(nullptr);

  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  const bool capture = opts_.logPath.empty();
  // Close-on-exec keeps the test's own pipe ends out of the child, which would otherwise hold its
  // input open and never see its end; dup2 clears the flag on descriptors 0 to 2.
  if ((opts_.stdinPath.empty() && pipe2(in, O_CLOEXEC) != 0) ||
      (capture && (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0))) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
      if (fd >= 0) close(fd);
    }
    return;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (opts_.stdinPath.empty()) {
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, opts_.stdinPath.c_str(), O_RDONLY, 0);
  }
  if (capture) {
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, opts_.logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Sharing descriptor 1 gives both streams one file offset; opening the file twice would let
    // them overwrite each other.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
  }
  startedAt_ = now();
  const bool onPath = argStrings[0].find('/') == std::string::npos;
  int rc = onPath ? posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), envp.data())
                  : posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The test must drop the child's ends: while it held a write end, reading the output would never
  // reach its end.
  closeFd(in[0]);
  closeFd(out[1]);
  closeFd(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  if (rc != 0) {
    ADD_FAILURE() << "start " << argStrings[0] << ": " << std::strerror(rc);
    pid_ = -1;
    // Nothing was started, so stop, wait and the destructor must not signal or wait for pid -1.
    reaped_ = true;
    closeFd(in_);
    return;
  }
  // A child that ends before it has read its input is no failure here: its
  // output tells.
  signal(SIGPIPE, SIG_IGN);
  if (in_ >= 0 && opts_.stdinData.empty()) closeFd(in_);
  if (in_ >= 0) {
    // What the pipe takes now; the rest as the child reads (in wait).
    fcntl(in_, F_SETFL, O_NONBLOCK);
    ssize_t w = write(in_, opts_.stdinData.data(), opts_.stdinData.size());
    if (w > 0) written_ = static_cast<std::size_t>(w);
    if ((w < 0 && errno != EAGAIN) || written_ == opts_.stdinData.size()) closeFd(in_);
  }
}

Child::~Child() {
  if (!reaped_) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  closeFd(in_);
  closeFd(out_);
  closeFd(err_);
}

void Child::reap(int status) {
  reaped_ = true;
  // Exit code 3 gives 3; death by a signal gives -1, as for a program that never started.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Child::running() {
  if (reaped_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) reap(status);
  return !reaped_;
}

RunResult Child::wait(double timeoutSeconds) {
  const double until = now() + timeoutSeconds;
  char buf[65536];
  while (out_ >= 0 || err_ >= 0) {
    if (now() > until) {
      if (!reaped_) kill(pid_, SIGKILL);
      break;
    }
    pollfd fds[3];
    nfds_t n = 0;
    if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
    if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
    if (in_ >= 0) fds[n++] = {in_, POLLOUT, 0};
    // Waiting at most 100 ms brings the loop back to the deadline check even when the child is
    // silent.
    if (poll(fds, n, 100) < 0 && errno != EINTR) break;
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_) {
        ssize_t w = write(in_, opts_.stdinData.data() + written_, opts_.stdinData.size() - written_);
        if (w > 0) written_ += static_cast<std::size_t>(w);
        if ((w < 0 && errno != EAGAIN) || written_ == opts_.stdinData.size()) closeFd(in_);
        continue;
      }
      const bool isOut = fds[i].fd == out_;
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      if (r <= 0) {
        closeFd(isOut ? out_ : err_);
      } else {
        (isOut ? captured_.out : captured_.err).append(buf, static_cast<std::size_t>(r));
      }
    }
  }
  closeFd(in_);
  closeFd(out_);
  closeFd(err_);
  // Its output has ended (or goes to a log file); the process itself gets
  // what is left of the time.
  endWithin(until - now());
  RunResult res = std::move(captured_);
  captured_ = {};
  res.status = status_;
  res.seconds = now() - startedAt_;
  return res;
}

bool Child::stop(int signal, double graceSeconds) {
  if (!running()) return true;
  kill(pid_, signal);
  return endWithin(graceSeconds);
}

bool Child::endWithin(double seconds) {
  const auto within = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds > 0 ? seconds : 0));
  // running() reaps the child as soon as it has ended, so only the killed case below needs its own
  // waitpid.
  if (eventually([this] { return !running(); }, within, std::chrono::milliseconds(10))) return true;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  reap(status);
  return false;
}

RunResult runProgram(const std::vector<std::string>& argv, ChildOptions opts, double timeoutSeconds) {
  return Child(argv, std::move(opts)).wait(timeoutSeconds);
}

}  // namespace verdanel::testing
