// Runs the built verdanel binary as a child process with a given
// environment and standard input, and captures what it writes.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace verdanel::testing {

struct RunResult {
  int status = -1;  // exit status, or -1 when killed
  std::string out;
  std::string err;
  double seconds = 0;
};

struct RunOptions {
  // The environment: VERDANEL_* variables of the test process are not
  // inherited; PATH and HOME are.
  std::map<std::string, std::string> env;
  std::string stdinData;
  bool closeStdin = false;  // standard input at its end (default /dev/null when no data)
  std::string stdinPath;    // when set, standard input is this file (/dev/zero, say) instead
  double timeoutSeconds = 60;
  // Words run before the binary, which is handed to them with its
  // arguments (a launcher such as unshare); the first is an absolute path.
  std::vector<std::string> wrapper;
};

inline RunOptions withEnv(std::map<std::string, std::string> env, std::string stdinData = "") {
  RunOptions o;
  o.env = std::move(env);
  o.stdinData = std::move(stdinData);
  return o;
}

RunResult runVerdanel(const std::vector<std::string>& args, const RunOptions& opts = {});

}  // namespace verdanel::testing
