#include "pg/pool.hpp"

#include <string_view>

namespace verdanel::pg {

namespace {

// A rollback after a failure still gets a bounded moment of its own.
constexpr auto kRollbackTimeout = std::chrono::seconds(5);

// Every transaction runs at the level its statements are written for,
// whatever the database's or the role's default: under a stricter one a
// statement that waited for a lock or a row would see a snapshot from
// before it waited, and fail with a serialization error.
constexpr const char* kBegin = "BEGIN ISOLATION LEVEL READ COMMITTED";
constexpr const char* kBeginReadOnly = "BEGIN ISOLATION LEVEL READ COMMITTED READ ONLY";

}  // namespace

Lease::~Lease() {
  if (pool_ != nullptr && conn_) pool_->release(std::move(conn_));
}

Pool::Pool(std::string conninfo, PoolLimits limits) : conninfo_(std::move(conninfo)), limits_(limits) {}

// Closing drops the idle connections and cannot fail today; should it ever,
// a destructor has nobody to tell.
Pool::~Pool() { (void)close(); }

Result<Lease> Pool::acquire(const Context& ctx) {
  if (closed_) return Error::make("database pool is closed");
  auto now = std::chrono::steady_clock::now();
  while (!idle_.empty()) {
    Idle idle = std::move(idle_.back());
    idle_.pop_back();
    if (now - idle.since > limits_.maxIdleTime || !idle.conn->healthy()) {
      --open_;
      continue;
    }
    return Lease(this, std::move(idle.conn));
  }
  if (open_ >= limits_.maxOpen) return Error::make("database pool exhausted");
  auto conn = Connection::open(ctx, conninfo_, onNotice_);
  if (!conn.ok()) return conn.error();
  ++open_;
  return Lease(this, std::move(conn).value());
}

void Pool::setNoticeHook(NoticeHook onNotice) {
  onNotice_ = std::move(onNotice);
  for (Idle& idle : idle_) idle.conn->setNoticeHook(onNotice_);
}

Error mayHaveCommitted(const Context& ctx, const Error& cause) {
  Error unknown = Error::wrap("the change may have been committed", cause).classed(ErrorClass::kOutcomeUnknown);
  return ctx.doing() != nullptr ? Error::wrap(ctx.doing(), unknown) : unknown;
}

void Pool::release(std::unique_ptr<Connection> conn) {
  if (conn->takeUnconfirmedCommit()) warnings_.emplace_back(kUnconfirmedCommitWarning);
  if (!closed_ && conn->healthy() && !conn->inTransaction() && static_cast<int>(idle_.size()) < limits_.maxIdle) {
    idle_.push_back({std::move(conn), std::chrono::steady_clock::now()});
    return;
  }
  --open_;
}

namespace {

// Runs one statement of a rehearsal inside a transaction that is rolled
// back whatever the statement did.
template <class Run>
auto rehearse(const Context& ctx, Lease& lease, Run run) -> decltype(run()) {
  if (auto begun = lease->script(ctx, kBegin); !begun.ok()) return begun.error();
  auto out = run();
  if (lease->healthy()) (void)lease->script(Context::background().withTimeout(kRollbackTimeout), "ROLLBACK");
  return out;
}

// Runs one statement in a transaction of its own (see kBegin) and commits
// it: BEGIN, the statement and COMMIT travel together and are answered in
// one round trip. The server takes them in order and skips the rest after
// a failure, so a statement that fails commits nothing; a COMMIT sent
// whose end was never seen sets `unknown`.
Result<Rows> aloneInOneTrip(const Context& ctx, Lease& lease, std::string_view sql, const Params& params,
                            bool& unknown) {
  unknown = false;
  Rows out;
  bool rolledBack = false;
  const std::vector<Connection::Piped> piped{{kBegin, nullptr}, {sql, &params}, {"COMMIT", nullptr}};
  auto failure = lease->pipeline(ctx, piped, [&](int i, Rows& rows) -> Error {
    if (i == 1) out = std::move(rows);
    if (i == 2) rolledBack = rows.commandTag() == "ROLLBACK";
    return {};
  });
  // Done on the primary; the pool tells the operator the rest.
  if (lease->unconfirmedCommit()) return out;
  if (failure.error) {
    unknown = lease->commitOutcomeUnknown();
    if (lease->healthy() && lease->inTransaction()) {
      (void)lease->script(Context::background().withTimeout(kRollbackTimeout), "ROLLBACK");
    }
    return failure.error;
  }
  if (rolledBack) return Error::make("commit unexpectedly resulted in rollback");
  return out;
}

// A read whose rows are handed to each one at a time, in one round trip as
// well: BEGIN, the statement in single-row mode and COMMIT. Its
// transaction is read-only, because an error of each does not stop the
// server from reaching the COMMIT.
Error aloneEachInOneTrip(const Context& ctx, Lease& lease, std::string_view sql, const Params& params,
                         std::optional<std::chrono::steady_clock::duration> pause,
                         const std::function<Error(const Row&)>& each) {
  bool rolledBack = false;
  const std::vector<Connection::Piped> piped{{kBeginReadOnly, nullptr}, {sql, &params}, {"COMMIT", nullptr}};
  auto failure = lease->pipeline(
      ctx, piped,
      [&](int i, Rows& rows) -> Error {
        if (i == 1) {
          for (int r = 0; r < rows.size(); ++r) {
            if (Error err = each(rows.row(r))) return err;
          }
        }
        if (i == 2) rolledBack = rows.commandTag() == "ROLLBACK";
        return {};
      },
      1, pause);
  if (failure.error) {
    if (lease->healthy() && lease->inTransaction()) {
      (void)lease->script(Context::background().withTimeout(kRollbackTimeout), "ROLLBACK");
    }
    return failure.error;
  }
  if (rolledBack) return Error::make("commit unexpectedly resulted in rollback");
  return {};
}

}  // namespace

Result<Rows> Pool::query(const Context& ctx, std::string_view sql, const Params& params) {
  lastOutcomeUnknown_ = false;
  auto lease = acquire(ctx);
  if (!lease.ok()) return lease.error();
  if (rehearsal_) return rehearse(ctx, *lease, [&] { return (*lease)->query(ctx, sql, params); });
  return aloneInOneTrip(ctx, *lease, sql, params, lastOutcomeUnknown_);
}

Error Pool::queryEach(const Context& ctx, std::string_view sql, const Params& params,
                      const std::function<Error(const Row&)>& each) {
  auto lease = acquire(ctx);
  if (!lease.ok()) return lease.error();
  if (rehearsal_) return rehearse(ctx, *lease, [&] { return (*lease)->queryEach(ctx, sql, params, each); });
  return aloneEachInOneTrip(ctx, *lease, sql, params, std::nullopt, each);
}

Error Pool::queryEach(const Context& ctx, std::string_view sql, const Params& params,
                      std::chrono::steady_clock::duration pause, const std::function<Error(const Row&)>& each) {
  auto lease = acquire(ctx.withTimeout(pause));
  if (!lease.ok()) return lease.error();
  if (rehearsal_) return rehearse(ctx, *lease, [&] { return (*lease)->queryEach(ctx, sql, params, pause, each); });
  return aloneEachInOneTrip(ctx, *lease, sql, params, pause, each);
}

Error Pool::copyOut(const Context& ctx, std::string_view sql, std::chrono::steady_clock::duration pause,
                    const std::function<Error(std::string_view)>& each) {
  return copyOut(
      ctx, [sql](const Connection&) { return std::string(sql); }, pause, each);
}

Error Pool::copyOut(const Context& ctx, const std::function<std::string(const Connection&)>& statement,
                    std::chrono::steady_clock::duration pause, const std::function<Error(std::string_view)>& each) {
  auto lease = acquire(ctx.withTimeout(pause));
  if (!lease.ok()) return lease.error();
  if (rehearsal_) return rehearse(ctx, *lease, [&] { return (*lease)->copyOut(ctx, statement(**lease), pause, each); });
  // A COPY cannot be pipelined, but the simple protocol takes several
  // statements in one request: BEGIN, the COPY and COMMIT travel together
  // and are answered in one round trip. The server skips the rest after a
  // failure. The transaction is read-only, as the copy only reads.
  std::string tag;
  Error err =
      (*lease)->copyOut(ctx, std::string(kBeginReadOnly) + "; " + statement(**lease) + "; COMMIT", pause, each, &tag);
  if (err) {
    if ((*lease)->healthy() && (*lease)->inTransaction()) {
      (void)(*lease)->script(Context::background().withTimeout(kRollbackTimeout), "ROLLBACK");
    }
    return err;
  }
  if (tag == "ROLLBACK") return Error::make("commit unexpectedly resulted in rollback");
  return {};
}

Error Pool::exec(const Context& ctx, std::string_view sql, const Params& params) {
  auto r = query(ctx, sql, params);
  return r.error();
}

Error Pool::execScript(const Context& ctx, std::string_view sql) {
  auto lease = acquire(ctx);
  if (!lease.ok()) return lease.error();
  if (rehearsal_) return rehearse(ctx, *lease, [&] { return (*lease)->script(ctx, sql).error(); });
  return (*lease)->script(ctx, sql).error();
}

Error Pool::ping(const Context& ctx) {
  auto lease = acquire(ctx);
  if (!lease.ok()) return lease.error();
  // An empty statement is the cheapest round trip that proves the session.
  return (*lease)->script(ctx, ";").error();
}

Result<std::unique_ptr<Tx>> Pool::begin(const Context& ctx) {
  auto lease = acquire(ctx);
  if (!lease.ok()) return lease.error();
  auto r = (*lease)->script(ctx, kBegin);
  if (!r.ok()) return r.error();
  return std::make_unique<Tx>(std::move(lease).value(), rehearsal_);
}

Result<std::unique_ptr<Tx>> Pool::beginWithFirstStatements(const Context& ctx) {
  auto lease = acquire(ctx);
  if (!lease.ok()) return lease.error();
  return std::make_unique<Tx>(std::move(lease).value(), rehearsal_, false);
}

std::vector<std::string> Pool::takeWarnings() {
  std::vector<std::string> out;
  out.swap(warnings_);
  return out;
}

Error Pool::close() {
  closed_ = true;
  open_ -= static_cast<int>(idle_.size());
  idle_.clear();
  return {};
}

Tx::~Tx() { rollback(); }

Error Tx::sendBegin(const Context& ctx) {
  if (!beginPending_) return {};
  beginPending_ = false;
  return lease_->script(ctx, kBegin).error();
}

Result<Rows> Tx::query(const Context& ctx, std::string_view sql, const Params& params) {
  if (done_) return Error::make("transaction has already been committed or rolled back");
  if (Error err = sendBegin(ctx)) return err;
  return lease_->query(ctx, sql, params);
}

Error Tx::exec(const Context& ctx, std::string_view sql, const Params& params) {
  return query(ctx, sql, params).error();
}

Error Tx::execScript(const Context& ctx, std::string_view sql) {
  if (done_) return Error::make("transaction has already been committed or rolled back");
  if (Error err = sendBegin(ctx)) return err;
  return lease_->script(ctx, sql).error();
}

Error Tx::run(const Context& ctx, Batch& batch) {
  if (done_) return Error::make("transaction has already been committed or rolled back");
  auto& statements = batch.statements();
  const int offset = beginPending_ ? 1 : 0;
  beginPending_ = false;
  std::vector<Connection::Piped> piped;
  piped.reserve(statements.size() + 1);
  if (offset == 1) piped.push_back({kBegin, nullptr});
  for (const Batch::Statement& s : statements) piped.push_back({s.sql, &s.params});
  auto failure = lease_->pipeline(ctx, piped, [&](int i, Rows& rows) -> Error {
    if (i < offset) return {};
    const Batch::Take& take = statements[static_cast<std::size_t>(i - offset)].take;
    return take ? take(rows) : Error();
  });
  if (failure.error) {
    if (failure.index < offset) return failure.error;
    return stepError(statements[static_cast<std::size_t>(failure.index - offset)], failure.error);
  }
  return batch.buildError();
}

Result<Rows> Tx::queryBeforeBegin(const Context& ctx, std::string_view sql) {
  if (done_ || !beginPending_) return Error::make("the transaction has already begun");
  return lease_->query(ctx, sql, {});
}

Error Tx::commit(const Context& ctx) {
  if (done_) return Error::make("transaction has already been committed or rolled back");
  if (Error err = sendBegin(ctx)) return err;
  if (rehearsal_) {
    // What COMMIT would still check, then nothing is kept.
    auto checked = lease_->script(ctx, "SET CONSTRAINTS ALL IMMEDIATE");
    rollback();
    return checked.error();
  }
  done_ = true;
  auto r = lease_->commit(ctx.doing(nullptr));
  // Done on the primary; the pool tells the operator the rest.
  if (lease_->unconfirmedCommit()) return {};
  if (!r.ok()) {
    if (lease_->commitOutcomeUnknown()) return mayHaveCommitted(ctx, r.error());
    if (r.error().is(kErrDeadlineExceeded)) return deadlineError(ctx);
    return r.error();
  }
  // The server answers COMMIT of a failed transaction with ROLLBACK and no
  // error; that is a failed commit all the same.
  if (r->commandTag() == "ROLLBACK") return Error::make("commit unexpectedly resulted in rollback");
  return {};
}

void Tx::rollback() {
  if (done_) return;
  done_ = true;
  // Closing the connection rolls back; a session whose BEGIN never took
  // effect has nothing to roll back.
  if (!lease_->healthy() || !lease_->inTransaction()) return;
  auto ctx = Context::background().withTimeout(kRollbackTimeout);
  (void)lease_->script(ctx, "ROLLBACK");
}

}  // namespace verdanel::pg
