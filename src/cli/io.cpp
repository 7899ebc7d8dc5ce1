#include "cli/io.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace verdanel::cli {

namespace {

// Output is handed to the system in pieces of this size; smaller writes are
// collected first.
constexpr std::size_t kWriteBuffer = 1 << 16;

Error osError(const char* what, int err) {
  return Error::make(std::string(what) + ": " + std::strerror(err));
}

}  // namespace

FdWriter::~FdWriter() { (void)flush(); }

Error FdWriter::write(std::string_view data) {
  if (failed_) return failed_;
  buf_.append(data);
  if (!buffered_ || buf_.size() >= kWriteBuffer) return flush();
  return {};
}

Error FdWriter::flush() {
  if (failed_) return failed_;
  std::size_t off = 0;
  while (off < buf_.size()) {
    ssize_t n = ::write(fd_, buf_.data() + off, buf_.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed_ = osError(fd_ == 1 ? "write standard output" : fd_ == 2 ? "write standard error" : "write", errno);
      buf_.clear();
      return failed_;
    }
    off += static_cast<std::size_t>(n);
  }
  buf_.clear();
  return {};
}

Result<std::string> FdReader::readLine() {
  for (;;) {
    // Only the bytes that arrived since the last look are searched, so a long
    // line costs time in proportion to its length.
    std::size_t nl = buf_.find('\n', pos_ + scanned_);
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
      return Error(ErrLineTooLong);
    }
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
      eof_ = true;
      continue;
    }
    buf_.append(chunk, static_cast<std::size_t>(n));
  }
}

Result<std::string> StringReader::readLine() {
  std::size_t nl = data_.find('\n', pos_);
  std::size_t end = nl == std::string::npos ? data_.size() : nl + 1;
  if ((nl == std::string::npos ? end : nl) - pos_ > kMaxLineBytes) {
    pos_ = data_.size();
    return Error(ErrLineTooLong);
  }
  std::string line = data_.substr(pos_, end - pos_);
  pos_ = end;
  return line;
}

}  // namespace verdanel::cli
