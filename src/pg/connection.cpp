#include "pg/connection.hpp"

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "core/text.hpp"
#include "pg/key_passphrase.hpp"
#include "pg/password_scrub.hpp"
#include "pg/querier.hpp"
#include "pg/server_error.hpp"

namespace verdanel::pg {

namespace {

using Clock = std::chrono::steady_clock;

// The earlier of a fixed time point and the context's deadline as it stands
// now (see Context::deadline); nothing when neither is set. (Compared as
// time points, so that no branch looks at an empty optional's storage,
// which the compiler may read ahead and Valgrind would report.)
std::optional<Clock::time_point> earlier(std::optional<Clock::time_point> cap, const Context* ctx) {
  constexpr Clock::time_point kNever = Clock::time_point::max();
  const Clock::time_point limit = cap.value_or(kNever);
  const Clock::time_point deadline = ctx != nullptr ? ctx->deadline().value_or(kNever) : kNever;
  const Clock::time_point first = std::min(limit, deadline);
  if (first == kNever) return std::nullopt;
  return first;
}

// Waits until fd is ready, or until the earlier of cap and the context's
// deadline passes (either may be absent). The deadline is read again when
// a wait for it ends, since one that runs after a moment still to come
// moves on. Returns false on timeout.
Result<bool> waitSocket(int fd, bool forWrite, const Context* ctx, std::optional<Clock::time_point> cap = {}) {
  for (;;) {
    const std::optional<Clock::time_point> until = earlier(cap, ctx);
    int timeoutMs = -1;
    if (until) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*until - Clock::now()).count();
      if (left <= 0) return false;
      timeoutMs = static_cast<int>(left > 1'000'000 ? 1'000'000 : left + 1);
    }
    pollfd p{fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    int rc = ::poll(&p, 1, timeoutMs);
    if (rc > 0) return true;
    if (rc == 0) continue;
    if (errno == EINTR) continue;
    return Error::make(std::string("poll: ") + std::strerror(errno));
  }
}

// The parameters in the form PQsendQueryParams takes. Text parameters carry
// no type so the server infers it from the statement; bytes go in binary as
// bytea and text arrays as text[].
struct Encoded {
  std::vector<std::string> storage;
  std::vector<Oid> types;
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
};

std::string arrayLiteral(const std::vector<std::string>& items) {
  std::string out = "{";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += '"';
    for (char c : items[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += '}';
  return out;
}

Encoded encode(const Params& params) {
  Encoded e;
  e.storage.resize(params.size());
  e.types.resize(params.size(), 0);
  e.values.resize(params.size(), nullptr);
  e.lengths.resize(params.size(), 0);
  e.formats.resize(params.size(), 0);
  for (std::size_t i = 0; i < params.size(); ++i) {
    const Param& p = params[i];
    bool isNull = false;
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, Null>) {
            isNull = true;
          } else if constexpr (std::is_same_v<T, int64_t>) {
            e.storage[i] = std::to_string(v);
          } else if constexpr (std::is_same_v<T, double>) {
            e.storage[i] = doubleText(v);
          } else if constexpr (std::is_same_v<T, std::string>) {
            e.storage[i] = v;
          } else if constexpr (std::is_same_v<T, bool>) {
            e.storage[i] = v ? "t" : "f";
          } else if constexpr (std::is_same_v<T, Bytes>) {
            e.storage[i] = v.data;
            e.types[i] = 17;  // bytea
            e.formats[i] = 1;
          } else if constexpr (std::is_same_v<T, Timestamp>) {
            e.storage[i] = v.postgresText();
          } else if constexpr (std::is_same_v<T, TextArray>) {
            e.storage[i] = arrayLiteral(v.items);
            e.types[i] = 1009;  // text[]
          }
        },
        p);
    if (!isNull) {
      e.values[i] = e.storage[i].data();
      e.lengths[i] = static_cast<int>(e.storage[i].size());
    }
  }
  return e;
}

