#include "mailer/mail_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "core/text.hpp"

namespace verdanel::mailer {

namespace {

std::string octalMode(mode_t mode) {
  std::string out = "0";
  for (int shift = 6; shift >= 0; shift -= 3) out += static_cast<char>('0' + ((mode >> shift) & 7));
  return out;
}

// "not a regular file (a FIFO)" and the like.
std::string notRegular(mode_t mode) {
  const char* kind = S_ISDIR(mode)    ? "a directory"
                     : S_ISFIFO(mode) ? "a FIFO"
                     : S_ISSOCK(mode) ? "a socket"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISLNK(mode)  ? "a symbolic link"
                                      : nullptr;
  return kind ? std::string("not a regular file (") + kind + ")" : std::string("not a regular file");
}

// Why open(2) refused the path, in the operator's words where errno alone
// would mislead: a symbolic link shows as "too many levels of symbolic
// links", and a FIFO without a reader, a socket or a device without its
// driver as "no such device or address".
std::string openFailure(const std::string& path, int err) {
  if (err == ELOOP) return "it is a symbolic link";
  if (err == ENXIO || err == EISDIR) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return notRegular(st.st_mode);
    return "not a regular file";
  }
  return std::strerror(err);
}

Error fileError(const char* doing, const std::string& path, const std::string& reason) {
  return Error::make(std::string("mailer: ") + doing + " " + quote(path) + ": " + reason);
}

}  // namespace

Result<MailFile> MailFile::open(const std::string& path) {
  // O_NONBLOCK: opening a FIFO for writing would otherwise wait for a
  // reader, for ever; O_NOCTTY: a terminal never becomes ours.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return fileError("open output file", path, openFailure(path, errno));
  MailFile file(fd, path);

  struct stat st {};
  if (::fstat(fd, &st) != 0) return fileError("open output file", path, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fileError("open output file", path, notRegular(st.st_mode));
  // Another user who owns the file can read every token written to it.
  if (st.st_uid != ::geteuid()) {
    return fileError("open output file", path,
                     "owned by uid " + std::to_string(st.st_uid) + ", not by the effective user (uid " +
                         std::to_string(::geteuid()) + ")");
  }
  if ((st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) != 0) {
    return fileError("open output file", path,
                     "group or others may read or write it (mode " + octalMode(st.st_mode & 0777) + ")");
  }
  // Each further name of the file is a path by which others may reach what
  // it holds, in a folder the checks here never see.
  if (st.st_nlink > 1) {
    return fileError("open output file", path, "it has " + std::to_string(st.st_nlink) + " hard links");
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return fileError("open output file", path, std::strerror(errno));
  }
  return file;
}

MailFile::MailFile(MailFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

MailFile& MailFile::operator=(MailFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

MailFile::~MailFile() {
  // A close error is of no use once the record has been written.
  if (fd_ >= 0) ::close(fd_);
}

Error MailFile::append(std::string_view record, std::chrono::milliseconds lockWait) {
  if (fd_ < 0) return fileError("append to output file", path_, "not open");
  auto until = std::chrono::steady_clock::now() + lockWait;
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return fileError("lock output file", path_, std::strerror(errno));
    if (std::chrono::steady_clock::now() >= until) {
      return fileError("lock output file", path_,
                       "still locked by another sender after " + std::to_string(lockWait.count()) + " ms");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  struct Unlock {
    int fd;
    ~Unlock() { ::flock(fd, LOCK_UN); }
  } unlock{fd_};

  struct stat st {};
  if (::fstat(fd_, &st) != 0) return fileError("append to output file", path_, std::strerror(errno));
  std::string_view rest = record;
  while (!rest.empty()) {
    ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      // Cut a half-written record off again: the file stays a sequence of
      // whole records.
      if (rest.size() != record.size() && ::ftruncate(fd_, st.st_size) != 0) {
        return fileError("append to output file", path_,
                         std::string(std::strerror(err)) + "; a partial record remains");
      }
      return fileError("append to output file", path_, std::strerror(err));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace verdanel::mailer
