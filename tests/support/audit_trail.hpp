// What a changing command in production adds to standard error on this
// machine: nothing where a log daemon listens on /dev/log, else the warning
// that the change's audit record could not be written (test machines and
// CI containers often run without one).
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace verdanel::testing {

inline std::string lostRecordWarning() {
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, "/dev/log");
  int failed = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ? errno : 0;
  ::close(fd);
  // A daemon on a stream socket takes the line as well.
  if (failed == 0 || failed == EPROTOTYPE) return "";
  return std::string(
             "warning: the change was made, but its audit record could not be written: connect to "
             "/dev/log: ") +
         std::strerror(failed) + "\n";
}

}  // namespace verdanel::testing
