// A program started as a child process of the test: the built tool, a
// helper program, or a server a test talks to. Its pid is known while it
// runs; its output is captured (or written to a log file), and it is killed
// and reaped when the Child goes, also when an assertion ends the test early.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace verdanel::testing {

struct RunResult {
  int status = -1;  // exit status, or -1 when killed or not started
  std::string out;
  std::string err;
  double seconds = 0;  // from the start to the end
};

// The test process's own environment as NAME=value texts.
std::vector<std::string> inheritedEnvironment();

struct ChildOptions {
  // The whole environment, as NAME=value texts.
  std::vector<std::string> env = inheritedEnvironment();
  // Handed to the child as it reads; standard input ends after it. Without
  // data (and without stdinPath) standard input is at its end at once.
  std::string stdinData;
  // When set, standard input is this file (/dev/zero, say) instead.
  std::string stdinPath;
  // When set, standard output and error are written to this file instead of
  // being captured.
  std::string logPath;
};

class Child {
 public:
  // argv[0] is an absolute path, or a name looked up on PATH.
  Child(const std::vector<std::string>& argv, ChildOptions opts);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // False once it has ended (it is reaped then).
  bool running();

  // Hands it the rest of its input, reads its output until it ends and
  // reaps it; after timeoutSeconds it is killed.
  RunResult wait(double timeoutSeconds);
  // Sends the signal and waits up to graceSeconds for its end, killing it
  // after that; true when it ended by itself.
  bool stop(int signal, double graceSeconds);

 private:
  void reap(int status);
  // Waits up to seconds for its end, killing it after that; true when it
  // ended by itself.
  bool endWithin(double seconds);

  ChildOptions opts_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::size_t written_ = 0;
  bool reaped_ = false;
  int status_ = -1;
  double startedAt_ = 0;
  RunResult captured_;
};

// Runs argv to its end (killing it after timeoutSeconds).
RunResult runProgram(const std::vector<std::string>& argv, ChildOptions opts = {}, double timeoutSeconds = 60);

}  // namespace verdanel::testing
