// A small pool of libpq connections with lazy connection, and transactions
// that roll back on every way out unless committed.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "pg/connection.hpp"
#include "pg/querier.hpp"

namespace verdanel::pg {

struct PoolLimits {
  int maxOpen = 5;
  int maxIdle = 2;
  std::chrono::steady_clock::duration maxIdleTime = std::chrono::minutes(5);
};

class Pool;

// "<what the context is doing>: the change may have been committed: <cause>",
// for a change whose commit was sent but whose outcome was never seen.
Error mayHaveCommitted(const Context& ctx, const Error& cause);

// A connection taken from the pool; goes back (or is closed) on destruction.
class Lease {
 public:
  Lease(Pool* pool, std::unique_ptr<Connection> conn) : pool_(pool), conn_(std::move(conn)) {}
  Lease(Lease&&) noexcept = default;
  Lease& operator=(Lease&&) noexcept = default;
  ~Lease();
  Connection& operator*() { return *conn_; }
  Connection* operator->() { return conn_.get(); }

 private:
  Pool* pool_;
  std::unique_ptr<Connection> conn_;
};

class Tx final : public Querier {
 public:
  // beginSent: BEGIN has been answered; otherwise it travels with the
  // first statements.
  explicit Tx(Lease lease, bool rehearsal = false, bool beginSent = true)
      : lease_(std::move(lease)), rehearsal_(rehearsal), beginPending_(!beginSent) {}
  ~Tx() override;
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;

  Result<Rows> query(const Context& ctx, std::string_view sql, const Params& params = {}) override;
  Error exec(const Context& ctx, std::string_view sql, const Params& params = {}) override;
  Error execScript(const Context& ctx, std::string_view sql) override;
  // The batch's statements in one round trip (libpq's pipeline mode), BEGIN
  // in front when it has not been sent yet.
  Error run(const Context& ctx, Batch& batch) override;

  // A read on the transaction's connection before the transaction has
  // begun (its BEGIN still to travel with the first batch), outside any
  // transaction: for what the caller wants to know while it waits anyway.
  Result<Rows> queryBeforeBegin(const Context& ctx, std::string_view sql);
  // False once the connection is broken (after a lost connection or a
  // deadline, not after the server refused a statement).
  bool usable() { return lease_->healthy(); }

  // The commit's own error, if any; afterwards the transaction is over. A
  // commit the synchronous standby did not confirm in time is a success
  // (the pool keeps the warning); one whose end was never seen fails with
  // "the change may have been committed: <cause>". In a rehearsal the
  // deferred constraints are checked and everything is rolled back instead.
  Error commit(const Context& ctx);
  // Undoes everything; also done by the destructor when not committed.
  void rollback();

 private:
  Error sendBegin(const Context& ctx);

  Lease lease_;
  bool rehearsal_ = false;
  bool beginPending_;
  bool done_ = false;
};

class Pool final : public Querier {
 public:
  // No connection is made here; the connection string is parsed when the
  // first statement needs a connection.
  explicit Pool(std::string conninfo, PoolLimits limits = {});
  ~Pool() override;

  // A statement run on the pool itself gets a transaction of its own at
  // READ COMMITTED, as every transaction of begin() does, whatever the
  // database's or the role's default; a script and the ping are sent as
  // they are. Its BEGIN and COMMIT travel with it (a copy's in the same
  // request of the simple protocol), so it costs one round trip.

  Result<Rows> query(const Context& ctx, std::string_view sql, const Params& params = {}) override;
  Error exec(const Context& ctx, std::string_view sql, const Params& params = {}) override;
  Error execScript(const Context& ctx, std::string_view sql) override;
  // See Connection::queryEach; a read only (its transaction is read-only).
  Error queryEach(const Context& ctx, std::string_view sql, const Params& params,
                  const std::function<Error(const Row&)>& each);

  // See Connection::queryEach with a pause; opening the connection counts as
  // the wait for the first answer.
  Error queryEach(const Context& ctx, std::string_view sql, const Params& params,
                  std::chrono::steady_clock::duration pause, const std::function<Error(const Row&)>& each);
  // See Connection::copyOut; opening the connection counts as the wait for
  // the first answer.
  Error copyOut(const Context& ctx, std::string_view sql, std::chrono::steady_clock::duration pause,
                const std::function<Error(std::string_view)>& each);
  // The same with a statement chosen for the connection (after what the
  // server reported about its session).
  Error copyOut(const Context& ctx, const std::function<std::string(const Connection&)>& statement,
                std::chrono::steady_clock::duration pause, const std::function<Error(std::string_view)>& each);

  // Makes sure one connection works (opening one if none is idle).
  Error ping(const Context& ctx);
  Result<std::unique_ptr<Tx>> begin(const Context& ctx);
  // A transaction whose connection is made (or taken) now and whose BEGIN
  // goes out with its first statements, in the same round trip when they
  // are a batch.
  Result<std::unique_ptr<Tx>> beginWithFirstStatements(const Context& ctx);
  // Closes every idle connection; the pool can not be used afterwards.
  Error close();

  // True when the last statement run on the pool itself (not in a
  // transaction) ended without its end being seen: a change it makes by
  // itself may have been committed (see mayHaveCommitted).
  bool lastOutcomeUnknown() const { return lastOutcomeUnknown_; }

  // What the operator should be told although the requests succeeded (see
  // Connection::takeUnconfirmedCommit), oldest first; taking clears them.
  std::vector<std::string> takeWarnings();

  Result<Lease> acquire(const Context& ctx);

  // The hook every connection of the pool gets for its notices.
  void setNoticeHook(NoticeHook onNotice);

  // A rehearsal runs every statement and check for real and keeps nothing:
  // while it is on, a transaction's commit rolls it back (after checking
  // the deferred constraints), and each statement the pool runs by itself
  // runs in a transaction of its own that is rolled back.
  void setRehearsal(bool on) { rehearsal_ = on; }
  bool rehearsal() const { return rehearsal_; }

 private:
  friend class Lease;
  void release(std::unique_ptr<Connection> conn);

  struct Idle {
    std::unique_ptr<Connection> conn;
    std::chrono::steady_clock::time_point since;
  };
  std::string conninfo_;
  PoolLimits limits_;
  NoticeHook onNotice_;
  std::vector<Idle> idle_;
  std::vector<std::string> warnings_;
  bool lastOutcomeUnknown_ = false;
  bool rehearsal_ = false;
  int open_ = 0;
  bool closed_ = false;
};

}  // namespace verdanel::pg
