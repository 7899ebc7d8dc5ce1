#include "cli/spool.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace verdanel::cli {

namespace {

// A record is its length in four bytes, then its bytes.
constexpr std::size_t kLength = 4;
// The file is read back in pieces of this size.
constexpr std::size_t kReadPiece = std::size_t{1} << 20;

std::string tempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') return "/tmp";
  return dir;
}

Error systemError(const char* what, int err) { return Error::make(std::string(what) + ": " + std::strerror(err)); }

// An unnamed file in dir, readable and writable by this user only.
Result<int> openAnonymous(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return systemError("create temporary file", errno);
  }
  // A file system without unnamed files: a named one, removed at once.
  std::string path = dir + "/verdanel-list-XXXXXX";
  fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return systemError("create temporary file", errno);
  ::unlink(path.c_str());
  return fd;
}

}  // namespace

spool::spool(std::size_t budget) : budget_(budget < 64 ? 64 : budget) {}

spool::~spool() {
  if (fd_ >= 0) ::close(fd_);
  if (givenFd_ >= 0 && givenFd_ != fd_) ::close(givenFd_);
}

void spool::spillTo(int fd) { givenFd_ = fd; }

Error spool::spill() {
  if (givenFd_ >= 0) {
    fd_ = givenFd_;
    return {};
  }
  auto fd = openAnonymous(tempDirectory());
  if (!fd.ok()) return fd.error();
  fd_ = *fd;
  return {};
}

Error spool::writeOut() {
  const char* p = buf_.data();
  std::size_t left = buf_.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemError("write temporary file", errno);
    }
    if (n == 0) return systemError("write temporary file", ENOSPC);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  fileBytes_ += buf_.size();
  buf_.clear();
  return {};
}

Error spool::add(std::string_view record) {
  if (failed_) return failed_;
  if (record.size() > UINT32_MAX) return failed_ = Error::make("listing record too large");
  if (buf_.size() + kLength + record.size() > budget_ && !buf_.empty()) {
    if (fd_ < 0) {
      if (Error err = spill()) return failed_ = err;
    }
    if (Error err = writeOut()) return failed_ = err;
  }
  auto n = static_cast<uint32_t>(record.size());
  char len[kLength];
  std::memcpy(len, &n, kLength);
  buf_.append(len, kLength);
  buf_.append(record);
  ++count_;
  return {};
}

Error spool::each(const std::function<Error(std::string_view)>& fn) {
  if (failed_) return failed_;
  auto records = [&](std::string_view data, std::size_t& used) -> Error {
    used = 0;
    while (data.size() - used >= kLength) {
      uint32_t n;
      std::memcpy(&n, data.data() + used, kLength);
      if (data.size() - used - kLength < n) break;
      if (Error err = fn(data.substr(used + kLength, n))) return err;
      used += kLength + n;
    }
    return {};
  };
  std::size_t used = 0;
  if (fd_ < 0) return records(buf_, used);

  // The records in memory follow those in the file.
  if (!buf_.empty()) {
    if (Error err = writeOut()) return failed_ = err;
  }
  std::string piece;
  std::size_t carried = 0;  // bytes of an unfinished record at the front
  off_t at = 0;
  while (static_cast<std::size_t>(at) < fileBytes_) {
    std::size_t want = std::max(kReadPiece, carried + kLength);
    piece.resize(carried + want);
    ssize_t n = ::pread(fd_, piece.data() + carried, want, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed_ = systemError("read temporary file", errno);
    }
    if (n == 0) return failed_ = Error::make("read temporary file: it ended early");
    at += n;
    piece.resize(carried + static_cast<std::size_t>(n));
    if (Error err = records(piece, used)) return err;
    // A record longer than a piece is carried over until it is whole.
    carried = piece.size() - used;
    std::memmove(piece.data(), piece.data() + used, carried);
  }
  if (carried != 0) return failed_ = Error::make("read temporary file: it ended inside a record");
  return {};
}

}  // namespace verdanel::cli
