// One libpq connection driven through the asynchronous API, so that
// connecting, waiting for a result and committing all stop at the context's
// deadline; a statement still running then is cancelled on the server.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <libpq-fe.h>

#include "core/context.hpp"
#include "core/error.hpp"
#include "store/pg/params.hpp"
#include "store/pg/result.hpp"

namespace verdanel::pg {

// The client's error when a deadline passes.
inline const ErrorKind ErrDeadlineExceeded{"context deadline exceeded"};

// A message the server sends beside the results (a trigger's RAISE WARNING,
// say), with its texts as they came.
struct Notice {
  std::string severity;  // not localized: "WARNING", "NOTICE", ...
  std::string sqlstate;
  std::string message;   // the primary message
};
// Receives each notice of a connection. libpq would print them raw on
// standard error; without a hook they are dropped.
using NoticeHook = std::function<void(const Notice&)>;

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
  // A text of several statements without parameters (simple query protocol).
  Result<Rows> script(const Context& ctx, std::string_view sql);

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
  Error send(const Context& ctx, std::string_view sql, const Params* params);
  Error drive(const Context& ctx, const std::function<Error(ResultPtr)>& take);
  Result<Rows> collect(const Context& ctx);
  Error waitFor(const Context& ctx, bool forWrite);
  Error cancelAndDrain();
  Error clientError(const char* what = nullptr) const;

  PGconn* conn_;
  bool broken_ = false;
  NoticeHook onNotice_;
};

}  // namespace verdanel::pg
