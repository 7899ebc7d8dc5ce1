/*
 * Starts a private PostgreSQL primary, a streaming standby and a PgBouncer in front of the
 * primary, all on loopback ports and in one temporary directory, and changes them on request:
 * failover, crash, restart, synchronous replication, TLS. spawn() forks each program, and
 * answers() waits until a server accepts connections or ends. Start-up runs in a fixed order,
 * since the standby is copied from the running primary and the template must exist before
 * createDatabase() can clone it. Start-up failures are left as text in error_. One shared instance
 * serves the whole test program.
 */
#include "topology/topology.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/eventually.hpp"

namespace verdanel::topology {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The postgres user when the tests run as root (servers refuse root); the
// current user otherwise.
struct ServerUser {
  bool drop = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Commits wait for a synchronous standby only in the databases that ask for
// it (synchronous_commit = on); the one named here never connects, so there
// they wait until the client gives up.
const char* const kPrimarySettings =
    "fsync=off full_page_writes=off wal_level=replica max_wal_senders=5 max_connections=150 "
    "synchronous_standby_names=verdanel_sync synchronous_commit=local";

Clock::duration secondsOf(double seconds) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

ServerUser serverUser() {
  ServerUser u;
  if (geteuid() != 0) return u;
  // drop stays false when there is no postgres user; for a test program running as root the
  // constructor turns that into an error before any server is started.
  if (const passwd* pw = getpwnam("postgres")) {
    u.drop = true;
    u.uid = pw->pw_uid;
    u.gid = pw->pw_gid;
  }
  return u;
}

// Starts argv[0] with its output appended to logPath, as the server user,
// from / (a checkout the postgres user cannot enter causes no warnings). It
// gets onParentDeath when the test program dies without stopping it (a
// ctest time-out, a crash), so that no server outlives the tests.
pid_t spawn(const std::vector<std::string>& args, const std::string& logPath, int onParentDeath = SIGKILL,
            bool asServerUser = true) {
  // The user lookup and the allocations come before fork(): another thread may hold a lock of the
  // heap or the user database at that moment, and the child would inherit it with nobody to
  // release it.
  const ServerUser user = asServerUser ? serverUser() : ServerUser{};
  // The child compares this with getppid() after setting its death signal: a parent that died
  // before that point would trigger no signal, so the child ends itself instead.
  const pid_t parent = getpid();
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid != 0) return pid;
  int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  int null = ::open("/dev/null", O_RDONLY);
  if (log < 0 || null < 0) _exit(126);
  dup2(null, 0);
  dup2(log, 1);
  dup2(log, 2);
  // Each server in a process group of its own: a signal to the test
  // program's group does not reach it.
  setpgid(0, 0);
  // Groups, then gid, then uid: once the uid is no longer root, the process may not change the
  // others.
  if (user.drop && (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0)) _exit(126);
  // After the change of user, which clears the setting.
  if (prctl(PR_SET_PDEATHSIG, onParentDeath) != 0 || getppid() != parent) _exit(126);
  if (chdir("/") != 0) _exit(126);
  execv(argv[0], argv.data());
  _exit(127);
}

// Runs a program to its end; its exit status, or -1.
int runToEnd(const std::vector<std::string>& args, const std::string& logPath, double seconds,
             bool asServerUser = true) {
  pid_t pid = spawn(args, logPath, SIGKILL, asServerUser);
  if (pid < 0) return -1;
  int status = 0;
  // The call that reaps the child also fills status. Past the time limit the child is killed and
  // reaped all the same, so no zombie remains.
  if (!testing::eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, secondsOf(seconds))) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A loopback port nobody listens on at the moment.
int freePort() {
  // The port in the address is left 0, which asks the kernel to pick a free one; getsockname()
  // tells which. The result is 0 when a step fails.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

std::string newestBindir() {
  std::string best;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    const std::string bin = entry.path().string() + "/bin";
    if (!fs::exists(bin + "/initdb") || !fs::exists(bin + "/postgres") || !fs::exists(bin + "/pg_basebackup")) continue;
    // Major versions compare as numbers ("9.6" < "15").
    auto major = [](const std::string& p) { return std::atof(fs::path(p).parent_path().filename().c_str()); };
    // For /usr/lib/postgresql/15/bin the parent's last part is 15, read as 15.0, which beats the
    // 9.6 of an older directory.
    if (best.empty() || major(bin) > major(best)) best = bin;
  }
  return best;
}

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::trunc);
  f << text;
  return static_cast<bool>(f);
}

