// The process entry: one run, one error line on failure, status 0 or 1
// (or a failure's class, when detailed statuses are asked for).
#include <unistd.h>

#include <csignal>
#include <new>
#include <string>
#include <vector>

#include "cli/commands/table.hpp"
#include "cli/entry/application.hpp"
#include "cli/entry/failure.hpp"
#include "cli/entry/signals.hpp"
#include "cli/output/io.hpp"
#include "core/context.hpp"

namespace {

int run(int argc, char** argv) {
  using namespace verdanel;
  // A reader that has gone makes a write fail with its usual error line
  // and status 1, instead of ending the process by the signal.
  cli::IgnoredSignal ignorePipe(SIGPIPE);
  cli::FdReader in(0);
  cli::FdWriter out(1);
  cli::FdWriter err(2, false);
  cli::Application app = cli::defaultApplication(in, out, err, cli::commandTable());

  std::vector<std::string> words(argv + 1, argv + argc);
  Error failure = app.run(Context::background(), words);
  // Standard output is flushed and checked: a result that never reached its
  // destination is a failure. What a failed command printed before its
  // error (a listing of the problems) comes before the error line.
  Error flushed = out.flush();
  if (!failure) failure = flushed;
  if (failure) {
    // The message may quote the database or the operator's own input: its
    // terminal form keeps it to one line that cannot drive the screen.
    (void)err.write(cli::failureText(failure, app.detailedExitCodes, app.jsonErrors));
    (void)err.flush();
    return cli::exitStatus(failure, app.detailedExitCodes);
  }
  (void)err.flush();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A run fails on running out of memory within a command; this is for the
  // rest (the error line itself, say): the line is written without making
  // anything.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    static constexpr char kLine[] = "error: out of memory\n";
    (void)!::write(2, kLine, sizeof kLine - 1);
    return 1;
  }
}
