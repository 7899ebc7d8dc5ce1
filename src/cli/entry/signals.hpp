// A signal's disposition for one scope: set when made, the previous one
// restored when it goes.
#pragma once

#include <csignal>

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

}  // namespace verdanel::cli
