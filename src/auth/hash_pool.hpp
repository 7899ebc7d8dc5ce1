// Password hashes for many accounts at once: bcrypt at cost 12 takes a
// quarter of a second per hash on one core, so a pool of worker threads (one
// per core unless bounded) hashes the passwords it is given in the order
// they came, while the caller goes on reading and checking rows. The pool
// can be stopped (an interrupt): the workers finish the hash in hand and
// leave. Its threads are always joined before it is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"

namespace verdanel::auth {

inline const ErrorKind kErrHashingStopped{"hashing was stopped"};

class HashPool {
 public:
  using Hasher = std::function<Result<std::string>(const std::string& plaintext)>;

  // workers 0 means one per core. The hasher is bcrypt at cost 12 unless a
  // test gives another.
  explicit HashPool(unsigned workers = 0, Hasher hasher = {});
  ~HashPool();
  HashPool(const HashPool&) = delete;
  HashPool& operator=(const HashPool&) = delete;

  unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

  // Queues a password; its hash is number submitted() - 1.
  void submit(std::string plaintext);
  std::size_t submitted() const;
  std::size_t finished() const;

  // Waits for hash i (in submission order): the 60-byte text, the hasher's
  // error, or kErrHashingStopped once the pool was stopped. Each hash can be
  // taken once; taking frees it.
  Result<std::string> take(std::size_t i);

  // Waits until every queued hash is finished or the pool is stopped,
  // calling tick(finished, submitted) about every interval, and the
  // stop check before each wait: when it says true, the pool stops.
  Error awaitAll(std::chrono::milliseconds interval, const std::function<bool()>& stopRequested,
                 const std::function<void(std::size_t, std::size_t)>& tick);

  // Drops what is queued; the workers leave after the hash in hand.
  void stop();
  bool stopped() const;

 private:
  void work();

  Hasher hasher_;
  mutable std::mutex mu_;
  std::condition_variable wake_;  // a worker: work queued or stop
  std::condition_variable done_;  // a taker: a hash finished or stop
  std::deque<std::size_t> queue_;
  std::vector<std::string> plaintexts_;  // freed once hashed
  std::vector<std::optional<Result<std::string>>> results_;
  std::size_t finished_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace verdanel::auth