// One statement on a short-lived session; the error text, or "".
std::string execOn(const std::string& conninfo, const std::string& sql) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  std::string err;
  if (PQstatus(c) != CONNECTION_OK) {
    err = PQerrorMessage(c);
  } else {
    PGresult* r = PQexec(c, sql.c_str());
    if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK) err = PQerrorMessage(c);
    PQclear(r);
  }
  PQfinish(c);
  return err;
}

// The first value of a one-row query, or "" (also on any error).
std::string valueOn(const std::string& conninfo, const std::string& sql) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  std::string v;
  if (PQstatus(c) == CONNECTION_OK) {
    PGresult* r = PQexec(c, sql.c_str());
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) v = PQgetvalue(r, 0, 0);
    PQclear(r);
  }
  PQfinish(c);
  return v;
}

}  // namespace

// Waits until the server accepts connections and watches for its exit at the same time, so one
// that cannot bind its port is noticed at once and not after the whole timeout. An ended server is
// reaped here and its pid_ set to -1. The start methods tell the two failures apart by this: ended
// means another try, running but silent means giving up.
bool Topology::answers(ServerProcess& server, const std::string& probe, Clock::duration timeout) {
  bool ended = false;
  const bool up = testing::eventually(
      [&] {
        int status = 0;
        ended = waitpid(server.pid_, &status, WNOHANG) == server.pid_;
        return ended || PQping(probe.c_str()) == PQPING_OK;
      },
      timeout, std::chrono::milliseconds(50));
  if (ended) server.pid_ = -1;
  return up && !ended;
}

// Sends the server its own stop signal, waits up to 20 seconds and then kills it. True means it
// ended by itself or was not running. In each case the process is reaped and not signalled again.
bool ServerProcess::stop() {
  if (pid_ <= 0) return true;
  // A process halted by SIGSTOP does not act on SIGINT or SIGTERM until it is continued, so the
  // wait below would run out.
  if (paused_) resume();
  kill(pid_, stopSignal_);
  int status = 0;
  const bool ended =
      testing::eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(20));
  if (!ended) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  return ended;
}

// The signal reaches this one process only: a paused PostgreSQL serves no new sessions, while
// backends already started are processes of their own and run on.
void ServerProcess::pause() {
  if (pid_ > 0 && kill(pid_, SIGSTOP) == 0) paused_ = true;
}

void ServerProcess::resume() {
  if (pid_ > 0 && kill(pid_, SIGCONT) == 0) paused_ = false;
}

// extra goes last because libpq lets the later of two equal keywords win: an extra of
// sslmode=require overrides the sslmode=disable set here.
std::string Topology::dsnAt(int port, const std::string& dbname, const std::string& extra) {
  std::string s = "host=127.0.0.1 port=" + std::to_string(port) + " dbname=" + dbname +
                  " user=postgres sslmode=disable gssencmode=disable";
  if (!extra.empty()) s += " " + extra;
  return s;
}

// Leaves the reason for a failure in error_ and returns early; missing_ is set only when the
// PostgreSQL binaries are absent. The directory is made after these checks, so an empty dir_ tells
// the destructor that there is nothing to remove.
Topology::Topology() {
  bindir_ = newestBindir();
  bouncer_ = "/usr/sbin/pgbouncer";
  if (bindir_.empty()) {
    missing_ = true;
    error_ = "PostgreSQL server binaries (initdb, postgres, pg_basebackup) not found under /usr/lib/postgresql";
    return;
  }
  // PgBouncer is the project's own test dependency: scripts/test installs
  // it, so its absence is a failure, not a reason to skip.
  if (!fs::exists(bouncer_)) {
    error_ = "PgBouncer not found at " + bouncer_ + " (Debian package pgbouncer; scripts/test installs it)";
    return;
  }
  if (geteuid() == 0 && !serverUser().drop) {
    error_ = "running as root, but there is no postgres user to run the servers as";
    return;
  }
  char tmpl[] = "/tmp/verdanel-topology-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    error_ = std::string("mkdtemp: ") + std::strerror(errno);
    return;
  }
  dir_ = tmpl;
  const ServerUser user = serverUser();
  // mkdtemp gives access to the owner alone, so servers running as another user must own the
  // directory to enter it.
  if (user.drop && chown(dir_.c_str(), user.uid, user.gid) != 0) {
    error_ = std::string("chown: ") + std::strerror(errno);
    return;
  }
  if (!start()) {
    if (error_.empty()) error_ = "the topology did not start";
    keep_ = true;
  }
}

