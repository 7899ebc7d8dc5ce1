// The libpq layer against a real server: parameter kinds, type inference,
// server errors, transactions and deadlines.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "pg/connection.hpp"
#include "pg/pool.hpp"
#include "support/eventually.hpp"
#include "support/test_db.hpp"

namespace verdanel::pg {
namespace {

using testing::eventually;
using testing::TestDatabase;

Context deadline(double seconds) {
  return Context::background().withTimeout(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
}

TEST(Pg, ParameterKindsRoundTrip) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  Pool pool(db.dsn());
  std::string bytes("\x00\x01\xff'\\", 5);
  auto ts = Timestamp::parsePostgres("2026-05-01 10:00:00.25+02");
  ASSERT_TRUE(ts);
  auto rows = pool.queryRow(
      deadline(5),
      "SELECT $1::bigint, $2::float8, $3::text, $4::boolean, $5, $6::timestamptz = '2026-05-01 08:00:00.25Z', "
      "$7::text IS NULL, array_length($8, 1), ($8)[2], pg_typeof($5)::text, pg_typeof($8)::text",
      {int64_t{-9223372036854775807 - 1}, 6.5, std::string("Gemüse 'quoted' \"x\" ; DROP TABLE users; --"), true,
       Bytes{bytes}, *ts, Null{}, TextArray{{"authentication", "pass\"word,{reset}"}}});
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  Row r = rows->front();
  EXPECT_EQ(r.getInt64(0), INT64_MIN);
  EXPECT_EQ(r.getDouble(1), 6.5);
  EXPECT_EQ(r.getText(2), "Gemüse 'quoted' \"x\" ; DROP TABLE users; --");
  EXPECT_TRUE(r.getBool(3));
  EXPECT_EQ(r.getBytes(4), bytes);
  EXPECT_TRUE(r.getBool(5));
  EXPECT_TRUE(r.getBool(6));
  EXPECT_EQ(r.getInt64(7), 2);
  EXPECT_EQ(r.getText(8), "pass\"word,{reset}");
  EXPECT_EQ(r.getText(9), "bytea");
  EXPECT_EQ(r.getText(10), "text[]");
}

TEST(Pg, ServerInfersUntypedParameters) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  Pool pool(db.dsn());
  // make_interval(days => $1) has no int8 form: the parameter must travel untyped.
  auto rows = pool.queryRow(deadline(5), "SELECT make_interval(days => $1)::text, $2::sun_exposure::text",
                            {int64_t{7}, std::string("partial_shade")});
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  EXPECT_EQ(rows->front().getText(0), "7 days");
  EXPECT_EQ(rows->front().getText(1), "partial_shade");
}

TEST(Pg, ServerErrorsAreOneLineWithSqlstate) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  Pool pool(db.dsn());
  auto ctx = deadline(5);
  ASSERT_TRUE(pool.exec(ctx, "INSERT INTO users (name, email, password_hash) VALUES ('a', 'a@example.com', 'x')").ok());
  Error err = pool.exec(ctx, "INSERT INTO users (name, email, password_hash) VALUES ('b', 'A@example.com', 'x')");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(),
            "ERROR: duplicate key value violates unique constraint \"users_email_key\" (SQLSTATE 23505)");
  const ServerError* se = err.detail<ServerError>();
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->sqlstate, "23505");
  EXPECT_EQ(se->constraint, "users_email_key");

  err = pool.exec(ctx, "SELEC 1");
  EXPECT_EQ(err.message(), "ERROR: syntax error at or near \"SELEC\" (SQLSTATE 42601)");
  // A message that spans lines arrives folded into one.
  err = pool.exec(ctx, "DO $$ BEGIN RAISE EXCEPTION E'first\\nsecond' USING HINT = 'a hint'; END $$");
  EXPECT_EQ(err.message(), "ERROR: first second (SQLSTATE P0001)");

  auto none = pool.queryRow(ctx, "SELECT 1 WHERE false");
  EXPECT_TRUE(none.error().is(kErrNoRows));
}

TEST(Pg, ScriptRunsSeveralStatementsInOneRequest) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  Pool pool(db.dsn());
  auto ctx = deadline(5);
  ASSERT_TRUE(pool.execScript(ctx, "CREATE TABLE s (x int); INSERT INTO s VALUES (1); INSERT INTO s VALUES (2);").ok());
  EXPECT_EQ(db.scalar("SELECT sum(x) FROM s"), "3");
  // A failing statement stops the text and the whole request is one implicit transaction.
  Error err = pool.execScript(ctx, "INSERT INTO s VALUES (3); SELECT 1/0; INSERT INTO s VALUES (4);");
  EXPECT_NE(err.message().find("division by zero"), std::string::npos);
  EXPECT_EQ(db.scalar("SELECT sum(x) FROM s"), "3");
}

