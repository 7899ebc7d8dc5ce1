// Ctrl-C and SIGTERM as a request to stop, for the span of one long step
// (hashing an import's passwords): while a guard lives, the two signals set
// a flag instead of ending the process, so the step can stop its threads,
// write nothing and report it; the previous handlers come back when the
// guard goes.
#pragma once

#include <csignal>

namespace verdanel::bulk {

class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  // True once SIGINT or SIGTERM arrived while the guard lived.
  bool interrupted() const;
  // The signal that arrived, or 0.
  int signal() const;

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};

}  // namespace verdanel::bulk
