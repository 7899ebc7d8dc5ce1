// A man in the middle between the tool and the test server. It records the
// text of every statement the tool sends (simple Query and Parse messages,
// in the order they arrive) and can cut the connection instead of passing
// one chosen statement on. Everything else is forwarded byte for byte, so
// the server still does all the work and gives every answer. Parameters
// travel in Bind messages, which are not part of the recorded texts: a value
// that shows up in a recorded text was written into the SQL itself.
//
// It also reads both directions as messages, for the tests that ask what
// travelled: the type of every message the tool sent (so that its batches,
// each ended by a Sync or a simple Query, can be told apart), the server's
// ReadyForQuery answers (one per batch), the CommandComplete answers that
// followed the server's first error, and any message of the tool, after
// that error had been passed on to it, that begins something new instead of
// the rollback (see Traffic). It can also make one statement fail on the
// server, cut the connection after a given answer or after a given message
// of the tool, or take a statement and everything after it without ever
// answering.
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

  // What travelled since the last clear, over all connections.
  struct Traffic {
    // The type byte of every message the tool sent after its startup, and
    // for each the index of its statement among statements() (-1 for a
    // message that carries none).
    std::string clientTypes;
    std::vector<int> clientStatement;
    // ReadyForQuery answers the server sent, and how many of them had been
    // passed on when the tool's first statement with the given text arrived
    // (see countReadyBefore).
    int readyCount = 0;
    int readyAtMark = -1;
    // Whether the server reported an error, the tags of the CommandComplete
    // answers after its first one, and the tool's messages that began
    // something new once that error had been passed on (described).
    bool serverError = false;
    std::vector<std::string> completesAfterError;
    std::vector<std::string> sentAfterError;
  };
  Traffic traffic() const {
    std::lock_guard<std::mutex> g(mu_);
    return traffic_;
  }

  // Forgets the recorded statements and traffic and any planned cut or
  // failure.
  void clear() {
    std::lock_guard<std::mutex> g(mu_);
    statements_.clear();
    traffic_ = Traffic{};
    cutAt_ = -1;
    failAt_ = -1;
    cutAfterReady_ = -1;
    cutAfterMessage_ = -1;
    swallowText_.clear();
    markText_.clear();
    errorPassedOn_ = false;
    inBatch_ = false;
    batchOpenAtError_ = false;
    rollbackOpen_ = false;
  }

  // Traffic::readyAtMark is taken when the first statement with this text
  // arrives.
  void countReadyBefore(const std::string& text) {
    std::lock_guard<std::mutex> g(mu_);
    markText_ = text;
  }

  // Replaces the text of the statement with this index (counted like
  // statements()) by one the server rejects: "injected_fault_<index>".
  void failAt(int index) {
    std::lock_guard<std::mutex> g(mu_);
    failAt_ = index;
  }

  // Closes the connection on both sides right after passing on the n-th
  // ReadyForQuery (counted from 1 since the last clear).
  void cutAfterReady(int n) {
    std::lock_guard<std::mutex> g(mu_);
    cutAfterReady_ = n;
  }

  // Closes the connection on both sides right after forwarding the tool's
  // message with this index (counted like Traffic::clientTypes).
  void cutAfterMessage(int index) {
    std::lock_guard<std::mutex> g(mu_);
    cutAfterMessage_ = index;
  }

  // After this many more bytes from the server (over all connections), the
  // proxy stops passing the server's answers on and keeps every connection
  // open: a server or network that goes silent in the middle of a stream.
  void freezeAfter(long bytes) { freezeAfter_ = bytes; }

  // From the first statement with this text on (it is recorded), passes
  // nothing more of that connection's messages on and keeps it open: a
  // server that takes them and never answers.
  void swallowFrom(const std::string& text) {
    std::lock_guard<std::mutex> g(mu_);
    swallowText_ = text;
  }

  // After this many more bytes from the server (over all connections), the
  // proxy closes the connection it passed them on: a stream that breaks
  // part-way.
  void cutAfterBytes(long bytes) { cutAfterBytes_ = bytes; }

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
  bool pass(std::string& pending, bool& started, bool& swallowing, int server) {
    for (;;) {
      std::size_t total;
      if (!started) {
        // Startup, SSL, GSS and cancel requests: a length, no type byte.
        if (pending.size() < 8) return true;
        total = be32(pending, 0);
        if (total < 8 || pending.size() < total) return total >= 8;
        uint32_t code = be32(pending, 4);
        if (code != 80877103 && code != 80877104) started = true;  // not an SSL or GSS request
        if (!writeAll(server, pending.data(), total)) return false;
        pending.erase(0, total);
        continue;
      }
      if (pending.size() < 5) return true;
      total = 1 + std::size_t(be32(pending, 1));
      if (total < 5 || pending.size() < total) return total >= 5;
      std::string message = pending.substr(0, total);
      pending.erase(0, total);
      bool cutAfter = false;
      {
        std::lock_guard<std::mutex> g(mu_);
        if (swallowing) continue;
        const char type = message[0];
        int statement = -1;
        std::string text;
        if (type == 'Q' || type == 'P') {
          std::size_t at = 5;
          if (type == 'P') at = message.find('\0', at) + 1;  // the statement's name
          std::size_t end = message.find('\0', at);
          if (end == std::string::npos) end = total;
          text = message.substr(at, end - at);
          statement = static_cast<int>(statements_.size());
          if (!swallowText_.empty() && text == swallowText_) {
            swallowing = true;
            statements_.push_back(std::move(text));
            continue;
          }
          if (cutAt_ == statement) {
            cutAt_ = -1;
            statements_.push_back(std::move(text));
            return false;
          }
          if (text == markText_ && traffic_.readyAtMark < 0) traffic_.readyAtMark = traffic_.readyCount;
          if (failAt_ == statement) {
            failAt_ = -1;
            message = replaceText(message, at, end, "injected_fault_" + std::to_string(statement));
          }
          statements_.push_back(text);
        }
        if (errorPassedOn_) noteAfterError(type, text);
        inBatch_ = type != 'S' && type != 'Q' && type != 'X';
        traffic_.clientTypes.push_back(type);
        traffic_.clientStatement.push_back(statement);
        if (cutAfterMessage_ == static_cast<int>(traffic_.clientTypes.size()) - 1) {
          cutAfterMessage_ = -1;
          cutAfter = true;
        }
      }
      if (!writeAll(server, message.data(), message.size())) return false;
      if (cutAfter) return false;
    }
  }

  // The message with the text between at and end replaced, its length
  // field set anew.
  static std::string replaceText(const std::string& message, std::size_t at, std::size_t end, const std::string& text) {
    std::string out = message.substr(0, at) + text + message.substr(end);
    const uint32_t len = static_cast<uint32_t>(out.size() - 1);
    for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(1 + i)] = static_cast<char>((len >> (24 - 8 * i)) & 0xff);
    return out;
  }

  // Once the server's error has reached the tool, the tool may finish the
  // batch it was sending, then roll back (as a simple query, or parsed,
  // bound and executed), sync and terminate; anything else is new work.
  void noteAfterError(char type, const std::string& text) {
    if (batchOpenAtError_) {
      if (type == 'S') batchOpenAtError_ = false;
      return;
    }
    if (type == 'S' || type == 'X' || type == 'H') {
      if (type == 'S') rollbackOpen_ = false;
      return;
    }
    if ((type == 'Q' || type == 'P') && text == "ROLLBACK") {
      rollbackOpen_ = type == 'P';
      return;
    }
    if (rollbackOpen_ && (type == 'B' || type == 'D' || type == 'E')) return;
    traffic_.sentAfterError.push_back(std::string(1, type) + (text.empty() ? "" : " " + text.substr(0, 60)));
  }

  // Reads the server's messages in a piece just received; returns how many
  // of its bytes to pass on (fewer than all when the connection is to be cut
  // after a message in it) and sets cut then.
  std::size_t readServer(std::string& parsed, const char* data, std::size_t n, bool& cut) {
    std::lock_guard<std::mutex> g(mu_);
    const std::size_t start = parsed.size();
    parsed.append(data, n);
    std::size_t at = 0;
    while (parsed.size() - at >= 5) {
      const std::size_t total = 1 + std::size_t(be32(parsed, at + 1));
      if (parsed.size() - at < total) break;
      const char type = parsed[at];
      if (type == 'E') {
        traffic_.serverError = true;
      } else if (type == 'C' && traffic_.serverError) {
        std::size_t end = parsed.find('\0', at + 5);
        traffic_.completesAfterError.push_back(parsed.substr(at + 5, end - at - 5));
      } else if (type == 'Z') {
        ++traffic_.readyCount;
        if (traffic_.readyCount == cutAfterReady_) {
          cutAfterReady_ = -1;
          cut = true;
          const std::size_t passOn = at + total > start ? at + total - start : 0;
          parsed.clear();
          return passOn;
        }
      }
      at += total;
    }
    parsed.erase(0, at);
    return n;
  }

  // Called once a piece of the server's answers has been passed on.
  void passedOn() {
    std::lock_guard<std::mutex> g(mu_);
    if (traffic_.serverError && !errorPassedOn_) {
      errorPassedOn_ = true;
      batchOpenAtError_ = inBatch_;
    }
  }

  void serve(int client) {
    int server = connectUpstream();
    if (server < 0) {
      ::close(client);
      return;
    }
    std::string pending;
    std::string parsed;
    bool started = false;
    bool swallowing = false;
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
        if (const long cut = cutAfterBytes_; cut > 0) room = std::min(room, cut);
        ssize_t n = ::recv(server, buf.data(), static_cast<std::size_t>(room), 0);
        if (n <= 0) break;
        bool cut = false;
        const std::size_t passOn = readServer(parsed, buf.data(), static_cast<std::size_t>(n), cut);
        if (!writeAll(client, buf.data(), passOn)) break;
        passedOn();
        if (cut) break;
        if (freezeAfter_ > 0) freezeAfter_ -= std::min<long>(freezeAfter_, static_cast<long>(n));
        if (cutAfterBytes_ >= 0) {
          cutAfterBytes_ -= std::min<long>(cutAfterBytes_, static_cast<long>(n));
          if (cutAfterBytes_ == 0) {
            cutAfterBytes_ = -1;
            break;
          }
        }
      }
      if (fds[0].revents != 0) {
        ssize_t n = ::recv(client, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        pending.append(buf.data(), static_cast<std::size_t>(n));
        if (!pass(pending, started, swallowing, server)) break;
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
  Traffic traffic_;
  int cutAt_ = -1;
  int failAt_ = -1;
  int cutAfterReady_ = -1;
  int cutAfterMessage_ = -1;
  std::string swallowText_;
  std::string markText_;
  // The tool's side once the server's first error was passed on to it.
  bool errorPassedOn_ = false;
  bool inBatch_ = false;
  bool batchOpenAtError_ = false;
  bool rollbackOpen_ = false;
  std::atomic<long> freezeAfter_{-1};
  std::atomic<long> cutAfterBytes_{-1};
};

}  // namespace verdanel::faults
