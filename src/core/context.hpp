// A request context: an optional deadline and what the request is doing. The
// process entry hands down a background context without either; every store
// operation derives its own deadline from it, and the account operations name
// themselves, so that a deadline error can say what it waited for (the demo
// reset names each of its steps instead).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>

namespace verdanel {

// A moment that comes once, noted by any thread: a password hash made on a
// second thread being ready. A deadline can be made to run from it
// (Context::withTimeoutAfter).
class Moment {
 public:
  using Clock = std::chrono::steady_clock;

  // Notes now as the moment; a later call changes nothing.
  void arrive() {
    Clock::rep expected = kNotYet;
    (void)at_.compare_exchange_strong(expected, Clock::now().time_since_epoch().count());
  }
  // When it came; nothing while it has not.
  std::optional<Clock::time_point> arrivedAt() const {
    const Clock::rep at = at_.load();
    if (at == kNotYet) return std::nullopt;
    return Clock::time_point(Clock::duration(at));
  }

 private:
  static constexpr Clock::rep kNotYet = std::numeric_limits<Clock::rep>::min();
  std::atomic<Clock::rep> at_{kNotYet};
};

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

  // A context whose deadline is timeout after the later of now and the
  // moment `from` comes: until it has come, the deadline moves on with the
  // clock, so that the time spent waiting for it is never counted. This
  // one's deadline still holds where it is earlier. For what the database is
  // asked while the client makes something of its own (a connection opened
  // while a password is hashed): a slow or instrumented client must not use
  // up the database's time. A context runs after one moment at most; a
  // second call replaces the first.
  Context withTimeoutAfter(Clock::duration timeout, std::shared_ptr<const Moment> from) const {
    Context c = *this;
    c.after_ = std::move(from);
    c.afterStart_ = Clock::now();
    c.afterTimeout_ = timeout;
    return c;
  }

  // A context that names what it is doing ("create user"); the text must
  // outlive the context (a literal).
  Context doing(const char* what) const {
    Context c = *this;
    c.doing_ = what;
    return c;
  }

  // The deadline as it stands now; one that runs after a moment still to
  // come lies a whole timeout ahead of now (see withTimeoutAfter), so a
  // wait up to it looks again once it has passed.
  std::optional<Clock::time_point> deadline() const {
    if (!after_) return deadline_;
    const auto came = after_->arrivedAt();
    const Clock::time_point held = std::max(afterStart_, came.value_or(Clock::now())) + afterTimeout_;
    return std::min(deadline_.value_or(Clock::time_point::max()), held);
  }

  // What the request is doing, or nullptr when it has not said.
  const char* doing() const { return doing_; }

  bool expired() const {
    const auto d = deadline();
    return d && Clock::now() >= *d;
  }

 private:
  std::optional<Clock::time_point> deadline_;
  std::shared_ptr<const Moment> after_;
  Clock::time_point afterStart_;
  Clock::duration afterTimeout_{};
  const char* doing_ = nullptr;
};

}  // namespace verdanel
