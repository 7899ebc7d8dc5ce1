// Connecting to one of several servers: the servers a connection string
// names, connect_timeout for each of them, and what is said when none is
// usable or the command's deadline passes first.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pg/host_list.hpp"
#include "pg/pool.hpp"
#include "support/test_db.hpp"

namespace verdanel::pg {
namespace {

using testing::TestDatabase;
using Clock = std::chrono::steady_clock;

// A loopback port that accepts connections into its backlog and never
// answers (a hung server), or with listening false, a port that refuses.
class LoopbackPort {
 public:
  // Binds to port 0, so the kernel picks a free port and parallel runs do not collide. With
  // listening false the socket stays bound without listen(): connections are refused, while the
  // port remains reserved for this object.
  explicit LoopbackPort(bool listening) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The order matters: getsockname comes last and overwrites the port 0 in the address with the
    // one chosen by bind. A failure is recorded without leaving the constructor, where ASSERT
    // cannot be used.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        (listening && ::listen(fd_, 16) != 0) || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "loopback port: " << std::strerror(errno);
    }
    port_ = ntohs(a.sin_port);
  }
  ~LoopbackPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;
  std::string port() const { return std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// An unset variable gives an empty string; building a std::string from a null pointer would be
// undefined.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Converts to whole milliseconds so that fractions work: 0.5 becomes 500.
Context within(double seconds) {
  return Context::background().withTimeout(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
}

// The 0 in the table stands for no limit, whether the result is empty or zero. Negative and
// malformed texts end there, 1 is raised to 2, and blanks around a number are ignored.
TEST(PgConnect, ConnectTimeoutIsReadAsLibpqReadsIt) {
  const std::vector<std::pair<std::string, int>> cases{
      {"", 0}, {"0", 0}, {"-3", 0}, {"abc", 0}, {"5x", 0}, {"1", 2}, {"2", 2}, {" 7 ", 7}, {"30", 30},
  };
  for (const auto& [text, seconds] : cases) {
    auto got = connectTimeoutFrom(text);
    EXPECT_EQ(got ? static_cast<int>(got->count()) : 0, seconds) << '"' << text << '"';
  }
}

// An empty attempts text means that the string is not split and goes to libpq whole. Otherwise
// hosts, addresses and ports are paired by position, and a single port serves all the hosts.
TEST(PgConnect, PlanHasOneAttemptPerServerAddress) {
  struct Case {
    std::string conninfo;
    std::string attempts;  // host/hostaddr/port of each, joined by " | "
  };
  const std::vector<Case> cases{
      // One server without a limit: libpq connects by itself.
      {"host=db.internal port=5432", ""},
      {"host=127.0.0.1,127.0.0.2 port=5432,5433", "127.0.0.1//5432 | 127.0.0.2//5433"},
      {"host=a.example,b.example hostaddr=10.0.0.1,10.0.0.2 port=6432",
       "a.example/10.0.0.1/6432 | b.example/10.0.0.2/6432"},
      {"hostaddr=10.0.0.1,10.0.0.2", "/10.0.0.1/ | /10.0.0.2/"},
      {"postgresql://127.0.0.1:5432,127.0.0.2:5433/app?target_session_attrs=read-write",
       "127.0.0.1//5432 | 127.0.0.2//5433"},
      // A name becomes one attempt per address once every attempt has a limit.
      {"host=/run/postgresql,127.0.0.1 connect_timeout=3", "/run/postgresql// | 127.0.0.1/127.0.0.1/"},
      // Lists libpq refuses or that an override cannot express stay whole.
      {"host=a,b,c port=1,2", ""},
      {"host=a,,b", ""},
      {"host='unterminated", ""},
  };
  for (const Case& c : cases) {
    std::string got;
    for (const HostAttempt& a : planConnect(c.conninfo).attempts) {
      got += (got.empty() ? "" : " | ") + a.host + "/" + a.hostaddr + "/" + a.port;
    }
    EXPECT_EQ(got, c.attempts) << c.conninfo;
  }
  EXPECT_EQ(planConnect("host=a,b connect_timeout=1").perAttempt, std::chrono::seconds(2));
  // A lone limit still applies although no host is named.
  EXPECT_EQ(planConnect("connect_timeout=3").perAttempt, std::chrono::seconds(3));
  // One attempt over several servers must not end after the first's limit.
  EXPECT_EQ(planConnect("host=a,b,c port=1,2 connect_timeout=3").perAttempt, std::nullopt);
  // A libpq service can name several servers itself, so here too no limit is set for the single
  // attempt.
  EXPECT_EQ(planConnect("service=replicas connect_timeout=3").perAttempt, std::nullopt);
  EXPECT_TRUE(planConnect("host=a,b target_session_attrs=prefer-standby").preferStandby);
}

TEST(PgConnect, HungFirstHostIsLeftAfterConnectTimeout) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  LoopbackPort hung(true);
  // Host and port lists pair up by position, so the hung port comes first and the real test server
  // second.
  const std::string dsn = "host=127.0.0.1," + env("VERDANEL_TEST_PGHOST") + " port=" + hung.port() + "," +
                          env("VERDANEL_TEST_PGPORT") + " user=" + env("VERDANEL_TEST_PGUSER") +
                          " dbname=" + db.name() + " connect_timeout=2 sslmode=disable";
  Pool pool(dsn);
  auto start = Clock::now();
  Error err = pool.ping(within(5));
  double took = since(start);
  EXPECT_FALSE(err) << err.message();
  // The lower bound shows that the hung server was really tried, the upper one that its 2 seconds
  // were spent once and the second server answered promptly, well inside the 5-second deadline.
  EXPECT_GE(took, 1.9);
  EXPECT_LE(took, 3.0);
}

// Both servers share one address, so only the ports tell the two messages apart. The hung one
// costs 2 seconds and the refusal almost nothing, hence the limit of 3.
TEST(PgConnect, EveryFailedServerIsNamedOnOneLine) {
  LoopbackPort hung(true);
  LoopbackPort refusing(false);
  Pool pool("host=127.0.0.1,127.0.0.1 port=" + hung.port() + "," + refusing.port() +
            " dbname=verdanel user=verdanel connect_timeout=2 sslmode=disable");
  auto start = Clock::now();
  Error err = pool.ping(within(5));
  EXPECT_LE(since(start), 3.0);
  // The failures appear in the order tried, joined by "; ", and libpq's hint after "Connection
  // refused" follows on the same line.
  EXPECT_EQ(err.message(), "connection to server at \"127.0.0.1\", port " + hung.port() +
                               " failed: timeout expired; connection to server at \"127.0.0.1\", port " +
                               refusing.port() +
                               " failed: Connection refused Is the server running on that host and accepting "
                               "TCP/IP connections?");
}

// Here the deadline of 1 second is shorter than the connect_timeout of 10, so the search ends
// while the first server is still being waited for. The message names that server and not the
// second.
TEST(PgConnect, CommandDeadlineEndsTheSearchAndNamesTheServer) {
  LoopbackPort hung(true);
  LoopbackPort second(true);
  Pool pool("host=127.0.0.1,127.0.0.1 port=" + hung.port() + "," + second.port() +
            " dbname=verdanel user=verdanel connect_timeout=10 sslmode=disable");
  auto start = Clock::now();
  Error err = pool.ping(within(1));
  EXPECT_LE(since(start), 1.5);
  EXPECT_TRUE(err.is(kErrDeadlineExceeded));
  EXPECT_EQ(err.message(), "connect to database at 127.0.0.1:" + hung.port() + ": context deadline exceeded");
}

// The label given to doing() becomes the prefix of the error. The statement would sleep for 30
// seconds, so the deadline of half a second passes while it runs.
TEST(PgConnect, StatementDeadlineSaysWhatWasBeingDone) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  Pool pool(db.dsn());
  Error err = pool.exec(within(0.5).doing("look up user"), "SELECT pg_sleep(30)");
  EXPECT_TRUE(err.is(kErrDeadlineExceeded));
  EXPECT_EQ(err.message(), "look up user: context deadline exceeded");
}

}  // namespace
}  // namespace verdanel::pg