// Stops in the reverse of the start order, so each server goes before the one it connects to, and
// removes the files only after the processes have ended.
Topology::~Topology() {
  pgbouncer_.stop();
  standby_.stop();
  primary_.stop();
  if (dir_.empty()) return;
  if (keep_) {
    std::fprintf(stderr, "topology: data and server logs kept in %s\n", dir_.c_str());
    return;
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

// Cuts a long log to its end: of 5000 bytes the last 3000 remain. A log that cannot be opened
// gives an empty text.
std::string Topology::logTail(const std::string& name) const {
  std::ifstream f(dir_ + "/" + name + ".log");
  std::stringstream ss;
  ss << f.rdbuf();
  std::string text = ss.str();
  return text.size() > 3000 ? text.substr(text.size() - 3000) : text;
}

// port is read or written depending on keepPort. With it, each try uses the value passed in,
// because the standby and PgBouncer have the primary's port in their settings; without it, each
// try picks a new port and leaves it there for the caller. A server still running but silent after
// 30 seconds is stopped and not tried again.
bool Topology::startPostgres(ServerProcess& server, const std::string& name, const std::string& dataDir, int& port,
                             const std::string& settings, bool keepPort) {
  // A port can be taken between choosing and binding it: a few tries.
  for (int tries = 0; tries < 3; ++tries) {
    if (!keepPort) port = freePort();
    std::vector<std::string> args{bindir_ + "/postgres",
                                  "-D",
                                  dataDir,
                                  "-c",
                                  "port=" + std::to_string(port),
                                  "-c",
                                  "listen_addresses=127.0.0.1",
                                  "-c",
                                  "unix_socket_directories="};
    // Splits at white space, so a value must not contain any: "fsync=off wal_level=replica"
    // becomes -c fsync=off -c wal_level=replica.
    std::istringstream extra(settings);
    for (std::string s; extra >> s;) {
      args.push_back("-c");
      args.push_back(s);
    }
    server.pid_ = spawn(args, dir_ + "/" + name + ".log", SIGINT);
    server.stopSignal_ = SIGINT;  // fast shutdown
    const std::string probe = dsnAt(port, "postgres", "connect_timeout=2");
    if (answers(server, probe, std::chrono::seconds(30))) return true;
    if (server.running()) {
      server.stop();
      break;
    }
  }
  error_ = name + " did not start:\n" + logTail(name);
  return false;
}

bool Topology::startBouncer() {
  const std::string ini = dir_ + "/pgbouncer.ini";
  const std::string users = dir_ + "/userlist.txt";
  // With auth_type = trust the password is not checked, but the user name must still be listed.
  if (!writeFile(users, "\"postgres\" \"\"\n")) {
    error_ = "cannot write " + users;
    return false;
  }
  for (int tries = 0; tries < 3; ++tries) {
    bouncerPort_ = freePort();
    // No entry names a database, so PgBouncer passes on the name the client asked for:
    // bouncer_session leads to a database of that name on the primary.
    const std::string server = "host=127.0.0.1 port=" + std::to_string(primaryPort_);
    // Transaction mode for every database but two, which are in the other
    // modes. Two server connections per database and user.
    std::string conf =
        "[databases]\n"
        "bouncer_session = " +
        server +
        " pool_mode=session\n"
        "bouncer_statement = " +
        server +
        " pool_mode=statement\n"
        "* = " +
        server +
        "\n"
        "[pgbouncer]\n"
        "listen_addr = 127.0.0.1\n"
        "listen_port = " +
        std::to_string(bouncerPort_) +
        "\n"
        "unix_socket_dir =\n"
        "auth_type = trust\n"
        "auth_file = " +
        users +
        "\n"
        "admin_users = postgres\n"
        "pool_mode = transaction\n"
        "default_pool_size = 2\n"
        "max_client_conn = 200\n";
    if (!writeFile(ini, conf)) {
      error_ = "cannot write " + ini;
      return false;
    }
    pgbouncer_.pid_ = spawn({bouncer_, ini}, dir_ + "/pgbouncer.log", SIGTERM);
    pgbouncer_.stopSignal_ = SIGTERM;  // immediate shutdown
    const std::string probe = dsnAt(bouncerPort_, "postgres", "connect_timeout=2");
    if (answers(pgbouncer_, probe, std::chrono::seconds(15))) return true;
    if (pgbouncer_.running()) {
      pgbouncer_.stop();
      break;
    }
  }
  error_ = "PgBouncer did not start:\n" + logTail("pgbouncer");
  return false;
}

// Each step relies on the ones before it, and the first to fail leaves its reason in error_. True
// means that replication is streaming, not merely that the servers run.
bool Topology::start() {
  const std::string primaryDir = dir_ + "/primary";
  const std::string standbyDir = dir_ + "/standby";
  if (runToEnd({bindir_ + "/initdb", "-D", primaryDir, "-A", "trust", "-U", "postgres", "-E", "UTF8",
                "--locale=C.UTF-8", "-N"},
               dir_ + "/initdb.log", 120) != 0) {
    error_ = "initdb failed:\n" + logTail("initdb");
    return false;
  }
  if (!startPostgres(primary_, "primary", primaryDir, primaryPort_, kPrimarySettings)) return false;
  if (runToEnd({bindir_ + "/pg_basebackup", "-h", "127.0.0.1", "-p", std::to_string(primaryPort_), "-U", "postgres",
                "-D", standbyDir, "-X", "stream", "-R", "-N"},
               dir_ + "/basebackup.log", 120) != 0) {
    error_ = "pg_basebackup failed:\n" + logTail("basebackup");
    return false;
  }
  // The standby streams under a name of its own, so it is never the
  // synchronous one.
  {
    // pg_basebackup -R has already written a primary_conninfo to this file; the line appended here
    // comes later and wins, which gives the standby its name.
    std::ofstream conf(standbyDir + "/postgresql.auto.conf", std::ios::app);
    conf << "primary_conninfo = 'host=127.0.0.1 port=" << primaryPort_
         << " user=postgres application_name=verdanel_standby'\n";
  }
  // It reconnects soon after the primary comes back from a crash.
  if (!startPostgres(standby_, "standby", standbyDir, standbyPort_,
                     "fsync=off hot_standby=on max_connections=150 wal_retrieve_retry_interval=100ms")) {
    return false;
  }
  if (!startBouncer()) return false;

  // The development schema as the template of every test database.
  std::ifstream schemaFile(std::string(VERDANEL_SOURCE_DIR) + "/db/schema.sql");
  std::stringstream schema;
  schema << schemaFile.rdbuf();
  if (std::string err = execOn(dsnAt(primaryPort_, "postgres"), "CREATE DATABASE verdanel_template"); !err.empty()) {
    error_ = "create template: " + err;
    return false;
  }
  // execOn() closes its session before it returns, which matters because CREATE DATABASE fails
  // while another session is connected to its template.
  if (std::string err = execOn(dsnAt(primaryPort_, "verdanel_template"), schema.str()); !err.empty()) {
    error_ = "load schema: " + err;
    return false;
  }
  // Streaming has begun once the standby shows up on the primary.
  if (testing::eventually(
          [&] {
            return valueOn(dsnAt(primaryPort_, "postgres"),
                           "SELECT state FROM pg_stat_replication WHERE application_name = 'verdanel_standby'") ==
                   "streaming";
          },
          std::chrono::seconds(30), std::chrono::milliseconds(50))) {
    return true;
  }
  error_ = "the standby never streamed:\n" + logTail("standby");
  return false;
}

// name goes into the SQL unquoted, so it must be a plain identifier, and capitals fold to lower
// case: Shop_A creates shop_a. The clone reaches the standby only by replication.
std::string Topology::createDatabase(const std::string& name) {
  if (std::string err =
          execOn(dsnAt(primaryPort_, "postgres"), "CREATE DATABASE " + name + " TEMPLATE verdanel_template");
      !err.empty()) {
    return err;
  }
  return "";
}

// Takes the primary's write position once and waits until the standby has replayed that far. Only
// work done before the call is covered; later writes do not move the goal.
bool Topology::standbyCaughtUp(double seconds) {
  const std::string lsn = valueOn(dsnAt(primaryPort_, "postgres"), "SELECT pg_current_wal_lsn()");
  if (lsn.empty()) return false;
  return testing::eventually(
      [&] {
        // The left side is a pg_lsn, so the literal is read as one and compared by position:
        // 0/9000000 is below 0/10000000, though above it as text.
        return valueOn(dsnAt(standbyPort_, "postgres"), "SELECT pg_last_wal_replay_lsn() >= '" + lsn + "'") == "t";
      },
      secondsOf(seconds));
}

// The primary is stopped first and stays down, so two servers never take writes side by side.
// PgBouncer is left as it was and still points to the old primary's port.
std::string Topology::failOver() {
  if (!primary_.stop()) return "the primary did not stop by itself";
  std::string v = valueOn(dsnAt(standbyPort_, "postgres"), "SELECT pg_promote(true, 30)");
  if (v != "t") return "pg_promote did not succeed:\n" + logTail("standby");
  return "";
}

// Ends the primary as a crash would: SIGQUIT is PostgreSQL's immediate shutdown, with no
// checkpoint, so the next start goes through recovery. Unlike stop(), it does not turn to SIGKILL
// when the time is up.
std::string Topology::stopPrimaryImmediately() {
  if (!primary_.running()) return "the primary is not running";
  kill(primary_.pid_, SIGQUIT);
  int status = 0;
  const bool ended = testing::eventually([&] { return waitpid(primary_.pid_, &status, WNOHANG) == primary_.pid_; },
                                         std::chrono::seconds(20), std::chrono::milliseconds(5));
  if (!ended) return "the primary did not end after SIGQUIT";
  primary_.pid_ = -1;
  return "";
}

std::string Topology::restartPrimary() {
  if (primary_.running()) return "the primary is running";
  if (!startPostgres(primary_, "primary", dir_ + "/primary", primaryPort_, kPrimarySettings, true)) return error_;
  return "";
}

// The restart ends all sessions on the primary. Afterwards a commit with synchronous_commit = on
// completes once the standby confirms it, where before it waited for a name that never connects.
std::string Topology::makeStandbySynchronous() {
  if (!primary_.stop()) return "the primary did not stop by itself";
  // The server's settings come on its command line, which ALTER SYSTEM
  // cannot override; the later of two settings wins.
  const std::string settings = std::string(kPrimarySettings) + " synchronous_standby_names=verdanel_standby";
  if (!startPostgres(primary_, "primary", dir_ + "/primary", primaryPort_, settings, true)) return error_;
  const bool sync = testing::eventually(
      [&] {
        return valueOn(dsnAt(primaryPort_, "postgres"),
                       "SELECT count(*) FROM pg_stat_replication WHERE application_name = 'verdanel_standby' "
                       "AND sync_state = 'sync'") == "1";
      },
      secondsOf(30));
  return sync ? "" : "the standby did not become synchronous:\n" + logTail("standby");
}

bool Topology::primaryAnswers(double seconds) {
  return answers(primary_, dsnAt(primaryPort_, "postgres", "connect_timeout=2"), secondsOf(seconds));
}

// Needs a running primary, since the settings are changed by SQL. They take effect by a reload, so
// open sessions go on, and connections made with dsnAt() keep working without TLS.
std::string Topology::enableTls() {
  const std::string tls = tlsDir();
  const std::string log = dir_ + "/openssl.log";
  std::error_code ec;
  fs::create_directories(tls, ec);
  if (ec) return "create " + tls + ": " + ec.message();
  // Made by the test's own user; the server's key is then given to the
  // server's user, which must own it.
  auto openssl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/openssl");
    return runToEnd(args, log, 30, false) == 0;
  };
  const std::vector<std::string> ecKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  // Nothing here is signed by other-ca, so a client that trusts only that authority must reject
  // the server's certificate.
  auto selfSigned = [&](const std::string& name) {
    std::vector<std::string> args{"req", "-x509", "-new"};
    args.insert(args.end(), ecKey.begin(), ecKey.end());
    args.insert(args.end(), {"-keyout", tls + "/" + name + ".key", "-out", tls + "/" + name + ".crt", "-days", "2",
                             "-subj", "/CN=verdanel test " + name});
    return openssl(args);
  };
  // Makes a key and a signing request, then has ca sign it. Extensions go through a file because
  // openssl x509 -req does not take them from the request by default.
  auto signedBy = [&](const std::string& name, const std::string& cn, const std::string& extensions) {
    std::vector<std::string> req{"req", "-new"};
    req.insert(req.end(), ecKey.begin(), ecKey.end());
    req.insert(req.end(),
               {"-keyout", tls + "/" + name + ".key", "-out", tls + "/" + name + ".csr", "-subj", "/CN=" + cn});
    std::vector<std::string> sign{"x509",
                                  "-req",
                                  "-in",
                                  tls + "/" + name + ".csr",
                                  "-CA",
                                  tls + "/ca.crt",
                                  "-CAkey",
                                  tls + "/ca.key",
                                  "-CAcreateserial",
                                  "-out",
                                  tls + "/" + name + ".crt",
                                  "-days",
                                  "2"};
    if (!extensions.empty()) {
      if (!writeFile(tls + "/" + name + ".ext", extensions + "\n")) return false;
      sign.insert(sign.end(), {"-extfile", tls + "/" + name + ".ext"});
    }
    return openssl(req) && openssl(sign);
  };
  // The names decide who gets in. verify-full needs the server's certificate to cover localhost,
  // and the cert method compares a client's common name with the database user, so client's
  // certificate fits the user postgres and mallory's does not.
  if (!selfSigned("ca") || !selfSigned("other-ca") ||
      !signedBy("server", "localhost", "subjectAltName=DNS:localhost,IP:127.0.0.1") ||
      !signedBy("client", "postgres", "") || !signedBy("mallory", "mallory", "") ||
      !openssl({"pkey", "-in", tls + "/client.key", "-out", tls + "/client-enc.key", "-aes256", "-passout",
                std::string("pass:") + kTlsKeyPassphrase})) {
    return "openssl failed:\n" + logTail("openssl");
  }
  // The same key in a file that ends up with mode 0644: libpq refuses a private key that others
  // can read.
  fs::copy_file(tls + "/client.key", tls + "/client-loose.key", fs::copy_options::overwrite_existing, ec);
  for (const char* key : {"client.key", "client-enc.key", "mallory.key", "server.key"}) {
    if (chmod((tls + "/" + key).c_str(), 0600) != 0) return std::string("chmod: ") + std::strerror(errno);
  }
  if (ec || chmod((tls + "/client-loose.key").c_str(), 0644) != 0) return "cannot make the loose key";
  const ServerUser user = serverUser();
  if (user.drop && chown((tls + "/server.key").c_str(), user.uid, user.gid) != 0) {
    return std::string("chown: ") + std::strerror(errno);
  }

  // The rules for tls_db come first; everything else stays as it was.
  const std::string hbaPath = dir_ + "/primary/pg_hba.conf";
  std::stringstream hba;
  hba << std::ifstream(hbaPath).rdbuf();
  // The server uses the first matching line of pg_hba.conf, so a general rule above these would
  // decide for tls_db.
  if (!writeFile(hbaPath,
                 "hostssl tls_db all 127.0.0.1/32 cert\nhostnossl tls_db all 127.0.0.1/32 reject\n" + hba.str())) {
    return "cannot write " + hbaPath;
  }
  const std::string admin = dsnAt(primaryPort_, "postgres");
  // Each statement gets its own session and transaction, because ALTER SYSTEM cannot run inside a
  // transaction block. The reload comes last, so the server picks up all four settings together.
  for (const std::string& sql :
       {std::string("ALTER SYSTEM SET ssl = on"), "ALTER SYSTEM SET ssl_cert_file = '" + tls + "/server.crt'",
        "ALTER SYSTEM SET ssl_key_file = '" + tls + "/server.key'",
        "ALTER SYSTEM SET ssl_ca_file = '" + tls + "/ca.crt'", std::string("SELECT pg_reload_conf()")}) {
    if (std::string err = execOn(admin, sql); !err.empty()) return sql + ": " + err;
  }
  if (std::string err = createDatabase("tls_db"); !err.empty()) return err;
  // The reload is done once a session over TLS is accepted.
  const std::string probe = "host=localhost hostaddr=127.0.0.1 port=" + std::to_string(primaryPort_) +
                            " dbname=tls_db user=postgres sslmode=verify-full sslrootcert=" + tls +
                            "/ca.crt sslcert=" + tls + "/client.crt sslkey=" + tls + "/client.key";
  // pg_reload_conf() only signals the server and returns, so early tries may fail. The query
  // checks that the probing session itself is encrypted.
  if (!testing::eventually(
          [&] { return valueOn(probe, "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()") == "t"; },
          std::chrono::seconds(10), std::chrono::milliseconds(50))) {
    return "the primary never accepted a session over TLS:\n" + logTail("primary");
  }
  return "";
}

// Built on the first call, even when several threads make it at once, and kept until the program
// exits. All callers see the same servers, so a failover done by one test holds for those that
// follow.
Topology& shared() {
  static Topology topology;
  return topology;
}

}  // namespace verdanel::topology
