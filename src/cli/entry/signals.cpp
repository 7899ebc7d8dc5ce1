/*
 * Changes signal dispositions in constructors and puts the earlier ones back in destructors. The
 * handler only records a number, so waiting code has to ask caught(). Both use one process-wide
 * atomic, which a new CaughtSignals zeroes before installing the handler, so an earlier object's
 * signal is not reported again.
 */
#include "cli/entry/signals.hpp"

#include <atomic>

namespace verdanel::cli {

namespace {

// Lock-free, so that a handler may write it.
std::atomic<int> firstCaught{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onCaught(int sig) {
  int none = 0;
  // The exchange succeeds only while the slot holds 0: after SIGINT, a later SIGTERM leaves SIGINT
  // in place.
  firstCaught.compare_exchange_strong(none, sig, std::memory_order_relaxed);
}

}  // namespace

IgnoredSignal::IgnoredSignal(int signal) : signal_(signal) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  saved_ = ::sigaction(signal_, &ignore, &previous_) == 0;
}

IgnoredSignal::~IgnoredSignal() {
  if (saved_) (void)::sigaction(signal_, &previous_, nullptr);
}

CaughtSignals::CaughtSignals(std::initializer_list<int> signals) {
  firstCaught.store(0);
  struct sigaction catching {};
  catching.sa_handler = onCaught;
  sigemptyset(&catching.sa_mask);
  // No SA_RESTART: a blocking wait returns early with EINTR.
  catching.sa_flags = 0;
  for (int sig : signals) {
    Saved s{sig, {}};
    if (::sigaction(sig, nullptr, &s.previous) != 0) continue;
    // Skipped before anything is installed or saved, so the destructor leaves it alone too.
    if (s.previous.sa_handler == SIG_IGN) continue;
    if (::sigaction(sig, &catching, nullptr) != 0) continue;
    saved_.push_back(s);
  }
}

CaughtSignals::~CaughtSignals() {
  for (const Saved& s : saved_) (void)::sigaction(s.signal, &s.previous, nullptr);
}

int CaughtSignals::caught() const { return firstCaught.load(std::memory_order_relaxed); }

std::string signalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    default: return "signal " + std::to_string(signal);
  }
}

}  // namespace verdanel::cli
