/*
 * Carries one audit line to a local syslog socket. Opening tries a datagram socket first and falls
 * back to a stream socket, and the type that connected is kept because it decides how a record
 * ends. Sending frames the line, then retries without blocking until a deadline. The connection
 * object owns its descriptor, with -1 meaning it holds none, and failures come back as errors
 * naming the socket path.
 */
#include "audit/syslog.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

namespace verdanel::audit {

namespace {

// The facility sits above the three severity bits, so 80 | 5 gives "<85>" for a notice and 80 | 4
// gives "<84>" for a warning.
constexpr int kAuthpriv = 10 << 3;

// The daemon's framing: "<PRI>Mmm dd hh:mm:ss ident[pid]: line" in local
// time, as the C library's syslog() writes it.
std::string frame(Severity severity, std::string_view line) {
  // Stays empty if the local time cannot be worked out; the record is then framed without a time.
  char stamp[32] = "";
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) != nullptr) std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
  std::string out = "<" + std::to_string(kAuthpriv | static_cast<int>(severity)) + ">" + stamp + " " + kSyslogIdent +
                    "[" + std::to_string(::getpid()) + "]: ";
  out.append(line);
  return out;
}

// A connected socket of the type, or -1 with errno set.
int connectAs(int type, const std::string& path) {
  sockaddr_un addr{};
  // A path that fills sun_path exactly is refused too, as the zeroed address must keep a byte for
  // the closing NUL.
  if (path.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  // A stream socket still connecting is not worth waiting for.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // close() may overwrite errno, and open() reads it to choose the stream fallback and to word
    // its error.
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

std::string systemError(std::string_view what, const std::string& path, int err) {
  return std::string(what) + " " + path + ": " + std::strerror(err);
}

}  // namespace

Result<Policy> parsePolicy(std::string_view text) {
  if (text.empty() || text == "best-effort") return Policy::kBestEffort;
  if (text == "required") return Policy::kRequired;
  return Error::make("VERDANEL_AUDIT must be required or best-effort");
}

Result<SyslogConnection> SyslogConnection::open(const std::string& path) {
  int fd = connectAs(SOCK_DGRAM, path);
  int type = SOCK_DGRAM;
  // Some daemons listen on a stream socket instead.
  if (fd < 0 && errno == EPROTOTYPE) {
    fd = connectAs(SOCK_STREAM, path);
    type = SOCK_STREAM;
  }
  if (fd < 0) return Error::make(systemError("connect to", path, errno));
  return SyslogConnection(fd, type, path);
}

SyslogConnection::SyslogConnection(SyslogConnection&& other) noexcept
    : fd_(other.fd_), type_(other.type_), path_(std::move(other.path_)) {
  // Leaves one owner, so the moved-from destructor does not close the descriptor now in use here.
  other.fd_ = -1;
}

SyslogConnection& SyslogConnection::operator=(SyslogConnection&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    type_ = other.type_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

SyslogConnection::~SyslogConnection() {
  if (fd_ >= 0) ::close(fd_);
}

Error SyslogConnection::send(Severity severity, std::string_view line, std::chrono::milliseconds patience) {
  std::string data = frame(severity, line);
  // A stream socket carries records ended by a NUL byte.
  if (type_ == SOCK_STREAM) data += '\0';
  const auto until = std::chrono::steady_clock::now() + patience;
  for (;;) {
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(data.size())) return {};
    if (n >= 0) return Error::make(systemError("send to", path_, EMSGSIZE));
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) return Error::make(systemError("send to", path_, err));
    // Rounded up, so 0.4 ms left polls for 1 ms instead of spinning with a zero timeout. With zero
    // patience the first full queue ends the call.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Error::make(systemError("send to", path_, err));
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      return Error::make(systemError("wait for", path_, errno));
    }
  }
}

}  // namespace verdanel::audit