TEST(Pg, TransactionsRollBackUnlessCommitted) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  db.query("CREATE TABLE t (x int PRIMARY KEY)");
  Pool pool(db.dsn());
  auto ctx = deadline(5);
  {
    auto tx = pool.begin(ctx);
    ASSERT_TRUE(tx.ok()) << tx.error().message();
    ASSERT_TRUE((*tx)->exec(ctx, "INSERT INTO t VALUES ($1)", {int64_t{1}}).ok());
  }  // destroyed without commit
  EXPECT_EQ(db.scalar("SELECT count(*) FROM t"), "0");
  {
    auto tx = pool.begin(ctx);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE((*tx)->exec(ctx, "INSERT INTO t VALUES (1)").ok());
    EXPECT_TRUE((*tx)->exec(ctx, "INSERT INTO t VALUES (1)"));  // fails: the transaction is aborted now
    // Committing an aborted transaction is a failed commit, never a success.
    EXPECT_EQ((*tx)->commit(ctx).message(), "commit unexpectedly resulted in rollback");
  }
  EXPECT_EQ(db.scalar("SELECT count(*) FROM t"), "0");
  {
    auto tx = pool.begin(ctx);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE((*tx)->exec(ctx, "INSERT INTO t VALUES (2)").ok());
    EXPECT_TRUE((*tx)->commit(ctx).ok());
  }
  EXPECT_EQ(db.scalar("SELECT count(*) FROM t"), "1");
}

// A rehearsal runs every statement and check, the deferred ones too, and
// keeps nothing, in a transaction or not; switched off, the pool commits.
TEST(Pg, RehearsalChecksEverythingAndKeepsNothing) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  db.query("CREATE TABLE t (x int, CONSTRAINT t_x_key UNIQUE (x) DEFERRABLE INITIALLY DEFERRED)");
  Pool pool(db.dsn());
  pool.setRehearsal(true);
  auto ctx = deadline(5);
  {
    auto tx = pool.begin(ctx);
    ASSERT_TRUE(tx.ok()) << tx.error().message();
    ASSERT_TRUE((*tx)->exec(ctx, "INSERT INTO t VALUES (1), (1)").ok());  // checked at the end only
    Error err = (*tx)->commit(ctx);
    ASSERT_FALSE(err.ok());
    const auto* se = err.detail<ServerError>();
    ASSERT_NE(se, nullptr) << err.message();
    EXPECT_EQ(se->constraint, "t_x_key");
  }
  {
    auto tx = pool.begin(ctx);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE((*tx)->exec(ctx, "INSERT INTO t VALUES (2)").ok());
    EXPECT_TRUE((*tx)->commit(ctx).ok());
  }
  EXPECT_TRUE(pool.exec(ctx, "INSERT INTO t VALUES (3)").ok());
  auto returned = pool.queryInt64(ctx, "INSERT INTO t VALUES (4) RETURNING x");
  ASSERT_TRUE(returned.ok()) << returned.error().message();
  EXPECT_EQ(*returned, 4);
  EXPECT_FALSE(pool.queryEach(ctx, "INSERT INTO t VALUES (5) RETURNING x", {}, [](const Row&) { return Error(); }));
  EXPECT_EQ(db.scalar("SELECT count(*) FROM t"), "0");
  pool.setRehearsal(false);
  EXPECT_TRUE(pool.exec(ctx, "INSERT INTO t VALUES (6)").ok());
  EXPECT_EQ(db.scalar("SELECT string_agg(x::text, ',') FROM t"), "6");
}

TEST(Pg, DeadlineCancelsTheRunningStatement) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  Pool pool(db.dsn());
  const double limit = 0.5;
  auto start = std::chrono::steady_clock::now();
  Error err = pool.exec(deadline(limit), "SELECT pg_sleep(30), 'verdanel-deadline-probe'");
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(err.is(kErrDeadlineExceeded)) << err.message();
  // At the deadline the cancel request gets its grace and the server's
  // answer its own; nothing waits beyond them.
  EXPECT_LT(took, limit + std::chrono::duration<double>(kCancelGrace + kDrainGrace).count());
  // The server stopped the statement: nothing of ours is still running.
  std::string running;
  eventually(
      [&] {
        running = db.scalar(
            "SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%verdanel-deadline-probe%' "
            "AND state = 'active' AND pid <> pg_backend_pid()");
        return running == "0";
      },
      std::chrono::seconds(1));
  EXPECT_EQ(running, "0");
  // The pool hands out a fresh connection afterwards.
  EXPECT_TRUE(pool.ping(deadline(5)).ok());
}

