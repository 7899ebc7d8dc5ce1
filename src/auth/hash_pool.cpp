#include "auth/hash_pool.hpp"

#include <algorithm>
#include <system_error>

#include "auth/bcrypt.hpp"

namespace verdanel::auth {

HashPool::HashPool(unsigned workers, Hasher hasher) : hasher_(std::move(hasher)) {
  if (!hasher_) hasher_ = [](const std::string& p) { return bcryptHash(p); };
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  if (workers == 0) workers = cores;
  try {
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // Fewer threads than asked still do the work; none at all is handled
    // by take(), which then hashes on the caller's thread.
  }
}

HashPool::~HashPool() {
  stop();
  for (auto& t : threads_) t.join();
}

void HashPool::submit(std::string plaintext) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    plaintexts_.push_back(std::move(plaintext));
    results_.emplace_back();
    if (stopping_) return;
    queue_.push_back(plaintexts_.size() - 1);
  }
  wake_.notify_one();
}

std::size_t HashPool::submitted() const {
  std::lock_guard<std::mutex> lock(mu_);
  return plaintexts_.size();
}

std::size_t HashPool::finished() const {
  std::lock_guard<std::mutex> lock(mu_);
  return finished_;
}

bool HashPool::stopped() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stopping_;
}

void HashPool::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  done_.notify_all();
}

void HashPool::work() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    std::size_t i = queue_.front();
    queue_.pop_front();
    std::string plaintext = std::move(plaintexts_[i]);
    lock.unlock();
    Result<std::string> hash = hasher_(plaintext);
    lock.lock();
    results_[i] = std::move(hash);
    ++finished_;
    done_.notify_all();
  }
}

Result<std::string> HashPool::take(std::size_t i) {
  std::unique_lock<std::mutex> lock(mu_);
  if (i >= results_.size()) return Error::make("no such password hash was queued");
  if (threads_.empty() && !results_[i] && !stopping_) {
    // No worker could be started: the caller's thread does the work.
    std::string plaintext = std::move(plaintexts_[i]);
    lock.unlock();
    Result<std::string> hash = hasher_(plaintext);
    lock.lock();
    results_[i] = std::move(hash);
    ++finished_;
  }
  done_.wait(lock, [&] { return stopping_ || results_[i].has_value(); });
  if (!results_[i]) return kErrHashingStopped;
  Result<std::string> out = std::move(*results_[i]);
  results_[i] = Result<std::string>(Error::make("password hash was taken already"));
  return out;
}

Error HashPool::awaitAll(std::chrono::milliseconds interval, const std::function<bool()>& stopRequested,
                         const std::function<void(std::size_t, std::size_t)>& tick) {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    // The count reported is the one the end is decided on, so that the last
    // report before a normal return is always "all done".
    const std::size_t f = finished_, s = plaintexts_.size();
    if (tick) {
      lock.unlock();
      tick(f, s);
      lock.lock();
    }
    if (stopping_) return kErrHashingStopped;
    if (f == s) return {};
    if (finished_ == plaintexts_.size()) continue;  // the last ones finished during the report
    if (stopRequested && stopRequested()) {
      lock.unlock();
      stop();
      return kErrHashingStopped;
    }
    if (threads_.empty()) {
      lock.unlock();
      return {};  // take() hashes on the caller's thread
    }
    done_.wait_for(lock, interval);
  }
}

}  // namespace verdanel::auth
