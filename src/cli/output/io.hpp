// The application's injected streams: one buffered reader over standard
// input for the whole run, and writers whose failures are errors.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace verdanel::cli {

// The detail of a writer's failure to deliver output (Error::detail), so
// that the run can tell an output that failed from the command's own
// failures, however the command wrapped it.
struct OutputFailure {};

class Writer {
 public:
  virtual ~Writer() = default;
  virtual Error write(std::string_view data) = 0;
  // Makes sure everything written has reached its destination.
  virtual Error flush() = 0;
  // Whether output can still reach a destination: a closed descriptor or a
  // pipe that nobody reads any more cannot take it. Asked before a command
  // changes anything, so that a change is never made unseen.
  virtual Error usable() { return {}; }
  // Writes up to n bytes of the file fd from offset at without passing them
  // through this process, where the writer can; the number written. Fewer
  // (none, for most writers) leave the rest to the caller, who writes it as
  // usual and so meets any failure with its usual message.
  virtual Result<std::size_t> writeFileRange(int fd, off_t at, std::size_t n) {
    (void)fd, (void)at, (void)n;
    return std::size_t{0};
  }
  // Whether what is written lands on a terminal, where text from the
  // database must appear in its terminal form.
  virtual bool isTerminal() const { return false; }
};

// A buffered writer over a file descriptor. A failed write is remembered and
// reported by every later write and by flush, so that a full disk behind a
// redirect can never end in success.
class FdWriter final : public Writer {
 public:
  // An unbuffered writer hands every write to the system at once (standard
  // error, where prompts must appear before the answer is read).
  explicit FdWriter(int fd, bool buffered = true) : fd_(fd), buffered_(buffered) {}
  ~FdWriter() override;
  Error write(std::string_view data) override;
  Error flush() override;
  Error usable() override;
  // Through the kernel (sendfile); a descriptor that cannot take that, or any
  // failure, ends it early.
  Result<std::size_t> writeFileRange(int fd, off_t at, std::size_t n) override;
  bool isTerminal() const override;

 private:
  Error writeAll(const char* p, std::size_t n);

  int fd_;
  bool buffered_;
  std::string buf_;
  Error failed_;
};

// Collects everything in memory (tests of the command layer).
class StringWriter final : public Writer {
 public:
  Error write(std::string_view data) override {
    text += data;
    return {};
  }
  Error flush() override { return {}; }
  std::string text;
};

// A line of standard input longer than any answer the tool asks for; the
// reader stops there instead of reading on (from /dev/zero, say) without end.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;
inline const ErrorKind kErrLineTooLong{"input line is too long"};

// One reader over standard input: each readLine takes the bytes up to and
// including the next line feed, or up to the end of input. What follows stays
// buffered for the next read, so a confirmation answer and a piped password
// come from consecutive lines.
class Reader {
 public:
  virtual ~Reader() = default;
  // The line including its line feed. At the end of input with nothing read:
  // an empty text and eof() true. A line of more than kMaxLineBytes bytes
  // (line feed not counted) is kErrLineTooLong; no more of it is read.
  virtual Result<std::string> readLine() = 0;
  virtual bool eof() const = 0;
  // The descriptor behind the reader, or -1 when there is none (then it is
  // never a terminal).
  virtual int fd() const = 0;
};

class FdReader final : public Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  Result<std::string> readLine() override;
  bool eof() const override { return eof_ && pos_ >= buf_.size(); }
  int fd() const override { return fd_; }

 private:
  int fd_;
  std::string buf_;
  std::size_t pos_ = 0;      // start of the unread text
  std::size_t scanned_ = 0;  // bytes from pos_ on known to hold no line feed
  bool eof_ = false;
};

class StringReader final : public Reader {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  Result<std::string> readLine() override;
  bool eof() const override { return pos_ >= data_.size(); }
  int fd() const override { return -1; }

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

}  // namespace verdanel::cli
