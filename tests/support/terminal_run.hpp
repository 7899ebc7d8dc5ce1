// The built tool run with a terminal as its standard input, output and
// error: a new pseudo-terminal whose other side the test reads (what the
// screen would show) and types into (Ctrl-C goes through the terminal's
// line discipline, as it does for an operator).
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <map>
#include <string>
#include <vector>

namespace verdanel::testing {

class TerminalRun {
 public:
  // Starts the tool as runVerdanel does (the same environment rules), its
  // terminal the only thing it writes to.
  TerminalRun(const std::vector<std::string>& args, const std::map<std::string, std::string>& env);
  ~TerminalRun();
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  // Reads what the terminal shows until text has appeared or the time is
  // up; true when it appeared.
  bool waitFor(const std::string& text, double seconds);
  // Types bytes at the terminal.
  void type(const std::string& bytes);
  // Reads until the tool has ended (killed after seconds); its exit status,
  // or -1 when it was killed or did not start.
  int wait(double seconds);

  // Everything the terminal showed so far.
  const std::string& screen() const { return screen_; }
  // The terminal's settings, read from the test's side.
  bool settings(termios& out) const;

 private:
  // Reads once, waiting up to ms; false at the end of the output.
  bool readSome(int ms);

  pid_t pid_ = -1;
  int master_ = -1;
  bool reaped_ = false;
  int status_ = -1;
  std::string screen_;
};

}  // namespace verdanel::testing
