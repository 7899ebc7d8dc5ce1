#include "auth/pending_hash.hpp"

#include <mutex>
#include <system_error>
#include <thread>

namespace verdanel::auth {

struct PendingHash::State {
  explicit State(Result<std::string> r) : result(std::move(r)), ready(std::make_shared<Moment>()) {}
  ~State() {
    if (worker.joinable()) worker.join();
  }
  Result<std::string> result;
  std::shared_ptr<Moment> ready;
  std::thread worker;
  std::once_flag joined;
};

PendingHash::PendingHash(std::string hash) : s_(std::make_shared<State>(std::move(hash))) { s_->ready->arrive(); }

PendingHash PendingHash::start(std::string plaintext, Hasher hash) {
  auto s = std::make_shared<State>(Error::make("password hash was not computed"));
  // The thread writes only the result, and nobody reads it before the join.
  auto work = [r = &s->result, ready = s->ready, p = std::move(plaintext), h = std::move(hash)] {
    *r = h(p);
    ready->arrive();
  };
  // The thread gets a copy, so that the work is still whole here when no
  // thread can be started.
  try {
    s->worker = std::thread(work);
  } catch (const std::system_error&) { work(); }
  return PendingHash(std::move(s));
}

std::shared_ptr<const Moment> PendingHash::ready() const { return s_->ready; }

const Result<std::string>& PendingHash::get() const {
  std::call_once(s_->joined, [this] {
    if (s_->worker.joinable()) s_->worker.join();
  });
  return s_->result;
}

}  // namespace verdanel::auth
