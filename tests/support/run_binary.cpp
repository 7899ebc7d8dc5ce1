#include "support/run_binary.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace verdanel::testing {

RunResult runVerdanel(const std::vector<std::string>& args, const RunOptions& opts) {
  const char* bin = std::getenv("VERDANEL_BIN");
  std::string binary = bin ? bin : VERDANEL_BINARY;

  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "VERDANEL_", 9) == 0 && std::strncmp(*e, "VERDANEL_TEST_", 14) != 0) continue;
    // A variable the test sets replaces the inherited one.
    const char* eq = std::strchr(*e, '=');
    if (eq != nullptr && opts.env.count(std::string(*e, static_cast<std::size_t>(eq - *e))) != 0) continue;
    envStrings.emplace_back(*e);
  }
  for (const auto& [k, v] : opts.env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argStrings = opts.wrapper;
  argStrings.push_back(binary);
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (opts.stdinPath.empty()) {
      dup2(in[0], 0);
    } else {
      int fd = open(opts.stdinPath.c_str(), O_RDONLY);
      if (fd < 0) _exit(126);
      dup2(fd, 0);
    }
    dup2(out[1], 1);
    dup2(err[1], 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);

  RunResult res;
  std::size_t written = 0;
  int inFd = in[1];
  if (opts.stdinData.empty()) {
    close(inFd);
    inFd = -1;
  } else {
    fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  signal(SIGPIPE, SIG_IGN);
  int outFd = out[0], errFd = err[0];
  char buf[65536];
  while (outFd >= 0 || errFd >= 0) {
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (elapsed > opts.timeoutSeconds) {
      kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3];
    int n = 0;
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    int rc = poll(fds, n, 100);
    if (rc < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == inFd) {
        ssize_t w = write(inFd, opts.stdinData.data() + written, opts.stdinData.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        if (w < 0 || written == opts.stdinData.size()) {
          close(inFd);
          inFd = -1;
        }
        continue;
      }
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      if (r <= 0) {
        close(fds[i].fd);
        if (fds[i].fd == outFd) outFd = -1; else errFd = -1;
      } else {
        (fds[i].fd == outFd ? res.out : res.err).append(buf, static_cast<std::size_t>(r));
      }
    }
  }
  if (inFd >= 0) close(inFd);
  if (outFd >= 0) close(outFd);
  if (errFd >= 0) close(errFd);
  int status = 0;
  waitpid(pid, &status, 0);
  res.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  res.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return res;
}

}  // namespace verdanel::testing
