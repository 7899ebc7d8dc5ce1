#include "cli/entry/signals.hpp"

namespace verdanel::cli {

IgnoredSignal::IgnoredSignal(int signal) : signal_(signal) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  saved_ = ::sigaction(signal_, &ignore, &previous_) == 0;
}

IgnoredSignal::~IgnoredSignal() {
  if (saved_) (void)::sigaction(signal_, &previous_, nullptr);
}

}  // namespace verdanel::cli