// A batch in a transaction: one round trip, each statement's rows to its
// taker in order; the first failure names its statement's step, the server
// executes nothing after it, and the transaction is left to roll back. The
// same batch on the pool runs its statements one by one with the same
// result.
TEST(Pg, BatchesRunInOrderAndStopAtTheFirstFailure) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  db.query("CREATE TABLE t (x int PRIMARY KEY); CREATE SEQUENCE executed");
  Pool pool(db.dsn());
  auto ctx = deadline(5);
  const char* const insert = "INSERT INTO t SELECT $1::int WHERE nextval('executed') > 0 RETURNING x * 10";
  auto batch = [&](std::vector<int64_t> values, std::vector<int64_t>& got) {
    Batch b;
    for (int64_t v : values) {
      b.add("insert " + std::to_string(v), insert, {v}, [&got](const Rows& rows) {
        got.push_back(rows.front().getInt64(0));
        return Error();
      });
    }
    return b;
  };
  {
    auto tx = pool.beginWithFirstStatements(ctx);
    ASSERT_TRUE(tx.ok()) << tx.error().message();
    std::vector<int64_t> got;
    Batch b = batch({1, 2, 3}, got);
    ASSERT_FALSE((*tx)->run(ctx, b)) << "first batch";
    EXPECT_EQ(got, (std::vector<int64_t>{10, 20, 30}));
    got.clear();
    b = batch({4, 2, 5}, got);  // 2 is there already
    Error err = (*tx)->run(ctx, b);
    EXPECT_EQ(err.message().rfind("insert 2: ERROR: duplicate key value", 0), 0u) << err.message();
    EXPECT_EQ(got, (std::vector<int64_t>{40}));
  }
  EXPECT_EQ(db.scalar("SELECT count(*) FROM t"), "0") << "rolled back";
  EXPECT_EQ(db.scalar("SELECT last_value FROM executed"), "5") << "nothing after the failure executed";

  // A failure found while building: the statements before it run, then it
  // is the batch's error.
  {
    auto tx = pool.beginWithFirstStatements(ctx);
    ASSERT_TRUE(tx.ok());
    std::vector<int64_t> got;
    Batch b = batch({7}, got);
    b.fail(Error::make("no such key"));
    b.add("never", "SELECT 1/0", {});
    EXPECT_EQ((*tx)->run(ctx, b).message(), "no such key");
    EXPECT_EQ(got, (std::vector<int64_t>{70}));
    EXPECT_TRUE((*tx)->commit(ctx).ok());
  }
  EXPECT_EQ(db.scalar("SELECT string_agg(x::text, ',') FROM t"), "7");

  // Outside a transaction the statements go one at a time.
  std::vector<int64_t> got;
  Batch b = batch({8, 7, 9}, got);
  EXPECT_EQ(pool.run(ctx, b).message().rfind("insert 7: ERROR: duplicate key value", 0), 0u);
  EXPECT_EQ(got, (std::vector<int64_t>{80}));
  EXPECT_EQ(db.scalar("SELECT string_agg(x::text, ',' ORDER BY x) FROM t"), "7,8");
}

// A deadline inside a batch cancels the running statement on the server and
// names the batch's statement.
TEST(Pg, DeadlineInsideABatchCancelsIt) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  Pool pool(db.dsn());
  const double limit = 0.5;
  auto ctx = deadline(limit);
  auto tx = pool.beginWithFirstStatements(ctx);
  ASSERT_TRUE(tx.ok()) << tx.error().message();
  Batch b;
  b.add("first", "SELECT 1", {});
  b.add("sleep", "SELECT pg_sleep(30), 'verdanel-batch-probe'", {});
  b.add("after", "SELECT 2", {});
  auto start = std::chrono::steady_clock::now();
  Error err = (*tx)->run(ctx, b);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(err.message(), "sleep: context deadline exceeded");
  EXPECT_LT(took, limit + std::chrono::duration<double>(kCancelGrace + kDrainGrace).count());
  std::string running;
  eventually(
      [&] {
        running = db.scalar(
            "SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%verdanel-batch-probe%' "
            "AND state = 'active' AND pid <> pg_backend_pid()");
        return running == "0";
      },
      std::chrono::seconds(1));
  EXPECT_EQ(running, "0");
}

TEST(Pg, PoolReusesAndLimitsConnections) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  Pool pool(db.dsn());
  auto ctx = deadline(5);
  auto pid = [&] { return pool.queryInt64(ctx, "SELECT pg_backend_pid()"); };
  auto a = pid(), b = pid();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a, *b);  // an idle connection is reused
  std::vector<Lease> leases;
  for (int i = 0; i < 5; ++i) {
    auto l = pool.acquire(ctx);
    ASSERT_TRUE(l.ok()) << l.error().message();
    leases.push_back(std::move(l).value());
  }
  EXPECT_EQ(pool.acquire(ctx).error().message(), "database pool exhausted");
  leases.clear();
  // At most two idle connections are kept; the others are closed (the
  // server notices a moment later).
  std::string open;
  eventually(
      [&] {
        open = db.scalar(
            "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
            "AND pid <> pg_backend_pid()");
        return open == "2";
      },
      std::chrono::seconds(1));
  EXPECT_EQ(open, "2");
}

}  // namespace
}  // namespace verdanel::pg
