#include "audit/syslog.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

namespace verdanel::audit {

namespace {

constexpr int kAuthpriv = 10 << 3;

// A socket closed on every way out.
class Socket {
 public:
  explicit Socket(int type) : fd_(::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The daemon's framing: "<PRI>Mmm dd hh:mm:ss ident[pid]: line" in local
// time, as the C library's syslog() writes it.
std::string frame(Severity severity, std::string_view line) {
  char stamp[32] = "";
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) != nullptr) std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
  std::string out = "<" + std::to_string(kAuthpriv | static_cast<int>(severity)) + ">" + stamp + " " + kSyslogIdent +
                    "[" + std::to_string(::getpid()) + "]: ";
  out.append(line);
  return out;
}

// 0 when the daemon took the message, else the system's error number.
int sendOn(int type, const std::string& message) {
  Socket s(type);
  if (s.fd() < 0) return errno;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, kSyslogSocket, sizeof addr.sun_path - 1);
  if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // A stream socket still connecting is not worth waiting for.
    return errno;
  }
  // A stream socket carries records ended by a NUL byte.
  std::string data = type == SOCK_STREAM ? message + '\0' : message;
  ssize_t n;
  do { n = ::send(s.fd(), data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT); } while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  return n == static_cast<ssize_t>(data.size()) ? 0 : EMSGSIZE;
}

}  // namespace

bool sendToSyslog(Severity severity, std::string_view line) {
  const std::string message = frame(severity, line);
  int err = sendOn(SOCK_DGRAM, message);
  // Some daemons listen on a stream socket instead.
  if (err == EPROTOTYPE) err = sendOn(SOCK_STREAM, message);
  return err == 0;
}

}  // namespace verdanel::audit