// The server an attempt is on, as libpq names it in its own messages.
std::string serverName(PGconn* c) {
  const std::string host = PQhost(c) ? PQhost(c) : "";
  const std::string addr = PQhostaddr(c) ? PQhostaddr(c) : "";
  const std::string port = PQport(c) ? PQport(c) : "";
  if (!host.empty() && (host[0] == '/' || host[0] == '@')) {
    return "connection to server on socket \"" + host + "/.s.PGSQL." + port + "\"";
  }
  std::string out = "connection to server at \"" + host + "\"";
  if (!addr.empty() && addr != host) out += " (" + addr + ")";
  return out + ", port " + port;
}

// " at HOST:PORT" of the server being connected to, or "" before there is one.
std::string atHostPort(PGconn* c) {
  const char* host = PQhost(c);
  if (host == nullptr || *host == '\0') return "";
  const char* port = PQport(c);
  return std::string(" at ") + host + ":" + (port ? port : "");
}

}  // namespace

Error deadlineError(const Context& ctx) {
  if (ctx.doing() != nullptr) return Error::wrap(ctx.doing(), kErrDeadlineExceeded);
  return kErrDeadlineExceeded;
}

Result<std::unique_ptr<Connection>> Connection::open(const Context& ctx, const std::string& conninfo,
                                                     NoticeHook onNotice) {
  const ConnectPlan plan = planConnect(conninfo);
  if (plan.attempts.empty()) return attempt(ctx, conninfo, nullptr, nullptr, plan.perAttempt, std::move(onNotice));
  // The servers in turn, each within its own limit, as libpq's blocking
  // connect does; the command's deadline ends the whole search. When none
  // is usable, every server's reason is told.
  std::string reasons;
  bool noneReached = true;
  for (int round = 0; round < (plan.preferStandby ? 2 : 1); ++round) {
    const char* attrs = plan.preferStandby ? (round == 0 ? "standby" : "any") : nullptr;
    for (const HostAttempt& server : plan.attempts) {
      auto conn = attempt(ctx, conninfo, &server, attrs, plan.perAttempt, onNotice);
      if (conn.ok() || conn.error().is(kErrDeadlineExceeded)) return conn;
      if (!reasons.empty()) reasons += "; ";
      reasons += conn.error().message();
      noneReached = noneReached && conn.error().errorClass() == ErrorClass::kUnavailable;
    }
  }
  // Unreachable only when no server could be reached at all; one that
  // answered and refused (a password, a database name) tells of a setting.
  return noneReached ? Error::make(reasons).classed(ErrorClass::kUnavailable) : Error::make(reasons);
}

