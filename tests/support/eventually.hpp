// Waiting for something that another process or thread brings about: a
// server that notices a closed connection a moment later, a backend that
// goes away after its client left, a statement that gets queued behind a
// lock.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace verdanel::testing {

// Asks condition until it holds or timeout has passed, pausing `every`
// between two asks; true when it held. The last ask begins after the
// timeout, so a condition that holds just in time is not missed. A test
// asserts on what the condition saw (kept in a variable of its own), so that
// a failure shows the last value.
inline bool eventually(const std::function<bool()>& condition, std::chrono::steady_clock::duration timeout,
                       std::chrono::steady_clock::duration every = std::chrono::milliseconds(20)) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const bool late = std::chrono::steady_clock::now() >= until;
    if (condition()) return true;
    if (late) return false;
    std::this_thread::sleep_for(every);
  }
}

}  // namespace verdanel::testing
