#include "store/pg/connection.hpp"

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "store/pg/password_scrub.hpp"
#include "store/pg/querier.hpp"
#include "store/pg/server_error.hpp"

namespace verdanel::pg {

namespace {

using Clock = std::chrono::steady_clock;

// PQcancel opens a connection of its own and can block on a dead network;
// it gets this long before the connection is given up. After a successful
// cancel request the server's answer is awaited for kDrainGrace.
constexpr auto kCancelGrace = std::chrono::milliseconds(200);
constexpr auto kDrainGrace = std::chrono::milliseconds(300);

// Waits until fd is ready or the time point passes. Returns false on timeout.
Result<bool> waitSocket(int fd, bool forWrite, std::optional<Clock::time_point> until) {
  for (;;) {
    int timeoutMs = -1;
    if (until) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*until - Clock::now()).count();
      if (left <= 0) return false;
      timeoutMs = static_cast<int>(left > 1'000'000 ? 1'000'000 : left + 1);
    }
    pollfd p{fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    int rc = ::poll(&p, 1, timeoutMs);
    if (rc > 0) return true;
    if (rc == 0) {
      if (until && Clock::now() >= *until) return false;
      continue;
    }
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

std::string doubleText(double d) {
  char buf[32];
  for (int prec = 1; prec <= 17; ++prec) {
    std::snprintf(buf, sizeof buf, "%.*g", prec, d);
    if (std::strtod(buf, nullptr) == d) break;
  }
  return buf;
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

}  // namespace

Result<std::unique_ptr<Connection>> Connection::open(const Context& ctx, const std::string& conninfo,
                                                     NoticeHook onNotice) {
  // The session keeps the server's time zone: the demo data's dates are
  // computed in it. Client encoding is fixed after the caller's settings.
  const char* keys[] = {"dbname", "fallback_application_name", "client_encoding", nullptr};
  const char* vals[] = {conninfo.c_str(), "verdanel", "UTF8", nullptr};
  PGconn* c = PQconnectStartParams(keys, vals, 1);
  if (c == nullptr) return Error::make("connect to database: out of memory");
  std::unique_ptr<Connection> conn(new Connection(c));
  conn->onNotice_ = std::move(onNotice);
  PQsetNoticeReceiver(c, &Connection::receiveNotice, conn.get());
  auto failed = [&] { return Error::make(withoutPasswords(conn->clientError().message(), conninfo)); };
  if (PQstatus(c) == CONNECTION_BAD) return failed();

  PostgresPollingStatusType st = PGRES_POLLING_WRITING;
  for (;;) {
    if (st == PGRES_POLLING_OK) break;
    if (st == PGRES_POLLING_FAILED) return failed();
    auto ready = waitSocket(PQsocket(c), st == PGRES_POLLING_WRITING, ctx.deadline());
    if (!ready.ok()) return ready.error();
    if (!*ready) return Error::wrap("connect to database", ErrDeadlineExceeded);
    st = PQconnectPoll(c);
  }
  // Points in time are read in ISO form.
  const char* ds = PQparameterStatus(c, "DateStyle");
  if (ds == nullptr || std::strncmp(ds, "ISO", 3) != 0) {
    auto r = conn->script(ctx, "SET DateStyle = ISO");
    if (!r.ok()) return r.error();
  }
  return conn;
}

Connection::~Connection() {
  if (conn_ != nullptr) PQfinish(conn_);
}

void Connection::receiveNotice(void* self, const PGresult* r) {
  auto* conn = static_cast<Connection*>(self);
  if (!conn->onNotice_) return;
  auto field = [&](int code) {
    const char* v = PQresultErrorField(r, code);
    return std::string(v ? v : "");
  };
  Notice n{field(PG_DIAG_SEVERITY_NONLOCALIZED), field(PG_DIAG_SQLSTATE), field(PG_DIAG_MESSAGE_PRIMARY)};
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

bool Connection::inTransaction() const { return conn_ != nullptr && PQtransactionStatus(conn_) != PQTRANS_IDLE; }

Error Connection::clientError(const char* what) const {
  std::string msg = conn_ ? foldMessage(PQerrorMessage(conn_)) : std::string();
  if (msg.empty()) msg = what ? what : "database connection failed";
  return Error::make(msg);
}

Error Connection::waitFor(const Context& ctx, bool forWrite) {
  auto ready = waitSocket(PQsocket(conn_), forWrite, ctx.deadline());
  if (!ready.ok()) {
    broken_ = true;
    return ready.error();
  }
  if (!*ready) return cancelAndDrain();
  return {};
}

Error Connection::cancelAndDrain() {
  // The deadline has passed. Ask the server to cancel the running statement,
  // wait a moment for its answer, and drop the connection either way: it is
  // never reused after a deadline.
  broken_ = true;
  if (PGcancel* cancel = PQgetCancel(conn_)) {
    auto done = std::make_shared<std::promise<bool>>();
    auto fut = done->get_future();
    std::thread([cancel, done] {
      char buf[256];
      bool ok = PQcancel(cancel, buf, sizeof buf) != 0;
      PQfreeCancel(cancel);
      done->set_value(ok);
    }).detach();
    if (fut.wait_for(kCancelGrace) == std::future_status::ready && fut.get()) {
      auto until = Clock::now() + kDrainGrace;
      while (PQisBusy(conn_)) {
        auto ready = waitSocket(PQsocket(conn_), false, until);
        if (!ready.ok() || !*ready || !PQconsumeInput(conn_)) break;
      }
    }
  }
  PQfinish(conn_);
  conn_ = nullptr;
  return ErrDeadlineExceeded;
}

Error Connection::drive(const Context& ctx, const std::function<Error(ResultPtr)>& take) {
  // Send everything, then wait for the results.
  for (;;) {
    int f = PQflush(conn_);
    if (f == 0) break;
    if (f < 0) {
      broken_ = true;
      return clientError();
    }
    if (auto err = waitFor(ctx, true)) return err;
    if (!PQconsumeInput(conn_)) {
      broken_ = true;
      return clientError();
    }
  }
  // Every result is read, also after an error, so the connection is idle
  // again afterwards; the first error is the request's.
  Error firstError;
  for (;;) {
    while (PQisBusy(conn_)) {
      if (auto err = waitFor(ctx, false)) return err;
      if (!PQconsumeInput(conn_)) {
        broken_ = true;
        return clientError();
      }
    }
    PGresult* r = PQgetResult(conn_);
    if (r == nullptr) break;
    ResultPtr owned(r);
    ExecStatusType st = PQresultStatus(r);
    if (st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE || st == PGRES_NONFATAL_ERROR) {
      if (!firstError) firstError = serverError(r, conn_);
      continue;
    }
    if (!firstError) firstError = take(std::move(owned));
  }
  if (PQstatus(conn_) != CONNECTION_OK) {
    broken_ = true;
    if (!firstError) return clientError();
  }
  return firstError;
}

Error Connection::send(const Context& ctx, std::string_view sql, const Params* params) {
  if (!healthy()) return Error::make("database connection is closed");
  if (ctx.expired()) return ErrDeadlineExceeded;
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

}  // namespace verdanel::pg