Result<std::unique_ptr<Connection>> Connection::attempt(const Context& ctx, const std::string& conninfo,
                                                        const HostAttempt* server, const char* sessionAttrs,
                                                        std::optional<std::chrono::seconds> limit,
                                                        NoticeHook onNotice) {
  // The session keeps the server's time zone: the demo data's dates are
  // computed in it. Client encoding is fixed after the caller's settings.
  std::vector<const char*> keys{"dbname", "fallback_application_name", "client_encoding"};
  std::vector<const char*> vals{conninfo.c_str(), "verdanel", "UTF8"};
  auto set = [&](const char* key, const std::string& value) {
    if (value.empty()) return;
    keys.push_back(key);
    vals.push_back(value.c_str());
  };
  if (server != nullptr) {
    set("host", server->host);
    set("hostaddr", server->hostaddr);
    set("port", server->port);
  }
  if (sessionAttrs != nullptr) {
    keys.push_back("target_session_attrs");
    vals.push_back(sessionAttrs);
  }
  keys.push_back(nullptr);
  vals.push_back(nullptr);
  installKeyPassphraseHook();
  PGconn* c = PQconnectStartParams(keys.data(), vals.data(), 1);
  if (c == nullptr) return Error::make("connect to database: out of memory");
  std::unique_ptr<Connection> conn(new Connection(c));
  conn->onNotice_ = std::move(onNotice);
  PQsetNoticeReceiver(c, &Connection::receiveNotice, conn.get());
  // A failure before the socket was connected (a name that does not
  // resolve, a refused or unroutable address) means the server could not be
  // reached; after it, the server answered, and its refusal is a setting's.
  bool connected = false;
  auto failed = [&] {
    // OpenSSL's own words for a key it could not open without a passphrase
    // do not say what to do.
    if (takeMissingKeyPassphrase(c)) {
      return Error::make(serverName(c) + " failed: the client key is encrypted; give sslpassword in the DSN");
    }
    Error err = Error::make(withoutPasswords(conn->clientError().message(), conninfo));
    return connected ? err : err.classed(ErrorClass::kUnavailable);
  };
  if (PQstatus(c) == CONNECTION_BAD) return failed();

  // libpq's connect_timeout holds only in its blocking connect; here each
  // attempt gets it, and the command's deadline bounds them all.
  std::optional<Clock::time_point> giveUp;
  if (limit) giveUp = Clock::now() + *limit;
  PostgresPollingStatusType st = PGRES_POLLING_WRITING;
  for (;;) {
    if (st == PGRES_POLLING_OK) break;
    if (st == PGRES_POLLING_FAILED) return failed();
    connected = connected || (PQstatus(c) != CONNECTION_STARTED && PQstatus(c) != CONNECTION_NEEDED);
    auto ready = waitSocket(PQsocket(c), st == PGRES_POLLING_WRITING, &ctx, giveUp);
    if (!ready.ok()) return ready.error();
    if (!*ready) {
      const auto deadline = ctx.deadline();
      if (giveUp && (!deadline || *giveUp < *deadline))
        return Error::make(serverName(c) + " failed: timeout expired").classed(ErrorClass::kUnavailable);
      return Error::wrap("connect to database" + atHostPort(c), kErrDeadlineExceeded);
    }
    st = PQconnectPoll(c);
  }
  (void)takeMissingKeyPassphrase(c);
  // Points in time are read in ISO form.
  const char* ds = PQparameterStatus(c, "DateStyle");
  if (ds == nullptr || std::strncmp(ds, "ISO", 3) != 0) {
    auto r = conn->script(ctx, "SET DateStyle = ISO");
    if (!r.ok()) return r.error();
  }
  return conn;
}

bool Connection::takeUnconfirmedCommit() {
  bool was = unconfirmedCommit_;
  unconfirmedCommit_ = false;
  return was;
}

Connection::~Connection() {
  if (conn_ != nullptr) PQfinish(conn_);
}

void Connection::receiveNotice(void* self, const PGresult* r) {
  auto* conn = static_cast<Connection*>(self);
  auto field = [&](int code) {
    const char* v = PQresultErrorField(r, code);
    return std::string(v ? v : "");
  };
  Notice n{field(PG_DIAG_SEVERITY_NONLOCALIZED), field(PG_DIAG_SQLSTATE), field(PG_DIAG_MESSAGE_PRIMARY)};
  // A committing session that stops waiting for its synchronous standby
  // warns in one of two ways: after a cancel (a plain warning), or when it
  // is being terminated (with the administrator-shutdown code); both carry
  // a detail saying that the transaction has already committed locally.
  // The outcome is reported instead of the notice. The same code without a
  // detail is an immediate shutdown or a termination that came before the
  // commit was done: it proves nothing, and is passed on.
  if (conn->mayCommit_ && n.severity == "WARNING" && !field(PG_DIAG_MESSAGE_DETAIL).empty() &&
      (n.sqlstate == "57P01" || (conn->cancelSent_ && n.sqlstate == "01000"))) {
    conn->unconfirmedCommit_ = true;
    return;
  }
  if (!conn->onNotice_) return;
  if (n.severity.empty()) n.severity = field(PG_DIAG_SEVERITY);
  // A notice libpq makes itself has only its whole text.
  if (n.message.empty()) n.message = PQresultErrorMessage(r);
  conn->onNotice_(n);
}

NoticeHook Connection::setNoticeHook(NoticeHook onNotice) {
  std::swap(onNotice, onNotice_);
  return onNotice;
}

bool Connection::healthy() const { return conn_ != nullptr && !broken_ && PQstatus(conn_) == CONNECTION_OK; }

