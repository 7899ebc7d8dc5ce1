// Signals for one scope: a disposition set when the object is made and the
// previous one restored when it goes.
#pragma once

#include <csignal>
#include <initializer_list>
#include <string>
#include <vector>

namespace verdanel::cli {

class IgnoredSignal {
 public:
  explicit IgnoredSignal(int signal);
  ~IgnoredSignal();
  IgnoredSignal(const IgnoredSignal&) = delete;
  IgnoredSignal& operator=(const IgnoredSignal&) = delete;

 private:
  int signal_;
  struct sigaction previous_ {};
  bool saved_ = false;
};

// The signals given, while it lives, as a request to stop instead of the
// end of the process: the first that arrives is kept for caught(), and a
// blocking system call it interrupts returns early (EINTR), so a wait can
// look and give up. A signal that was ignored when it was made (SIGHUP
// under nohup) stays ignored. One lives at a time.
class CaughtSignals {
 public:
  explicit CaughtSignals(std::initializer_list<int> signals);
  ~CaughtSignals();
  CaughtSignals(const CaughtSignals&) = delete;
  CaughtSignals& operator=(const CaughtSignals&) = delete;

  // The first signal that arrived, or 0.
  int caught() const;

 private:
  struct Saved {
    int signal;
    struct sigaction previous;
  };
  std::vector<Saved> saved_;
};

// "SIGTERM": the name of a signal in messages.
std::string signalName(int signal);

}  // namespace verdanel::cli
