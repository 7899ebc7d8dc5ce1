// A request context: an optional deadline and what the request is doing. The
// process entry hands down a background context without either; every store
// operation derives its own deadline from it, and the account operations name
// themselves, so that a deadline error can say what it waited for (the demo
// reset names each of its steps instead).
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

  // A context that names what it is doing ("create user"); the text must
  // outlive the context (a literal).
  Context doing(const char* what) const {
    Context c = *this;
    c.doing_ = what;
    return c;
  }

  const std::optional<Clock::time_point>& deadline() const { return deadline_; }

  // What the request is doing, or nullptr when it has not said.
  const char* doing() const { return doing_; }

  bool expired() const { return deadline_ && Clock::now() >= *deadline_; }

 private:
  std::optional<Clock::time_point> deadline_;
  const char* doing_ = nullptr;
};

}  // namespace verdanel