std::string Connection::serverParameter(const char* name) const {
  const char* v = conn_ != nullptr ? PQparameterStatus(conn_, name) : nullptr;
  return v != nullptr ? v : "";
}

bool Connection::inTransaction() const { return conn_ != nullptr && PQtransactionStatus(conn_) != PQTRANS_IDLE; }

Error Connection::clientError(const char* what) const {
  std::string msg = conn_ ? foldMessage(PQerrorMessage(conn_)) : std::string();
  if (msg.empty()) msg = what ? what : "database connection failed";
  return Error::make(msg);
}

bool Connection::sendCancel() {
  // PQcancel opens a connection of its own; it runs on a thread of its own
  // so that a dead network cannot hold the command past the grace.
  cancelSent_ = true;
  PGcancel* cancel = PQgetCancel(conn_);
  if (cancel == nullptr) return false;
  auto done = std::make_shared<std::promise<bool>>();
  auto fut = done->get_future();
  std::thread([cancel, done] {
    char buf[256];
    bool ok = PQcancel(cancel, buf, sizeof buf) != 0;
    PQfreeCancel(cancel);
    done->set_value(ok);
  }).detach();
  return fut.wait_for(kCancelGrace) == std::future_status::ready && fut.get();
}

Error Connection::abandon(const Context& ctx) {
  // The request's end was never seen: the connection is dropped, and a
  // commit among it may or may not have happened.
  broken_ = true;
  outcomeUnknown_ = mayCommit_;
  PQfinish(conn_);
  conn_ = nullptr;
  return deadlineError(ctx);
}

Error Connection::lost(const Answer& answer) {
  broken_ = true;
  // The server refused the request: a commit in it did not happen.
  if (answer.refused) return answer.first;
  // Committed before the connection broke: a COMMIT that completed, or one
  // whose session was terminated while waiting for its standby (it said so
  // first, also when a pooler then reports the end of the session).
  if (!answer.first && (answer.committed || unconfirmedCommit_)) return {};
  // Otherwise its end was never seen: a session that ended (the server's
  // or a pooler's FATAL) says nothing about a commit under way.
  outcomeUnknown_ = mayCommit_;
  if (answer.first) return answer.first;
  // The server, or the pooler before it, went away in the middle of the
  // request.
  if (answer.ended) return answer.ended.classed(ErrorClass::kUnavailable);
  return (answer.loss ? answer.loss : clientError()).classed(ErrorClass::kUnavailable);
}

