#include "auth/pending_hash.hpp"

#include <mutex>
#include <system_error>
#include <thread>

namespace verdanel::auth {

struct PendingHash::State {
  explicit State(Result<std::string> r) : result(std::move(r)) {}
  ~State() {
    if (worker.joinable()) worker.join();
  }
  Result<std::string> result;
  std::thread worker;
  std::once_flag joined;
};

PendingHash::PendingHash(std::string hash) : s_(std::make_shared<State>(std::move(hash))) {}

PendingHash PendingHash::start(std::string plaintext, Hasher hash) {
  auto s = std::make_shared<State>(Error::make("password hash was not computed"));
  try {
    // The thread writes only the result, and nobody reads it before the join.
    s->worker = std::thread([r = &s->result, p = std::move(plaintext), h = std::move(hash)] { *r = h(p); });
  } catch (const std::system_error&) { s->result = hash(plaintext); }
  return PendingHash(std::move(s));
}

const Result<std::string>& PendingHash::get() const {
  std::call_once(s_->joined, [this] {
    if (s_->worker.joinable()) s_->worker.join();
  });
  return s_->result;
}

}  // namespace verdanel::auth
