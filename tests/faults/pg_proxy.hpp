// A man in the middle between the tool and the test server. It records the
// text of every statement the tool sends (simple Query and Parse messages,
// in the order they arrive) and can cut the connection instead of passing
// one chosen statement on. Everything else is forwarded byte for byte, so
// the server still does all the work and gives every answer. Parameters
// travel in Bind messages, which are not part of the recorded texts: a value
// that shows up in a recorded text was written into the SQL itself.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace verdanel::faults {

class PgProxy {
 public:
  PgProxy() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 64) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      error_ = std::string("proxy listen: ") + std::strerror(errno);
      return;
    }
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~PgProxy() {
    stopping_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> conns;
    {
      std::lock_guard<std::mutex> g(mu_);
      conns.swap(conns_);
    }
    for (auto& t : conns) t.join();
    if (listen_ >= 0) ::close(listen_);
  }

  PgProxy(const PgProxy&) = delete;
  PgProxy& operator=(const PgProxy&) = delete;

  const std::string& error() const { return error_; }
  int port() const { return port_; }

  // A connection string for the tool that goes through the proxy. TLS is
  // off so that the messages can be read.
  std::string dsn(const std::string& dbname, const std::string& extra = "") const {
    std::string s =
        "host=127.0.0.1 port=" + std::to_string(port_) + " dbname=" + dbname + " sslmode=disable gssencmode=disable";
    if (const char* user = std::getenv("VERDANEL_TEST_PGUSER"); user != nullptr && *user != '\0')
      s += std::string(" user=") + user;
    if (!extra.empty()) s += " " + extra;
    return s;
  }

  // The statements recorded since the last clear, over all connections.
  std::vector<std::string> statements() const {
    std::lock_guard<std::mutex> g(mu_);
    return statements_;
  }

  // Forgets the recorded statements and any planned cut.
  void clear() {
    std::lock_guard<std::mutex> g(mu_);
    statements_.clear();
    cutAt_ = -1;
  }

  // After this many more bytes from the server (over all connections), the
  // proxy stops passing the server's answers on and keeps every connection
  // open: a server or network that goes silent in the middle of a stream.
  void freezeAfter(long bytes) { freezeAfter_ = bytes; }

  // Instead of forwarding the statement with this index (counted like
  // statements()), closes the connection on both sides.
  void cutAt(int index) {
    std::lock_guard<std::mutex> g(mu_);
    cutAt_ = index;
  }

 private:
  static uint32_t be32(const std::string& b, std::size_t at) {
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
  }

  static bool writeAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
      ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }

  // The test server named by VERDANEL_TEST_PGHOST and VERDANEL_TEST_PGPORT:
  // a socket folder or a host name.
  static int connectUpstream() {
    const char* hostEnv = std::getenv("VERDANEL_TEST_PGHOST");
    const char* portEnv = std::getenv("VERDANEL_TEST_PGPORT");
    std::string host = hostEnv ? hostEnv : "";
    std::string port = portEnv && *portEnv ? portEnv : "5432";
    if (!host.empty() && host[0] == '/') {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::string path = host + "/.s.PGSQL." + port;
      std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
      if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
      if (fd >= 0) ::close(fd);
      return -1;
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0) return -1;
    int fd = -1;
    for (addrinfo* ai = res; ai != nullptr && fd < 0; ai = ai->ai_next) {
      fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
      if (fd >= 0 && ::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
        ::close(fd);
        fd = -1;
      }
    }
    ::freeaddrinfo(res);
    return fd;
  }

  void acceptLoop() {
    while (!stopping_) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::lock_guard<std::mutex> g(mu_);
      conns_.emplace_back([this, client] { serve(client); });
    }
  }

  // Takes the complete messages off the front of what the client sent and
  // forwards them; false when the connection is to be cut.
  bool pass(std::string& pending, bool& started, int server) {
    for (;;) {
      std::size_t total;
      if (!started) {
        // Startup, SSL, GSS and cancel requests: a length, no type byte.
        if (pending.size() < 8) return true;
        total = be32(pending, 0);
        if (total < 8 || pending.size() < total) return total >= 8;
        uint32_t code = be32(pending, 4);
        if (code != 80877103 && code != 80877104) started = true;  // not an SSL or GSS request
      } else {
        if (pending.size() < 5) return true;
        total = 1 + std::size_t(be32(pending, 1));
        if (total < 5 || pending.size() < total) return total >= 5;
        char type = pending[0];
        if (type == 'Q' || type == 'P') {
          std::size_t at = 5;
          if (type == 'P') at = pending.find('\0', at) + 1;  // the statement's name
          std::size_t end = pending.find('\0', at);
          std::string text = pending.substr(at, end == std::string::npos || end > total ? total - at : end - at);
          std::lock_guard<std::mutex> g(mu_);
          if (cutAt_ == static_cast<int>(statements_.size())) {
            cutAt_ = -1;
            statements_.push_back(std::move(text));
            return false;
          }
          statements_.push_back(std::move(text));
        }
      }
      if (!writeAll(server, pending.data(), total)) return false;
      pending.erase(0, total);
    }
  }

  void serve(int client) {
    int server = connectUpstream();
    if (server < 0) {
      ::close(client);
      return;
    }
    std::string pending;
    bool started = false;
    std::vector<char> buf(1 << 16);
    while (!stopping_) {
      const bool frozen = freezeAfter_ == 0;
      pollfd fds[2] = {{client, POLLIN, 0}, {server, static_cast<short>(frozen ? 0 : POLLIN), 0}};
      int rc = ::poll(fds, 2, 100);
      if (rc < 0 && errno != EINTR) break;
      if (rc <= 0) continue;
      if (!frozen && fds[1].revents != 0) {
        long room = freezeAfter_ < 0 ? static_cast<long>(buf.size())
                                     : std::min<long>(freezeAfter_, static_cast<long>(buf.size()));
        ssize_t n = ::recv(server, buf.data(), static_cast<std::size_t>(room), 0);
        if (n <= 0 || !writeAll(client, buf.data(), static_cast<std::size_t>(n))) break;
        if (freezeAfter_ > 0) freezeAfter_ -= std::min<long>(freezeAfter_, static_cast<long>(n));
      }
      if (fds[0].revents != 0) {
        ssize_t n = ::recv(client, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        pending.append(buf.data(), static_cast<std::size_t>(n));
        if (!pass(pending, started, server)) break;
      }
    }
    ::close(client);
    ::close(server);
  }

  int listen_ = -1;
  int port_ = 0;
  std::string error_;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<std::thread> conns_;
  std::vector<std::string> statements_;
  int cutAt_ = -1;
  std::atomic<long> freezeAfter_{-1};
};

}  // namespace verdanel::faults
