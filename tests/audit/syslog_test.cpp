// The connection to the log daemon: a missing daemon, one that takes the
// line, and one that stops reading.
#include "audit/syslog.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

namespace verdanel::audit {
namespace {

// A datagram socket of the test standing in for the daemon.
class FakeDaemon {
 public:
  FakeDaemon() {
    // mkdtemp overwrites the X's in place, so this must be a writable array. A fresh directory for
    // each instance keeps tests that run side by side apart.
    char dir[] = "/tmp/verdanel-syslog-XXXXXX";
    EXPECT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/log";
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The copy is unbounded, but the path has 31 characters and fits sun_path with its terminator.
    std::strcpy(addr.sun_path, path_.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  }
  // The socket file has to go before the directory, because rmdir removes only an empty one.
  ~FakeDaemon() {
    ::close(fd_);
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }
  const std::string& path() const { return path_; }
  std::string dir() const { return dir_; }
  // The next datagram, or "" when none waits.
  std::string receive() {
    char buf[8192];
    // A datagram socket returns one whole message per call, so a result is one line as it was
    // sent.
    ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    return n < 0 ? "" : std::string(buf, static_cast<std::size_t>(n));
  }

 private:
  std::string dir_, path_;
  int fd_ = -1;
};

using std::chrono::milliseconds;

TEST(Syslog, PolicyIsBestEffortUnlessRequired) {
  EXPECT_EQ(parsePolicy("").value(), Policy::kBestEffort);
  EXPECT_EQ(parsePolicy("best-effort").value(), Policy::kBestEffort);
  EXPECT_EQ(parsePolicy("required").value(), Policy::kRequired);
  for (const char* bad : {"Required", "yes", "on"}) {
    auto p = parsePolicy(bad);
    ASSERT_FALSE(p.ok()) << bad;
    EXPECT_EQ(p.error().message(), "VERDANEL_AUDIT must be required or best-effort");
  }
}

TEST(Syslog, MissingDaemonIsNamedWithTheReason) {
  FakeDaemon d;
  // The directory exists but holds no such socket, which gives the "No such file" reason.
  auto conn = SyslogConnection::open(d.dir() + "/missing");
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().message(), "connect to " + d.dir() + "/missing: No such file or directory");
}

TEST(Syslog, LineArrivesInTheDaemonsFraming) {
  FakeDaemon d;
  auto conn = SyslogConnection::open(d.path());
  ASSERT_TRUE(conn.ok()) << conn.error().message();
  // An Error is true when it holds a failure, so a false value means the line was sent.
  ASSERT_FALSE(conn->send(Severity::kNotice, "user=ann result=ok", milliseconds(0)));
  // The priority is facility times eight plus severity: 10 * 8 + 5 = 85, where 5 is notice. The
  // day may be padded with a space, and regex_match covers the whole datagram, so a trailing line
  // break would fail.
  EXPECT_TRUE(std::regex_match(d.receive(), std::regex("<85>[A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d "
                                                       "verdanel\\[\\d+\\]: user=ann result=ok")));
}

TEST(Syslog, DaemonThatStopsReadingIsWaitedForThenReported) {
  FakeDaemon d;
  auto conn = SyslogConnection::open(d.path());
  ASSERT_TRUE(conn.ok()) << conn.error().message();
  // Fill its queue.
  Error full;
  // With a wait of zero, a full queue is reported at once. The loop's bound only keeps the test
  // from running forever if that never happens.
  for (int i = 0; i < 100000 && !full; ++i)
    full = conn->send(Severity::kNotice, std::string(512, 'x'), milliseconds(0));
  ASSERT_TRUE(full) << "the queue never filled";
  EXPECT_EQ(full.message(), "send to " + d.path() + ": Resource temporarily unavailable");
  auto start = std::chrono::steady_clock::now();
  Error late = conn->send(Severity::kNotice, "late", milliseconds(150));
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(late.message(), "send to " + d.path() + ": Resource temporarily unavailable");
  // The lower bound shows that the send really waited its 150 ms; the upper one leaves room for a
  // slow machine.
  EXPECT_GE(waited, milliseconds(150));
  EXPECT_LT(waited, milliseconds(2000));
  // Once the daemon reads again, a patient send goes through.
  for (int i = 0; i < 100; ++i) (void)d.receive();
  // The loop above took up to 100 datagrams off the queue, which makes room for this one.
  EXPECT_FALSE(conn->send(Severity::kNotice, "again", milliseconds(1000)));
}

}  // namespace
}  // namespace verdanel::audit
