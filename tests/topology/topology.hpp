// A replicated test topology on loopback, built for one test program: a
// primary, a streaming standby made from it with pg_basebackup, and
// PgBouncer in front of the primary. Every server listens on 127.0.0.1 at a
// free port chosen when it starts, runs as the postgres user when the tests
// run as root, and is stopped by its process id when the topology goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>

namespace verdanel::topology {

// A server process of the topology, started by it and stopped by pid.
class ServerProcess {
 public:
  ServerProcess() = default;
  ~ServerProcess() { stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  // Sends stopSignal and waits (killing it after a while); true when it
  // ended by itself.
  bool stop();
  // SIGSTOP and SIGCONT: a server that accepts connections into the kernel's
  // backlog and answers nothing.
  void pause();
  void resume();

 private:
  friend class Topology;
  pid_t pid_ = -1;
  int stopSignal_ = 0;
  bool paused_ = false;
};

class Topology {
 public:
  // Starts everything; error() says why when that failed. missing() is true
  // when PostgreSQL's server binaries are not installed: then the tests skip
  // outside CI.
  Topology();
  ~Topology();
  Topology(const Topology&) = delete;
  Topology& operator=(const Topology&) = delete;

  const std::string& error() const { return error_; }
  bool missing() const { return missing_; }

  int primaryPort() const { return primaryPort_; }
  int standbyPort() const { return standbyPort_; }
  int bouncerPort() const { return bouncerPort_; }

  // A connection string for a database on one of the servers.
  static std::string dsnAt(int port, const std::string& dbname, const std::string& extra = "");
  // A fresh database with the development schema, made on the primary (and
  // so, a moment later, on the standby).
  std::string createDatabase(const std::string& name);
  // Waits until the standby has replayed everything the primary has written
  // so far; false when it did not within the time.
  bool standbyCaughtUp(double seconds);

  ServerProcess& primary() { return primary_; }
  ServerProcess& standby() { return standby_; }
  // Stops the primary and promotes the standby; error text or "".
  std::string failOver();
  // An immediate shutdown of the primary (the postmaster gets SIGQUIT and
  // ends every session at once, without a checkpoint); error text or "".
  std::string stopPrimaryImmediately();
  // Starts the stopped primary again on its port, after its crash recovery;
  // error text or "".
  std::string restartPrimary();
  // Restarts the primary with the standby as its synchronous standby (in
  // place of the one that never connects); waits until it is; error text
  // or "".
  std::string makeStandbySynchronous();
  // Until the primary accepts sessions again (after the crash of one of its
  // backends it restarts by itself); false when it did not in time.
  bool primaryAnswers(double seconds);

  // TLS on the primary for the database tls_db, which it then accepts only
  // over TLS with a client certificate (hostssl ... cert): a CA, a server
  // certificate for localhost and 127.0.0.1, client certificates for
  // postgres and for mallory, made with openssl in tlsDir(); the client keys
  // belong to the test's own user (0600), one copy readable by all
  // (client-loose.key), one encrypted with kTlsKeyPassphrase
  // (client-enc.key); other-ca.crt is a CA that signed nothing of it.
  // Error text or "".
  std::string enableTls();
  std::string tlsDir() const { return dir_ + "/tls"; }
  static constexpr const char* kTlsKeyPassphrase = "Garten-Schluessel-7";

  // Keeps the folder with the data and logs when the topology goes (after
  // a failed test), and says where it is.
  void keep() { keep_ = true; }

  // The end of a server's log, for failure messages.
  std::string logTail(const std::string& name) const;

 private:
  bool start();
  // Starts a server on a free port, or on `port` when keepPort is set.
  bool startPostgres(ServerProcess& server, const std::string& name, const std::string& dataDir, int& port,
                     const std::string& settings, bool keepPort = false);
  bool startBouncer();
  // Until the server answers the probe (true), it ends, or the time is up.
  static bool answers(ServerProcess& server, const std::string& probe, std::chrono::steady_clock::duration timeout);

  std::string dir_;
  std::string bindir_;
  std::string bouncer_;
  ServerProcess primary_;
  ServerProcess standby_;
  ServerProcess pgbouncer_;
  int primaryPort_ = 0;
  int standbyPort_ = 0;
  int bouncerPort_ = 0;
  std::string error_;
  bool missing_ = false;
  bool keep_ = false;
};

// The one topology of this test program, started on first use and stopped
// at exit.
Topology& shared();

}  // namespace verdanel::topology