Error Connection::drive(const Context& ctx, const std::function<Error(ResultPtr)>& take) {
  // Send everything, then wait for the results. A request not yet sent
  // whole at the deadline is given up.
  Answer answer;
  for (;;) {
    int f = PQflush(conn_);
    if (f == 0) break;
    if (f < 0) return lost(answer);
    auto ready = waitSocket(PQsocket(conn_), true, &ctx);
    if (!ready.ok()) {
      broken_ = true;
      return ready.error();
    }
    if (!*ready) return abandon(ctx);
    if (!PQconsumeInput(conn_)) return lost(answer);
  }
  // Every result is read, also after an error, so the connection is idle
  // again afterwards; the first error is the request's. At the deadline the
  // server is asked to cancel the statement and its answer is awaited for a
  // moment: a request that still ended well (a commit that was only waiting
  // for its standby, or one that finished just then) is a success; one that
  // was cancelled fails with the deadline error.
  std::optional<Clock::time_point> cancelledUntil;
  for (;;) {
    while (PQisBusy(conn_)) {
      auto ready = cancelledUntil ? waitSocket(PQsocket(conn_), false, nullptr, cancelledUntil)
                                  : waitSocket(PQsocket(conn_), false, &ctx);
      if (!ready.ok()) {
        broken_ = true;
        return ready.error();
      }
      if (!*ready) {
        if (cancelledUntil || !sendCancel()) return abandon(ctx);
        cancelledUntil = Clock::now() + kDrainGrace;
        continue;
      }
      if (!PQconsumeInput(conn_)) return lost(answer);
    }
    PGresult* r = PQgetResult(conn_);
    if (r == nullptr) break;
    ResultPtr owned(r);
    ExecStatusType st = PQresultStatus(r);
    if (st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE || st == PGRES_NONFATAL_ERROR) {
      // An error without a server message is libpq's own, for a connection
      // that broke.
      if (PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) == nullptr) {
        if (!answer.loss) answer.loss = serverError(r, conn_);
        continue;
      }
      // Only an ERROR answers for the request itself; a FATAL or PANIC
      // ends the session, whether the server or a pooler in between sends
      // it, and what became of a commit then is not known. A pooler's
      // report has only the severity field that servers localize.
      const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
      if (severity == nullptr) severity = PQresultErrorField(r, PG_DIAG_SEVERITY);
      if (severity != nullptr && std::strcmp(severity, "ERROR") != 0) {
        if (!answer.ended) answer.ended = serverError(r, conn_);
        continue;
      }
      answer.refused = true;
      if (!answer.first) answer.first = serverError(r, conn_);
      continue;
    }
    if (st == PGRES_COMMAND_OK && std::strcmp(PQcmdStatus(r), "COMMIT") == 0) answer.committed = true;
    if (!answer.first) answer.first = take(std::move(owned));
  }
  // A connection that broke during the request left libpq's error; one
  // that broke after its end changes nothing of it.
  if (answer.ended || (answer.loss && PQstatus(conn_) != CONNECTION_OK)) return lost(answer);
  if (PQstatus(conn_) != CONNECTION_OK) broken_ = true;
  if (cancelledUntil) {
    // Never reused after a deadline.
    broken_ = true;
    const auto* se = answer.first.detail<ServerError>();
    if (se != nullptr && se->sqlstate == "57014") return deadlineError(ctx);
  }
  return answer.first ? answer.first : answer.loss;
}

Error Connection::send(const Context& ctx, std::string_view sql, const Params* params) {
  if (ctx.expired()) return deadlineError(ctx);
  if (!healthy()) return Error::make("database connection is closed");
  // A statement outside a transaction commits by itself.
  mayCommit_ = !inTransaction();
  cancelSent_ = false;
  unconfirmedCommit_ = false;
  outcomeUnknown_ = false;
  std::string text(sql);
  int ok;
  if (params != nullptr) {
    Encoded e = encode(*params);
    ok = PQsendQueryParams(conn_, text.c_str(), static_cast<int>(params->size()), e.types.data(), e.values.data(),
                           e.lengths.data(), e.formats.data(), 0);
  } else {
    ok = PQsendQuery(conn_, text.c_str());
  }
  if (!ok) {
    broken_ = PQstatus(conn_) != CONNECTION_OK;
    return clientError();
  }
  return {};
}

Result<Rows> Connection::collect(const Context& ctx) {
  ResultPtr last;
  if (auto err = drive(ctx, [&](ResultPtr r) {
        last = std::move(r);
        return Error();
      })) {
    return err;
  }
  return Rows(std::move(last));
}

Result<Rows> Connection::query(const Context& ctx, std::string_view sql, const Params& params) {
  if (auto err = send(ctx, sql, &params)) return err;
  return collect(ctx);
}

Result<Rows> Connection::script(const Context& ctx, std::string_view sql) {
  if (auto err = send(ctx, sql, nullptr)) return err;
  return collect(ctx);
}

Result<Rows> Connection::commit(const Context& ctx) {
  if (auto err = send(ctx, "COMMIT", nullptr)) return err;
  mayCommit_ = true;
  return collect(ctx);
}

Error Connection::queryEach(const Context& ctx, std::string_view sql, const Params& params,
                            const std::function<Error(const Row&)>& each) {
  if (auto err = send(ctx, sql, &params)) return err;
  // Rows arrive one result each, so the whole set is never held at once.
  // Right after a successful send this cannot fail.
  (void)PQsetSingleRowMode(conn_);
  return drive(ctx, [&](ResultPtr r) {
    if (PQresultStatus(r.get()) != PGRES_SINGLE_TUPLE) return Error();
    return each(Row(r.get(), 0));
  });
}

