// One libpq connection driven through the asynchronous API, so that
// connecting, waiting for a result and committing all stop at the context's
// deadline; a statement still running then is cancelled on the server.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <libpq-fe.h>

#include "core/context.hpp"
#include "core/error.hpp"
#include "pg/host_list.hpp"
#include "pg/params.hpp"
#include "pg/result.hpp"
#include "pg/server_error.hpp"

namespace verdanel::pg {

// The client's error when a deadline passes.
inline const ErrorKind kErrDeadlineExceeded{"context deadline exceeded", ErrorClass::kUnavailable};

// Receives each notice of a connection. libpq would print them raw on
// standard error; without a hook they are dropped.
using NoticeHook = std::function<void(const Notice&)>;

// What the operator is told when a commit happened on the primary but the
// synchronous standby's confirmation was given up at the deadline.
inline constexpr const char* kUnconfirmedCommitWarning =
    "committed on the primary, but the synchronous standby did not confirm it in time";

// How long a request may outlast its deadline. PQcancel opens a connection
// of its own and can block on a dead network; it gets kCancelGrace before
// the connection is given up. After a successful cancel request the
// server's answer is awaited for kDrainGrace.
inline constexpr auto kCancelGrace = std::chrono::milliseconds(200);
inline constexpr auto kDrainGrace = std::chrono::milliseconds(300);

// The deadline error of a request: "<what the context is doing>: context
// deadline exceeded", or the bare error when the context does not say.
Error deadlineError(const Context& ctx);

class Connection {
 public:
  // The hook is installed before the connection is made, so it also sees
  // what the server says while the session starts.
  static Result<std::unique_ptr<Connection>> open(const Context& ctx, const std::string& conninfo,
                                                  NoticeHook onNotice = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Result<Rows> query(const Context& ctx, std::string_view sql, const Params& params);
  // A query whose rows are handed to each one at a time as they arrive
  // (libpq's single-row mode), so that a large result is never held whole.
  // An error from each stops the handing on; it is returned once the rest of
  // the result has been read past.
  Error queryEach(const Context& ctx, std::string_view sql, const Params& params,
                  const std::function<Error(const Row&)>& each);
  // queryEach whose deadline is a pause, as for copyOut: the server has
  // `pause` for its first answer and for each row after it.
  Error queryEach(const Context& ctx, std::string_view sql, const Params& params,
                  std::chrono::steady_clock::duration pause, const std::function<Error(const Row&)>& each);
  // COPY ... TO STDOUT: each data message (one row) is handed to each as it
  // arrives. The deadline here is a pause, not a total: the server has
  // `pause` for its first answer and for each further piece of the stream,
  // so a stream that keeps moving may take as long as it needs (the
  // context's own deadline still holds). An error from each ends the stream
  // at once and gives up the connection, which is never reused. `sql` may
  // hold statements before and after the COPY, all of them one request of
  // the simple protocol answered in one round trip ("BEGIN ...; COPY ...;
  // COMMIT"): those before it must be commands; lastTag, when given, gets
  // the command tag of the last one.
  Error copyOut(const Context& ctx, std::string_view sql, std::chrono::steady_clock::duration pause,
                const std::function<Error(std::string_view)>& each, std::string* lastTag = nullptr);
  // Statements sent one after another in libpq's pipeline mode, each a
  // request of its own, with one Sync after the last: one round trip for all
  // of them. take(i, rows) gets statement i's result, in order. The first
  // failure is returned with the index of its statement: the server's error
  // (it skips the statements after it up to the Sync, so no "transaction is
  // aborted" answer follows), a taker's, or a lost connection's, which counts
  // against the first statement not answered. Nothing in it commits unless
  // it runs outside a transaction and does not begin one, or holds a
  // COMMIT: then commitOutcomeUnknown() tells afterwards, as for commit(),
  // whether its end was never seen. The rows of statement singleRow (not
  // the first) come one result each (libpq's single-row mode), so take
  // sees them one by one and a large result is never held whole. With a
  // pause, the server has that long for each answer instead of the whole
  // pipeline having the context's time (whose deadline still holds).
  struct Piped {
    std::string_view sql;
    const Params* params;
  };
  struct PipeFailure {
    int index = -1;
    Error error;
  };
  PipeFailure pipeline(const Context& ctx, const std::vector<Piped>& statements,
                       const std::function<Error(int, Rows&)>& take, int singleRow = -1,
                       std::optional<std::chrono::steady_clock::duration> pause = std::nullopt);
  // A text of several statements without parameters (simple query protocol).
  Result<Rows> script(const Context& ctx, std::string_view sql);
  // COMMIT of the open transaction. Afterwards commitOutcomeUnknown() tells
  // whether its end was never seen (connection lost, or no answer to the
  // cancel at the deadline), so that it may have been committed; so it does
  // for a statement run outside a transaction.
  Result<Rows> commit(const Context& ctx);
  bool commitOutcomeUnknown() const { return outcomeUnknown_; }

  // True once per request that committed (an explicit COMMIT or a statement
  // outside a transaction) while the server gave up waiting for the
  // synchronous standby: the change is on the primary only. The server's
  // warning about it is not passed on as a notice; this is how it is told.
  bool takeUnconfirmedCommit();
  bool unconfirmedCommit() const { return unconfirmedCommit_; }

  // A setting the server reports to the client ("TimeZone", "DateStyle");
  // empty when it reported none.
  std::string serverParameter(const char* name) const;

  // False once the connection is broken or was abandoned at a deadline; such
  // a connection is never reused.
  bool healthy() const;
  bool inTransaction() const;

  // Replaces the hook, and returns the one it replaces: a caller that wants
  // the notices of one statement for itself puts its own in and back.
  NoticeHook setNoticeHook(NoticeHook onNotice);

 private:
  explicit Connection(PGconn* c) : conn_(c) {}
  static void receiveNotice(void* self, const PGresult* r);
  // One connection attempt with the string's settings and, when given, one
  // server's host, address and port and a session type in their place.
  static Result<std::unique_ptr<Connection>> attempt(const Context& ctx, const std::string& conninfo,
                                                     const HostAttempt* server, const char* sessionAttrs,
                                                     std::optional<std::chrono::seconds> limit, NoticeHook onNotice);
  Error send(const Context& ctx, std::string_view sql, const Params* params);
  Error drive(const Context& ctx, const std::function<Error(ResultPtr)>& take);
  Result<Rows> collect(const Context& ctx);
  // What came back for a request so far.
  struct Answer {
    Error first;             // the request's error: the server's, or its taker's
    Error loss;              // libpq's own error for a broken connection
    Error ended;             // a FATAL that ended the session
    bool refused = false;    // the server answered with an error
    bool committed = false;  // a COMMIT completed
  };
  bool sendCancel();
  Error abandon(const Context& ctx);
  Error lost(const Answer& answer);
  Error waitPaused(const Context& ctx, bool forWrite, std::chrono::steady_clock::time_point until);
  // The pieces of a streamed request whose limit is each pause of the
  // server rather than the whole request: sending what is queued, waiting
  // for more input, and reading the results up to the end of the request
  // (the first error is the request's; take sees the others).
  Error flushPaused(const Context& ctx, std::chrono::steady_clock::duration pause);
  Error readPaused(const Context& ctx, std::chrono::steady_clock::duration pause,
                   std::chrono::steady_clock::time_point& lastAnswer);
  Error finishPaused(const Context& ctx, std::chrono::steady_clock::duration pause,
                     std::chrono::steady_clock::time_point& lastAnswer, const std::function<Error(PGresult*)>& take);
  Error clientError(const char* what = nullptr) const;

  PGconn* conn_;
  bool broken_ = false;
  NoticeHook onNotice_;
  // The state of the request in flight.
  bool mayCommit_ = false;
  bool cancelSent_ = false;
  bool unconfirmedCommit_ = false;
  bool outcomeUnknown_ = false;
};

}  // namespace verdanel::pg
