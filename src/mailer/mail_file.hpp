// The mail file of file mode: a private log that mails are appended to, one
// record at a time. Its default place is a world-writable folder, so the
// file is taken only when it is safe to hold activation tokens: a regular
// file (never reached through a symbolic link), owned by the effective
// user, that neither group nor others may read or write.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace verdanel::mailer {

class MailFile {
 public:
  // Opens path for appending, creating it with mode 0600, without following
  // a symbolic link and without waiting for a FIFO's reader; fails with the
  // path and the reason when the file is not one to keep secrets in.
  static Result<MailFile> open(const std::string& path);

  MailFile(MailFile&& other) noexcept;
  MailFile& operator=(MailFile&& other) noexcept;
  MailFile(const MailFile&) = delete;
  MailFile& operator=(const MailFile&) = delete;
  ~MailFile();

  // Appends record with one write under an exclusive lock of the file, so
  // that records of concurrent senders never interleave. A write that fails
  // part-way is cut off again. Waits at most lockWait for another sender's
  // lock.
  Error append(std::string_view record, std::chrono::milliseconds lockWait = std::chrono::seconds(5));

  const std::string& path() const { return path_; }

 private:
  MailFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

}  // namespace verdanel::mailer