Error Connection::waitPaused(const Context& ctx, bool forWrite, Clock::time_point until) {
  auto ready = waitSocket(PQsocket(conn_), forWrite, &ctx, until);
  if (!ready.ok()) {
    broken_ = true;
    return ready.error();
  }
  if (!*ready) {
    // The server went silent: it is asked to stop, and the connection, never
    // reused after a deadline, is dropped.
    (void)sendCancel();
    return abandon(ctx);
  }
  return {};
}

Error Connection::flushPaused(const Context& ctx, Clock::duration pause) {
  for (;;) {
    int f = PQflush(conn_);
    if (f == 0) return {};
    if (f < 0) {
      broken_ = true;
      return clientError();
    }
    if (auto err = waitPaused(ctx, true, Clock::now() + pause)) return err;
    if (!PQconsumeInput(conn_)) {
      broken_ = true;
      return clientError();
    }
  }
}

Error Connection::readPaused(const Context& ctx, Clock::duration pause, Clock::time_point& lastAnswer) {
  if (auto err = waitPaused(ctx, false, lastAnswer + pause)) return err;
  if (!PQconsumeInput(conn_)) {
    broken_ = true;
    return clientError();
  }
  lastAnswer = Clock::now();
  return {};
}

Error Connection::finishPaused(const Context& ctx, Clock::duration pause, Clock::time_point& lastAnswer,
                               const std::function<Error(PGresult*)>& take) {
  // Every result is read, also after an error, so the connection is idle
  // again afterwards.
  Error firstError;
  for (;;) {
    while (PQisBusy(conn_)) {
      if (auto err = readPaused(ctx, pause, lastAnswer)) return err;
    }
    ResultPtr r(PQgetResult(conn_));
    if (!r) break;
    ExecStatusType st = PQresultStatus(r.get());
    if (st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE || st == PGRES_NONFATAL_ERROR) {
      if (!firstError) firstError = serverError(r.get(), conn_);
      continue;
    }
    if (!firstError) firstError = take(r.get());
  }
  if (PQstatus(conn_) != CONNECTION_OK) {
    broken_ = true;
    if (!firstError) return clientError();
  }
  return firstError;
}

Error Connection::queryEach(const Context& ctx, std::string_view sql, const Params& params, Clock::duration pause,
                            const std::function<Error(const Row&)>& each) {
  if (auto err = send(ctx, sql, &params)) return err;
  (void)PQsetSingleRowMode(conn_);
  if (auto err = flushPaused(ctx, pause)) return err;
  auto lastAnswer = Clock::now();
  return finishPaused(ctx, pause, lastAnswer, [&](PGresult* r) {
    if (PQresultStatus(r) != PGRES_SINGLE_TUPLE) return Error();
    return each(Row(r, 0));
  });
}

Error Connection::copyOut(const Context& ctx, std::string_view sql, Clock::duration pause,
                          const std::function<Error(std::string_view)>& each, std::string* lastTag) {
  if (auto err = send(ctx, sql, nullptr)) return err;
  auto lastAnswer = Clock::now();
  if (auto err = flushPaused(ctx, pause)) return err;
  // The server's answers up to the start of the copy: those of the commands
  // sent before it, then the copy's start or an error.
  ResultPtr start;
  for (;;) {
    while (PQisBusy(conn_)) {
      if (auto err = readPaused(ctx, pause, lastAnswer)) return err;
    }
    start.reset(PQgetResult(conn_));
    if (!start || PQresultStatus(start.get()) != PGRES_COMMAND_OK) break;
  }
  if (!start) {
    if (PQstatus(conn_) != CONNECTION_OK) {
      broken_ = true;
      return clientError();
    }
    return Error::make("statement is not COPY TO STDOUT");
  }
  if (PQresultStatus(start.get()) != PGRES_COPY_OUT) {
    // Not a copy after all (a failed statement): the rest is read as usual.
    Error first = serverError(start.get(), conn_);
    if (PQresultStatus(start.get()) != PGRES_FATAL_ERROR) first = Error::make("statement is not COPY TO STDOUT");
    Error rest = drive(ctx, [](ResultPtr) { return Error(); });
    if (rest.is(kErrDeadlineExceeded)) return rest;
    return first;
  }
  start.reset();
  for (;;) {
    char* buf = nullptr;
    int n = PQgetCopyData(conn_, &buf, 1);
    if (n > 0) {
      Error err = each(std::string_view(buf, static_cast<std::size_t>(n)));
      PQfreemem(buf);
      if (err) {
        // Reading past millions of rows would only delay the error; closing
        // the connection ends the copy on the server.
        broken_ = true;
        return err;
      }
      continue;
    }
    if (n == -1) break;
    if (n == -2) {
      broken_ = true;
      return clientError();
    }
    if (auto err = readPaused(ctx, pause, lastAnswer)) return err;
  }
  // The copy's outcome (its command tag, or the error that ended it), and
  // those of the commands after it.
  return finishPaused(ctx, pause, lastAnswer, [&](PGresult* r) {
    if (lastTag != nullptr) *lastTag = PQcmdStatus(r);
    return Error();
  });
}

