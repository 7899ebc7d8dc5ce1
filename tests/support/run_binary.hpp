// Runs the built verdanel binary as a child process with a given
// environment and standard input, and captures what it writes.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/child.hpp"

namespace verdanel::testing {

struct RunOptions {
  // The environment: VERDANEL_* variables of the test process are not
  // inherited (VERDANEL_TEST_* are); PATH and HOME are. A variable set here
  // replaces an inherited one.
  std::map<std::string, std::string> env;
  std::string stdinData;  // standard input; at its end at once when empty
  std::string stdinPath;  // when set, standard input is this file (/dev/zero, say) instead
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

// Runs the tool to its end (killed after opts.timeoutSeconds).
RunResult runVerdanel(const std::vector<std::string>& args, const RunOptions& opts = {});

// Starts the tool as runVerdanel does, for a test that looks at the running
// process; its wait() ends it.
std::unique_ptr<Child> startVerdanel(const std::vector<std::string>& args, const RunOptions& opts = {});

}  // namespace verdanel::testing
