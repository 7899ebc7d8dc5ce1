// The records of a listing, held until the listing is complete, so that a
// failure part-way prints nothing: in memory up to a fixed budget, beyond it
// in an anonymous temporary file (mode 0600 under TMPDIR, gone with the
// process, never visible by name). Memory stays at twice the budget however
// long the listing is: one buffer fills while the last is written, by one
// thread of the spool's own for all its writes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "cli/output/io.hpp"
#include "core/error.hpp"

namespace verdanel::cli {

class Spool {
 public:
  static constexpr std::size_t kDefaultBudget = std::size_t{4} << 20;

  explicit Spool(std::size_t budget = kDefaultBudget);
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Appends one record; a record may hold any bytes. An error (the disk is
  // full) leaves the spool unusable.
  Error add(std::string_view record);

  // Hands every record back in the order added; an error from each stops it.
  Error each(const std::function<Error(std::string_view)>& fn);

  // A spool holds records or plain text, not both. Text is appended as it
  // is and comes back only as a whole, written to a writer; from the file
  // that happens in the kernel where the writer can take it so.
  Error append(std::string_view text);
  Error writeTo(Writer& out);

  // A record or a piece of text made in place, with no copy of its own:
  // fill(p) is handed room for at most `most` bytes at p and returns the
  // end of what it wrote.
  template <typename Fill>
  Error addMade(std::size_t most, Fill&& fill) {
    return made(most, true, fill);
  }
  template <typename Fill>
  Error appendMade(std::size_t most, Fill&& fill) {
    return made(most, false, fill);
  }

  // The records, or the pieces of text, added.
  std::size_t size() const { return count_; }
  // True once records went to the file.
  bool spilled() const { return fd_ >= 0; }

  // Spills into this descriptor instead of a new temporary file; it is
  // closed with the spool (tests point it at a device that is always full).
  void spillTo(int fd);

 private:
  Error spill();
  // Hands the buffer to the writing thread, once it is done with the last.
  Error writeOut();
  // Waits until the writing thread is done with its buffer; the first
  // failed write.
  Error finishWrites();
  void runWriter();
  Error keep(std::string_view bytes);
  // Room for n more bytes at the end of the buffer, the buffer handed to
  // the file first when they would not fit in the budget.
  Error room(std::size_t n);
  template <typename Fill>
  Error made(std::size_t most, bool record, Fill& fill) {
    if (failed_) return failed_;
    const std::size_t head = record ? kLength : 0;
    if (most > UINT32_MAX - head) return failed_ = Error::make("listing record too large");
    if (Error err = room(head + most)) return err;
    char* at = buf_.data.get() + buf_.size;
    char* end = fill(at + head);
    if (record) {
      const auto n = static_cast<uint32_t>(end - at - head);
      std::memcpy(at, &n, kLength);
    }
    buf_.size = static_cast<std::size_t>(end - buf_.data.get());
    ++count_;
    return {};
  }
  static constexpr std::size_t kLength = 4;  // a record's length, before its bytes

  // Bytes held in memory: no zeroing when it grows, no copy when it is
  // handed to the writing thread.
  struct Buffer {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::size_t capacity = 0;
    std::string_view view() const { return {data.get(), size}; }
    void reserve(std::size_t n);
  };
  static Error writeAll(int fd, std::string_view bytes);

  std::size_t budget_;
  Buffer buf_;
  std::size_t count_ = 0;
  int fd_ = -1;
  int givenFd_ = -1;
  std::size_t fileBytes_ = 0;  // handed to the file so far
  Buffer writing_;             // the bytes the thread is writing
  std::thread writer_;
  std::mutex mu_;
  std::condition_variable changed_;
  bool pending_ = false;  // writing_ waits to be written, or is being written
  bool stopping_ = false;
  Error writeError_;
  Error failed_;
};

}  // namespace verdanel::cli