Connection::PipeFailure Connection::pipeline(const Context& ctx, const std::vector<Piped>& statements,
                                             const std::function<Error(int, Rows&)>& take, int singleRow,
                                             std::optional<Clock::duration> pause) {
  if (statements.empty()) return {};
  if (ctx.expired()) return {0, deadlineError(ctx)};
  if (!healthy()) return {0, Error::make("database connection is closed")};
  // A COMMIT among the statements commits once it is reached; so does
  // everything sent outside a transaction that does not begin one.
  const bool commits =
      std::any_of(statements.begin(), statements.end(), [](const Piped& p) { return p.sql == "COMMIT"; });
  mayCommit_ = commits || (!inTransaction() && !statements.front().sql.starts_with("BEGIN"));
  cancelSent_ = false;
  unconfirmedCommit_ = false;
  outcomeUnknown_ = false;
  const int count = static_cast<int>(statements.size());
  auto failAt = [&](int i, Error err) { return PipeFailure{std::min(i, count - 1), std::move(err)}; };

  // Non-blocking while in pipeline mode, so that sending never waits for
  // the server to read (it may be busy writing answers to us) and every
  // wait is bounded by the deadline. Both are undone on every way out of a
  // connection that is kept.
  if (PQenterPipelineMode(conn_) != 1 || PQsetnonblocking(conn_, 1) != 0) {
    broken_ = true;
    return failAt(0, clientError());
  }
  struct Restore {
    Connection* self;
    ~Restore() {
      if (self->conn_ == nullptr) return;
      if (PQpipelineStatus(self->conn_) != PQ_PIPELINE_OFF && PQexitPipelineMode(self->conn_) != 1) {
        self->broken_ = true;
      }
      (void)PQsetnonblocking(self->conn_, 0);
    }
  } restore{this};

  for (int i = 0; i < count; ++i) {
    const Piped& st = statements[static_cast<std::size_t>(i)];
    const std::string text(st.sql);
    int ok;
    if (st.params != nullptr) {
      Encoded e = encode(*st.params);
      ok = PQsendQueryParams(conn_, text.c_str(), static_cast<int>(st.params->size()), e.types.data(), e.values.data(),
                             e.lengths.data(), e.formats.data(), 0);
    } else {
      ok = PQsendQueryParams(conn_, text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
    }
    if (!ok) {
      broken_ = true;
      return failAt(i, clientError());
    }
  }
  if (PQpipelineSync(conn_) != 1) {
    broken_ = true;
    return failAt(0, clientError());
  }

  // The answers in order: each statement's results end with a null result;
  // a statement after a failure answers "aborted"; the Sync answers last.
  Answer answer;
  int current = 0;
  int failed = -1;
  bool synced = false;
  std::optional<Clock::time_point> cancelledUntil;
  auto lastAnswer = Clock::now();
  auto lostAt = [&]() -> PipeFailure {
    Error err = lost(answer);
    // A COMMIT that completed before the connection broke: everything
    // before it was answered as well.
    if (!err) return {};
    // Otherwise a COMMIT sent may have been reached: the server holds its
    // answers back until the Sync, so how far it got is not known.
    return failAt(failed >= 0 ? failed : current, err);
  };
  while (!synced) {
    const int f = PQflush(conn_);
    if (f < 0) return lostAt();
    while (!synced && !PQisBusy(conn_)) {
      ResultPtr r(PQgetResult(conn_));
      if (!r) {
        ++current;
        // Asked for before any of the statement's answer is read.
        if (current == singleRow && singleRow < count && PQsetSingleRowMode(conn_) != 1) {
          broken_ = true;
          return failAt(current, Error::make("could not ask for the rows one at a time"));
        }
        continue;
      }
      const ExecStatusType st = PQresultStatus(r.get());
      if (st == PGRES_PIPELINE_SYNC) {
        synced = true;
      } else if (st == PGRES_PIPELINE_ABORTED) {
        continue;
      } else if (st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE || st == PGRES_NONFATAL_ERROR) {
        if (PQresultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY) == nullptr) {
          if (!answer.loss) answer.loss = serverError(r.get(), conn_);
          if (PQstatus(conn_) != CONNECTION_OK) return lostAt();
          continue;
        }
        // A FATAL or PANIC ends the session instead of answering for the
        // statement (see drive); nothing more comes.
        const char* severity = PQresultErrorField(r.get(), PG_DIAG_SEVERITY_NONLOCALIZED);
        if (severity == nullptr) severity = PQresultErrorField(r.get(), PG_DIAG_SEVERITY);
        if (severity != nullptr && std::strcmp(severity, "ERROR") != 0) {
          answer.ended = serverError(r.get(), conn_);
          return lostAt();
        }
        answer.refused = true;
        if (!answer.first) {
          answer.first = serverError(r.get(), conn_);
          failed = current;
        }
      } else {
        if (st == PGRES_COMMAND_OK && std::strcmp(PQcmdStatus(r.get()), "COMMIT") == 0) answer.committed = true;
        if (answer.first) continue;
        Rows rows(std::move(r));
        if (Error err = take(current, rows)) {
          answer.first = err;
          failed = current;
        }
      }
    }
    if (synced) break;
    if (PQstatus(conn_) != CONNECTION_OK) return lostAt();
    // Waits for the server's answers, and for room to send while some of
    // the statements are still queued.
    auto waitUntil = [&]() -> std::optional<Clock::time_point> {
      if (cancelledUntil) return cancelledUntil;
      return earlier(pause ? std::optional<Clock::time_point>(lastAnswer + *pause) : std::nullopt, &ctx);
    };
    const std::optional<Clock::time_point> until = waitUntil();
    int timeoutMs = -1;
    if (until) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*until - Clock::now()).count();
      timeoutMs = left <= 0 ? 0 : static_cast<int>(std::min<long long>(left + 1, 1'000'000));
    }
    pollfd p{PQsocket(conn_), static_cast<short>(POLLIN | (f == 1 ? POLLOUT : 0)), 0};
    const int rc = ::poll(&p, 1, timeoutMs);
    if (rc < 0) {
      if (errno == EINTR) continue;
      broken_ = true;
      return failAt(current, Error::make(std::string("poll: ") + std::strerror(errno)));
    }
    if (rc == 0) {
      // The deadline is read again: one that runs after a moment still to
      // come moves on (see Context::deadline).
      if (const auto again = waitUntil(); !again || Clock::now() < *again) continue;
      if (cancelledUntil || !sendCancel()) return failAt(failed >= 0 ? failed : current, abandon(ctx));
      cancelledUntil = Clock::now() + kDrainGrace;
      continue;
    }
    if ((p.revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
      if (!PQconsumeInput(conn_)) return lostAt();
      lastAnswer = Clock::now();
    }
  }
  if (cancelledUntil) {
    // Never reused after a deadline.
    broken_ = true;
    const auto* se = answer.first.detail<ServerError>();
    if (se != nullptr && se->sqlstate == "57014") return failAt(failed, deadlineError(ctx));
  }
  if (answer.first) return failAt(failed, answer.first);
  return {};
}

}  // namespace verdanel::pg
