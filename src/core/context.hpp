// A request context: nothing but an optional deadline. The process entry hands
// down a background context without one; every store operation derives its
// own deadline from it.
#pragma once

#include <chrono>
#include <optional>

namespace verdanel {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  static Context background() { return Context(); }

  // A context whose deadline is the earlier of this one's and now + timeout.
  Context withTimeout(Clock::duration timeout) const {
    Context c = *this;
    auto d = Clock::now() + timeout;
    if (!c.deadline_ || d < *c.deadline_) c.deadline_ = d;
    return c;
  }

  const std::optional<Clock::time_point>& deadline() const { return deadline_; }

  bool expired() const { return deadline_ && Clock::now() >= *deadline_; }

 private:
  std::optional<Clock::time_point> deadline_;
};

}  // namespace verdanel
