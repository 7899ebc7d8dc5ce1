#include "bulk/interrupt.hpp"

#include <atomic>

namespace verdanel::bulk {

namespace {

// Lock-free, so a handler may write it.
std::atomic<int> caught{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onSignal(int sig) { caught.store(sig, std::memory_order_relaxed); }

}  // namespace

InterruptGuard::InterruptGuard() {
  caught.store(0);
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a blocking read or wait returns early with EINTR.
  sigaction(SIGINT, &sa, &oldInt_);
  sigaction(SIGTERM, &sa, &oldTerm_);
}

InterruptGuard::~InterruptGuard() {
  sigaction(SIGINT, &oldInt_, nullptr);
  sigaction(SIGTERM, &oldTerm_, nullptr);
}

bool InterruptGuard::interrupted() const { return caught.load(std::memory_order_relaxed) != 0; }

int InterruptGuard::signal() const { return caught.load(std::memory_order_relaxed); }

}  // namespace verdanel::bulk
