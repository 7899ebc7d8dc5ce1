// Listed accounts handed from the thread that reads them off the connection
// to a second thread that formats them, so that reading the server's next
// rows and formatting the last ones overlap. The accounts are copied into
// batches (their texts live only during the store's call); a few batches at
// most are in flight, so memory stays bounded while the server streams.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "store/user_list.hpp"

namespace verdanel::cli {

class RowHandoff {
 public:
  // format is called on the second thread, for each account in order; its
  // first error stops the formatting. Without a thread to be had, it is
  // called at once, on the caller's.
  explicit RowHandoff(store::UserSink format);
  // Stops the second thread, formatting or not.
  ~RowHandoff();
  RowHandoff(const RowHandoff&) = delete;
  RowHandoff& operator=(const RowHandoff&) = delete;

  // Takes one account; the formatter's error once it has failed.
  Error add(const store::UserRow& u);
  // Waits until every account taken is formatted; the formatter's error.
  Error finish();

 private:
  void run();
  // Queues the batch being filled; waits while the queue is full.
  Error send();

  // A batch's bytes: filled with no zeroing, moved without a copy.
  struct Batch {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::size_t capacity = 0;
  };
  // Room for n more bytes in the batch being filled.
  char* room(std::size_t n) {
    if (filling_.capacity - filling_.size < n) grow(n);
    return filling_.data.get() + filling_.size;
  }
  void grow(std::size_t n);

  store::UserSink format_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Batch> queued_;  // full batches, oldest first
  std::vector<Batch> spare_;   // emptied batches, for reuse
  Batch filling_;
  bool closed_ = false;  // no more batches come
  // The rest is not wanted. Read for every account: on a line of its own,
  // away from the lock the reading side takes.
  alignas(64) std::atomic<bool> stopping_{false};
  bool failed_ = false;
  Error error_;
};

}  // namespace verdanel::cli
