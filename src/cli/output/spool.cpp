#include "cli/output/spool.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

namespace verdanel::cli {

namespace {

// A buffer smaller than this (a tiny budget) is written at once rather than
// on a thread.
constexpr std::size_t kThreadedWrite = std::size_t{1} << 16;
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
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) { return systemError("create temporary file", errno); }
  // A file system without unnamed files: a named one, removed at once.
  std::string path = dir + "/verdanel-list-XXXXXX";
  fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return systemError("create temporary file", errno);
  ::unlink(path.c_str());
  return fd;
}

}  // namespace

void Spool::Buffer::reserve(std::size_t n) {
  if (n <= capacity) return;
  std::unique_ptr<char[]> grown(new char[n]);
  if (size != 0) std::memcpy(grown.get(), data.get(), size);
  data = std::move(grown);
  capacity = n;
}

Spool::Spool(std::size_t budget) : budget_(budget < 64 ? 64 : budget) {}

Spool::~Spool() {
  if (writer_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    changed_.notify_all();
    writer_.join();
  }
  if (fd_ >= 0) ::close(fd_);
  if (givenFd_ >= 0 && givenFd_ != fd_) ::close(givenFd_);
}

void Spool::spillTo(int fd) { givenFd_ = fd; }

Error Spool::spill() {
  if (givenFd_ >= 0) {
    fd_ = givenFd_;
    return {};
  }
  auto fd = openAnonymous(tempDirectory());
  if (!fd.ok()) return fd.error();
  fd_ = *fd;
  return {};
}

Error Spool::writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemError("write temporary file", errno);
    }
    if (n == 0) return systemError("write temporary file", ENOSPC);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Error Spool::writeOut() {
  // The file is written on a thread of its own while the next records are
  // made; the kernel's part of a write (pages found and filled) is as much
  // as the copying itself. One thread takes every buffer in turn.
  if (Error err = finishWrites()) return err;
  std::swap(writing_, buf_);
  buf_.size = 0;
  fileBytes_ += writing_.size;
  if (!writer_.joinable() && writing_.size >= kThreadedWrite) {
    try {
      writer_ = std::thread([this] { runWriter(); });
    } catch (const std::system_error&) {
      // No thread to be had: written here, as small buffers are.
    }
  }
  if (writer_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      pending_ = true;
    }
    changed_.notify_all();
    return {};
  }
  writeError_ = writeAll(fd_, writing_.view());
  return writeError_;
}

void Spool::runWriter() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    changed_.wait(lock, [&] { return pending_ || stopping_; });
    if (!pending_) return;
    lock.unlock();
    Error err = writeAll(fd_, writing_.view());
    lock.lock();
    if (err && !writeError_) writeError_ = err;
    pending_ = false;
    changed_.notify_all();
  }
}

Error Spool::finishWrites() {
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait(lock, [&] { return !pending_; });
  return writeError_;
}

Error Spool::room(std::size_t n) {
  if (buf_.size + n > budget_ && buf_.size != 0) {
    if (fd_ < 0) {
      if (Error err = spill()) return failed_ = err;
    }
    if (Error err = writeOut()) return failed_ = err;
  }
  // Reserved at once: grown by doubling, the buffer would take twice the
  // budget for a while. Only a record larger than the budget grows it.
  try {
    buf_.reserve(std::max(budget_, buf_.size + n));
  } catch (const std::bad_alloc&) { return failed_ = Error::make("out of memory"); }
  return {};
}

Error Spool::keep(std::string_view bytes) {
  if (Error err = room(bytes.size())) return err;
  if (!bytes.empty()) std::memcpy(buf_.data.get() + buf_.size, bytes.data(), bytes.size());
  buf_.size += bytes.size();
  return {};
}

Error Spool::add(std::string_view record) {
  if (failed_) return failed_;
  if (record.size() > UINT32_MAX) return failed_ = Error::make("listing record too large");
  // The length and the bytes together, so that a record is never split
  // between the file and memory.
  if (Error err = room(kLength + record.size())) return err;
  auto n = static_cast<uint32_t>(record.size());
  char* at = buf_.data.get() + buf_.size;
  std::memcpy(at, &n, kLength);
  if (!record.empty()) std::memcpy(at + kLength, record.data(), record.size());
  buf_.size += kLength + record.size();
  ++count_;
  return {};
}

Error Spool::append(std::string_view text) {
  if (failed_) return failed_;
  if (Error err = keep(text)) return err;
  ++count_;
  return {};
}

Error Spool::writeTo(Writer& out) {
  if (failed_) return failed_;
  if (fd_ < 0) return out.write(buf_.view());
  if (buf_.size != 0) {
    if (Error err = writeOut()) return failed_ = err;
  }
  if (Error err = finishWrites()) return failed_ = err;
  std::size_t at = 0;
  auto sent = out.writeFileRange(fd_, 0, fileBytes_);
  if (!sent.ok()) return sent.error();
  at = *sent;
  // What the kernel did not take is copied here.
  std::string piece;
  while (at < fileBytes_) {
    piece.resize(std::min(kReadPiece, fileBytes_ - at));
    ssize_t n = ::pread(fd_, piece.data(), piece.size(), static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed_ = systemError("read temporary file", errno);
    }
    if (n == 0) return failed_ = Error::make("read temporary file: it ended early");
    at += static_cast<std::size_t>(n);
    if (Error err = out.write(std::string_view(piece.data(), static_cast<std::size_t>(n)))) return err;
  }
  return {};
}

Error Spool::each(const std::function<Error(std::string_view)>& fn) {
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
  if (fd_ < 0) return records(buf_.view(), used);

  // The records in memory follow those in the file.
  if (buf_.size != 0) {
    if (Error err = writeOut()) return failed_ = err;
  }
  if (Error err = finishWrites()) return failed_ = err;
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
