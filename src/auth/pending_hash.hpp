// A password hash that may still be in the making. bcrypt at cost 12 takes
// about a quarter of a second; computed on a thread of its own, it overlaps
// the database work that comes before the hash is needed (connecting,
// beginning, wiping the demo data). A handle is cheap to copy; the thread is
// joined by the first get() or, at the latest, when the last handle goes.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/context.hpp"
#include "core/error.hpp"

namespace verdanel::auth {

class PendingHash {
 public:
  using Hasher = std::function<Result<std::string>(const std::string& plaintext)>;

  // A hash known already (as read from elsewhere, or in tests).
  PendingHash(std::string hash);                                     // NOLINT: stands in for a pending one
  PendingHash(const char* hash) : PendingHash(std::string(hash)) {}  // NOLINT

  // Starts hash(plaintext) on a second thread; where no thread can be
  // started, it is computed here and now.
  static PendingHash start(std::string plaintext, Hasher hash);

  // Waits for the hash; the same result every time.
  const Result<std::string>& get() const;

  // The moment the hash (or its failure) is there; one known already came
  // when it was handed over. A deadline for what is done meanwhile can run
  // from it (Context::withTimeoutAfter).
  std::shared_ptr<const Moment> ready() const;

 private:
  struct State;
  explicit PendingHash(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

}  // namespace verdanel::auth
