/*
 * Starts the tool through Child with an environment filtered from the test process's own and then
 * extended by the caller's variables; the run-to-end form is the same start followed by a wait on
 * the temporary child.
 */
#include "support/run_binary.hpp"

#include <cstdlib>

namespace verdanel::testing {

std::unique_ptr<Child> startVerdanel(const std::vector<std::string>& args, const RunOptions& opts) {
  const char* bin = std::getenv("VERDANEL_BIN");
  ChildOptions child;
  child.env.clear();
  for (const std::string& e : inheritedEnvironment()) {
    // A prefix test, since rfind may match only at position 0: VERDANEL_CONFIG=x is dropped,
    // VERDANEL_TEST_PGHOST=x is kept.
    if (e.rfind("VERDANEL_", 0) == 0 && e.rfind("VERDANEL_TEST_", 0) != 0) continue;
    if (opts.env.count(e.substr(0, e.find('='))) != 0) continue;
    child.env.push_back(e);
  }
  for (const auto& [k, v] : opts.env) child.env.push_back(k + "=" + v);
  // The machine's own settings file never reaches a test; one that tests
  // the file names it.
  if (opts.env.count("VERDANEL_CONFIG") == 0) child.env.emplace_back("VERDANEL_CONFIG=");
  child.stdinData = opts.stdinData;
  child.stdinPath = opts.stdinPath;

  std::vector<std::string> argv = opts.wrapper;
  argv.emplace_back(bin ? bin : VERDANEL_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<Child>(argv, std::move(child));
}

RunResult runVerdanel(const std::vector<std::string>& args, const RunOptions& opts) {
  return startVerdanel(args, opts)->wait(opts.timeoutSeconds);
}

}  // namespace verdanel::testing
