/*
 * Moves bytes between the program and file descriptors. Written text gathers in a buffer that
 * flush empties through writeAll, which also records the first failure so that write and flush
 * refuse later output. The descriptor reader keeps unread text between calls, so one system read
 * can serve several lines. The in-memory reader applies the same line limit to text it already
 * holds.
 */
#include "cli/output/io.hpp"

#include <poll.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace verdanel::cli {

namespace {

// Output is handed to the system in pieces of this size; smaller writes are
// collected first.
constexpr std::size_t kWriteBuffer = 1 << 16;

Error osError(const char* what, int err) { return Error::make(std::string(what) + ": " + std::strerror(err)); }

}  // namespace

FdWriter::~FdWriter() { (void)flush(); }

Error FdWriter::write(std::string_view data) {
  if (failed_) return failed_;
  // A piece as large as the buffer goes out as it is, not copied first.
  if (buf_.empty() && data.size() >= kWriteBuffer) return writeAll(data.data(), data.size());
  // Text already waiting leaves together with the new piece, which keeps the order even when that
  // piece is large.
  buf_.append(data);
  if (!buffered_ || buf_.size() >= kWriteBuffer) return flush();
  return {};
}

Error FdWriter::writeAll(const char* p, std::size_t size) {
  std::size_t off = 0;
  while (off < size) {
    // The system may take only a part: if it accepts 65536 of 100000 bytes, the next turn offers
    // the remaining 34464.
    ssize_t n = ::write(fd_, p + off, size - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before the message is built, since that work may change errno.
      const int err = errno;
      const char* what = fd_ == 1 ? "write standard output" : fd_ == 2 ? "write standard error" : "write";
      failed_ = Error::withDetail(std::string(what) + ": " + std::strerror(err), OutputFailure{});
      return failed_;
    }
    off += static_cast<std::size_t>(n);
  }
  return {};
}

Error FdWriter::usable() {
  const char* name = fd_ == 1 ? "standard output" : fd_ == 2 ? "standard error" : "the output";
  pollfd p{fd_, POLLOUT, 0};
  // The zero timeout makes this a look without waiting. POLLNVAL and POLLERR are reported without
  // being asked for.
  if (::poll(&p, 1, 0) < 0) return osError(name, errno);
  if ((p.revents & POLLNVAL) != 0) return Error::make(std::string(name) + " is closed");
  if ((p.revents & POLLERR) != 0) return Error::make(std::string(name) + " is a pipe that nobody reads");
  return {};
}

bool FdWriter::isTerminal() const { return ::isatty(fd_) != 0; }

Error FdWriter::flush() {
  if (failed_) return failed_;
  Error err = writeAll(buf_.data(), buf_.size());
  buf_.clear();
  return err;
}

Result<std::size_t> FdWriter::writeFileRange(int fd, off_t at, std::size_t n) {
  // Buffered text was written earlier, so it must leave before the file's bytes.
  if (Error err = flush()) return err;
  std::size_t done = 0;
  while (done < n) {
    // sendfile advances at itself; only the remaining count is worked out here.
    ssize_t k = ::sendfile(fd_, fd, &at, n - done);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    done += static_cast<std::size_t>(k);
  }
  return done;
}

Result<std::string> FdReader::readLine() {
  for (;;) {
    // Only the bytes that arrived since the last look are searched, so a long
    // line costs time in proportion to its length.
    std::size_t nl = buf_.find('\n', pos_ + scanned_);
    // A line feed beyond the limit is passed over here, and the size check below then reports the
    // line as too long.
    if (nl != std::string::npos && nl - pos_ <= kMaxLineBytes) {
      std::string line = buf_.substr(pos_, nl + 1 - pos_);
      pos_ = nl + 1;
      scanned_ = 0;
      return line;
    }
    if (buf_.size() - pos_ > kMaxLineBytes) {
      // The line is given up; what came of it is dropped.
      buf_.clear();
      pos_ = scanned_ = 0;
      return Error(kErrLineTooLong);
    }
    // Counted from pos_, so it stays right when the erase below moves the unread text to the
    // front.
    scanned_ = buf_.size() - pos_;
    if (eof_) {
      std::string rest = buf_.substr(pos_);
      pos_ = buf_.size();
      scanned_ = 0;
      return rest;
    }
    if (pos_ > 0) {
      buf_.erase(0, pos_);
      pos_ = 0;
    }
    char chunk[4096];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("read standard input", errno);
    }
    if (n == 0) {
      // One more turn returns a last line that has no line feed.
      eof_ = true;
      continue;
    }
    buf_.append(chunk, static_cast<std::size_t>(n));
  }
}

Result<std::string> StringReader::readLine() {
  std::size_t nl = data_.find('\n', pos_);
  std::size_t end = nl == std::string::npos ? data_.size() : nl + 1;
  // The line feed is not counted: 65536 bytes before it pass, 65537 do not.
  if ((nl == std::string::npos ? end : nl) - pos_ > kMaxLineBytes) {
    pos_ = data_.size();
    return Error(kErrLineTooLong);
  }
  std::string line = data_.substr(pos_, end - pos_);
  pos_ = end;
  return line;
}

}  // namespace verdanel::cli
