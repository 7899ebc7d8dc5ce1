// The store's account reads against a real database, and the mapping of the
// database's unique violations.
#include <gtest/gtest.h>

#include "storage/errors.hpp"
#include "pg/binary_copy.hpp"
#include "pg/querier.hpp"
#include "store_fixture.hpp"

namespace verdanel::store {
namespace {

using storetest::kHash;
using storetest::StoreTest;

using ReadsTest = StoreTest;

// Everything ListUsers hands over, copied as it comes.
Result<std::vector<userView>> listAll(postgresStore& st, const userFilter& filter = {}) {
  std::vector<userView> out;
  Error err = st.ListUsers(Context::background(), filter, [&](const userRow& u) {
    out.push_back(u.view());
    return Error();
  });
  if (err) return err;
  return out;
}

TEST_F(ReadsTest, ListUsersEmpty) {
  auto r = listAll(*st);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(r->empty());
}

TEST_F(ReadsTest, ListUsersLiveAccountsInIdOrder) {
  // Ids out of insertion order, and one soft-deleted account between them.
  ASSERT_EQ(db->tryExec("INSERT INTO users (id, name, email, password_hash, activated, application_role, created_at) "
                        "VALUES (30, 'Zoë', 'z@example.org', 'h', true, 'application:admin', "
                        "'2026-05-01 10:00:00.123456+00'), "
                        "(10, 'Ärger; DROP TABLE users; --', 'a@example.org', 'h', false, 'application:user', "
                        "'2026-04-01 08:30:00+00'), "
                        "(20, 'gone', 'g@example.org', 'h', true, 'application:user', now())"),
            "");
  ASSERT_EQ(db->tryExec("UPDATE users SET deleted_at = now() WHERE id = 20"), "");
  auto r = listAll(*st);
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->size(), 2u);
  userView first = (*r)[0];
  EXPECT_EQ(first.ID, 10);
  EXPECT_EQ(first.Name, "Ärger; DROP TABLE users; --");
  EXPECT_EQ(first.Email, "a@example.org");
  EXPECT_FALSE(first.Activated);
  EXPECT_EQ(first.Role, "application:user");
  EXPECT_EQ(first.CreatedAt.rfc3339(), "2026-04-01T08:30:00Z");
  userView second = (*r)[1];
  EXPECT_EQ(second.ID, 30);
  EXPECT_EQ(second.Name, "Zoë");
  EXPECT_TRUE(second.Activated);
  EXPECT_EQ(second.Role, "application:admin");
  EXPECT_EQ(second.CreatedAt.rfc3339(), "2026-05-01T10:00:00.123456Z");
}

TEST_F(ReadsTest, ListUsersAllDeletedIsEmpty) {
  ASSERT_EQ(db->tryExec("INSERT INTO users (name, email, password_hash, deleted_at) "
                        "VALUES ('a', 'a@example.org', 'h', now()), ('b', 'b@example.org', 'h', now())"),
            "");
  auto r = listAll(*st);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(r->empty());
}

TEST_F(ReadsTest, ListUsersManyRowsAndLongTexts) {
  // Many rows, and one name far longer than a piece of the stream.
  ASSERT_EQ(db->tryExec("INSERT INTO users (name, email, password_hash) "
                        "SELECT 'Name ' || i || repeat('ü', i % 300), 'user' || i || '@example.org', 'h' "
                        "FROM generate_series(1, 9000) AS i"),
            "");
  const std::string huge(3 << 20, 'x');
  ASSERT_EQ(db->tryExec("INSERT INTO users (name, email, password_hash) VALUES ('" + huge + "', 'huge@example.org', 'h')"),
            "");
  auto r = listAll(*st);
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->size(), 9001u);
  for (std::size_t i = 0; i < 9000; ++i) {
    const userView& u = (*r)[i];
    ASSERT_EQ(u.ID, static_cast<int64_t>(i + 1));
    std::string wantName = "Name " + std::to_string(i + 1);
    for (std::size_t k = 0; k < (i + 1) % 300; ++k) wantName += "ü";
    ASSERT_EQ(u.Name, wantName);
    ASSERT_EQ(u.Email, "user" + std::to_string(i + 1) + "@example.org");
  }
  EXPECT_EQ((*r)[9000].Name, huge);
  EXPECT_EQ((*r)[9000].Email, "huge@example.org");
}

TEST_F(ReadsTest, TimesKeepTheServersZoneOffset) {
  ASSERT_EQ(db->tryExec("ALTER DATABASE " + db->name() + " SET timezone = 'Asia/Kolkata'"), "");
  ASSERT_EQ(db->tryExec("INSERT INTO users (name, email, password_hash, created_at, updated_at) VALUES "
                        "('a', 'a@example.org', 'h', '2026-05-01 10:00:00.5+00', '2026-05-01 10:00:00+00')"),
            "");
  postgresStore fresh(db->dsn());  // a new session picks the setting up
  auto r = fresh.GetUser(ctx, "a@example.org");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->CreatedAt.rfc3339(), "2026-05-01T15:30:00.5+05:30");
  EXPECT_EQ(r->UpdatedAt.rfc3339Seconds(), "2026-05-01T15:30:00+05:30");
}

TEST_F(ReadsTest, ListUsersReadsTimesAsTheGeneralReaderDoes) {
  ASSERT_EQ(db->tryExec("INSERT INTO users (name, email, password_hash, created_at, updated_at) VALUES "
                        "('a', 'a@example.org', 'h', '2026-05-01 10:00:00.5+00', '1890-06-01 12:00:00+00'), "
                        "('b', 'b@example.org', 'h', '1969-12-31 23:59:59.999999+00', '2200-01-01 00:00:00.000001+00'), "
                        "('c', 'c@example.org', 'h', 'infinity', '-infinity')"),
            "");
  // Outside UTC the server sends each time's offset; in UTC none is needed.
  for (const char* zone : {"UTC", "Europe/Amsterdam"}) {
    SCOPED_TRACE(zone);
    ASSERT_EQ(db->tryExec("ALTER DATABASE " + db->name() + " SET timezone = '" + zone + "'"), "");
    postgresStore fresh(db->dsn());
    auto r = listAll(fresh);
    ASSERT_TRUE(r.ok()) << r.error().message();
    ASSERT_EQ(r->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      auto one = fresh.GetUser(ctx, std::string((*r)[i].Email));
      ASSERT_TRUE(one.ok()) << one.error().message();
      EXPECT_EQ((*r)[i].CreatedAt, one->CreatedAt);
      EXPECT_EQ((*r)[i].UpdatedAt, one->UpdatedAt);
    }
    EXPECT_EQ((*r)[2].CreatedAt.rfc3339(), "infinity");
    EXPECT_EQ((*r)[2].UpdatedAt.rfc3339(), "-infinity");
    // Amsterdam's local mean time of 1890 is +00:19:32.
    EXPECT_EQ((*r)[0].UpdatedAt.offsetSeconds, std::string(zone) == "UTC" ? 0 : 1172);
  }
}

TEST_F(ReadsTest, GetUserFindsLiveAccountsOnly) {
  auto live = create("nina@example.org", true, false, "Nina");
  auto gone = create("otto@example.org", true, false, "Otto");
  ASSERT_EQ(db->tryExec("UPDATE users SET deleted_at = now() WHERE id = " + std::to_string(gone.User.ID)), "");

  auto r = st->GetUser(ctx, "nina@example.org");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->ID, live.User.ID);
  EXPECT_EQ(r->Name, "Nina");
  EXPECT_EQ(r->CreatedAt, live.User.CreatedAt);
  EXPECT_EQ(r->UpdatedAt, live.User.UpdatedAt);
  // The database compares addresses case-insensitively (citext).
  EXPECT_TRUE(st->GetUser(ctx, "NINA@Example.org").ok());

  for (const char* email : {"otto@example.org", "nobody@example.org", " nina@example.org", "nina@example.org'--"}) {
    SCOPED_TRACE(email);
    auto missing = st->GetUser(ctx, email);
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().is(errUserNotFound));
    EXPECT_EQ(missing.error().message(), "user not found");
  }
}

TEST_F(ReadsTest, ReadsOfAnUnreachableServerReturnTheClientsError) {
  postgresStore nowhere("host=/nonexistent-socket-dir port=1 connect_timeout=2");
  auto list = listAll(nowhere);
  ASSERT_FALSE(list.ok());
  EXPECT_FALSE(list.error().message().empty());
  auto one = nowhere.GetUser(ctx, "a@example.org");
  ASSERT_FALSE(one.ok());
  EXPECT_FALSE(one.error().is(errUserNotFound));
}

// The row-at-a-time read under ListUsers.
TEST_F(ReadsTest, QueryEachHandsOverRowsAsTheyCome) {
  pg::Pool& pool = st->pool();
  std::vector<int64_t> seen;
  auto collect = [&](const pg::Row& row) {
    seen.push_back(row.getInt64(0));
    return Error();
  };
  ASSERT_FALSE(pool.queryEach(ctx, "SELECT i FROM generate_series(1, $1::int) AS i", {int64_t{5}}, collect));
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3, 4, 5}));

  // A server error part-way is returned after the rows before it.
  seen.clear();
  Error err = pool.queryEach(ctx, "SELECT 10 / (4 - i) FROM generate_series(1, 6) AS i", {}, collect);
  ASSERT_TRUE(err);
  const auto* se = err.detail<pg::ServerError>();
  ASSERT_NE(se, nullptr) << err.message();
  EXPECT_EQ(se->sqlstate, "22012");
  EXPECT_EQ(seen, (std::vector<int64_t>{3, 5, 10}));

  // The handler's own error stops the handing on; the connection stays usable.
  seen.clear();
  err = pool.queryEach(ctx, "SELECT i FROM generate_series(1, 1000) AS i", {}, [&](const pg::Row& row) {
    seen.push_back(row.getInt64(0));
    return seen.size() == 2 ? Error::make("enough") : Error();
  });
  EXPECT_EQ(err.message(), "enough");
  EXPECT_EQ(seen.size(), 2u);
  auto after = pool.queryInt64(ctx, "SELECT 42");
  ASSERT_TRUE(after.ok()) << after.error().message();
  EXPECT_EQ(*after, 42);

  // The deadline holds while rows are still coming.
  auto start = std::chrono::steady_clock::now();
  err = pool.queryEach(Context::background().withTimeout(std::chrono::milliseconds(300)),
                       "SELECT pg_sleep(0.05) FROM generate_series(1, 100)", {}, [](const pg::Row&) { return Error(); });
  EXPECT_TRUE(err.is(pg::ErrDeadlineExceeded)) << err.message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// The copy stream under ListUsers: its deadline is a pause, not a total.
TEST_F(ReadsTest, CopyOutWaitsForEachPauseNotForTheWhole) {
  pg::Pool& pool = st->pool();
  const auto pause = std::chrono::milliseconds(400);
  // Rows larger than the server's send buffer go out one by one.
  auto copy = [&](const std::string& select, std::size_t& rows) {
    rows = 0;
    return pool.copyOut(Context::background(), "COPY (" + select + ") TO STDOUT", pause, [&](std::string_view) {
      ++rows;
      return Error();
    });
  };
  std::size_t rows = 0;

  // Forty pauses of 50 ms, two seconds in all: five times the pause.
  auto start = std::chrono::steady_clock::now();
  Error err = copy("SELECT repeat('x', 20000), pg_sleep(0.05) FROM generate_series(1, 40)", rows);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(rows, 40u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

  // Rows, then a server that stops sending: the stream ends a pause after
  // the last answer, the statement is cancelled on the server.
  start = std::chrono::steady_clock::now();
  err = copy("SELECT CASE WHEN i <= 5 THEN repeat('x', 20000) ELSE repeat('y', 20000 + pg_sleep(30)::text::int) END "
             "FROM generate_series(1, 10) AS i",
             rows);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(err.is(pg::ErrDeadlineExceeded)) << err.message();
  // The server may hold back the end of its last row in its send buffer.
  EXPECT_GE(rows, 4u);
  EXPECT_LE(rows, 5u);
  EXPECT_GE(took, pause);
  EXPECT_LT(took, std::chrono::seconds(3));

  // The same for rows one result each (a filtered list).
  start = std::chrono::steady_clock::now();
  rows = 0;
  err = pool.queryEach(Context::background(), "SELECT repeat('x', 20000), pg_sleep(0.05) FROM generate_series(1, 20)",
                       {}, pause,
                       [&](const pg::Row&) {
                         ++rows;
                         return Error();
                       });
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(rows, 20u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  start = std::chrono::steady_clock::now();
  err = pool.queryEach(Context::background(), "SELECT i, CASE WHEN i > 3 THEN pg_sleep(30) END FROM generate_series(1, 5) AS i",
                       {}, pause, [](const pg::Row&) { return Error(); });
  EXPECT_TRUE(err.is(pg::ErrDeadlineExceeded)) << err.message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

  // No first answer within the pause.
  start = std::chrono::steady_clock::now();
  err = copy("SELECT pg_sleep(30)", rows);
  EXPECT_TRUE(err.is(pg::ErrDeadlineExceeded)) << err.message();
  EXPECT_EQ(rows, 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

  // The caller's own deadline still holds over a stream that keeps moving.
  start = std::chrono::steady_clock::now();
  err = pool.copyOut(Context::background().withTimeout(std::chrono::milliseconds(600)),
                     "COPY (SELECT repeat('x', 20000), pg_sleep(0.05) FROM generate_series(1, 100)) TO STDOUT", pause,
                     [](std::string_view) { return Error(); });
  EXPECT_TRUE(err.is(pg::ErrDeadlineExceeded)) << err.message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

  // A server error part-way, and a statement that is no copy.
  err = copy("SELECT 10 / (4 - i) FROM generate_series(1, 6) AS i", rows);
  const auto* se = err.detail<pg::ServerError>();
  ASSERT_NE(se, nullptr) << err.message();
  EXPECT_EQ(se->sqlstate, "22012");
  err = pool.copyOut(Context::background(), "SELECT 1", pause, [](std::string_view) { return Error(); });
  EXPECT_EQ(err.message(), "statement is not COPY TO STDOUT");

  // The handler's error ends the stream at once; the pool opens a new
  // connection for what follows.
  err = copy("SELECT i FROM generate_series(1, 1000000) AS i", rows);
  ASSERT_FALSE(err);
  EXPECT_EQ(rows, 1000000u);
  rows = 0;
  err = pool.copyOut(Context::background(), "COPY (SELECT i FROM generate_series(1, 1000000) AS i) TO STDOUT", pause,
                     [&](std::string_view) { return ++rows == 3 ? Error::make("disk full") : Error(); });
  EXPECT_EQ(err.message(), "disk full");
  EXPECT_EQ(rows, 3u);
  auto after = pool.queryInt64(ctx, "SELECT 42");
  ASSERT_TRUE(after.ok()) << after.error().message();
}

TEST(BinaryCopy, ReadsRowsAndRefusesDamagedOnes) {
  const std::string header("PGCOPY\n\377\r\n\0\0\0\0\0\0\0\0\0", 19);
  auto be = [](uint64_t v, int n) {
    std::string out;
    for (int i = n - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
  };
  // Two fields: int8 42 and NULL.
  const std::string row = be(2, 2) + be(8, 4) + be(42, 8) + be(0xffffffff, 4);
  pg::BinaryCopy c;
  const std::string first = header + row;  // the fields point into the message
  auto r = c.read(first);
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_TRUE(*r);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(*pg::binaryInt64(c.field(0)), 42);
  EXPECT_FALSE(c.field(1).has_value());
  r = c.read(be(0xffff, 2));  // the trailer
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);

  for (const std::string& bad : {std::string("PGCOPY"), header + be(1, 2) + be(9, 4) + "short", header + row + "x"}) {
    pg::BinaryCopy fresh;
    EXPECT_FALSE(fresh.read(bad).ok());
  }
  EXPECT_FALSE(pg::binaryInt64(std::string_view("1234")).ok());
  EXPECT_FALSE(pg::binaryBool(std::nullopt).ok());
  // Microseconds before 2000 and a zone offset.
  auto t = pg::binaryTimestamp(std::string_view(be(static_cast<uint64_t>(-1), 8)), 3600);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->rfc3339(), "2000-01-01T00:59:59.999999+01:00");
  EXPECT_EQ(pg::binaryTimestamp(std::string_view(be(0x7fffffffffffffffULL, 8)), 0)->rfc3339(), "infinity");
  EXPECT_EQ(pg::binaryTimestamp(std::string_view(be(0x8000000000000000ULL, 8)), 0)->rfc3339(), "-infinity");
}

TEST(MapPostgresError, OnlyTheEmailKeyBecomesDuplicateEmail) {
  struct Case {
    const char* name;
    Error in;
    bool duplicate;
  };
  const std::vector<Case> cases = {
      {"email key", Error::withDetail("dup", pg::ServerError{"23505", "users_email_key"}), true},
      {"wrapped email key",
       Error::wrap("insert", Error::withDetail("dup", pg::ServerError{"23505", "users_email_key"})), true},
      {"other unique constraint", Error::withDetail("dup", pg::ServerError{"23505", "users_pkey"}), false},
      {"email key, other code", Error::withDetail("chk", pg::ServerError{"23514", "users_email_key"}), false},
      {"not a server error", Error::make("connection refused"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error out = mapPostgresError(c.in);
    EXPECT_EQ(out.is(storage::ErrDuplicateEmail), c.duplicate);
    if (!c.duplicate) {
      EXPECT_EQ(out.message(), c.in.message());
    }
  }
  EXPECT_FALSE(mapPostgresError(Error()));
}

TEST_F(ReadsTest, UniqueViolationOfAnotherConstraintStaysTheDatabasesError) {
  ASSERT_EQ(db->tryExec("CREATE UNIQUE INDEX users_name_key ON users (name)"), "");
  create("p1@example.org", true, false, "Same");
  createUserInput in{"Same", "p2@example.org", kHash, true, "application:user", false, std::chrono::hours(1)};
  auto r = st->CreateUser(ctx, in);
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().is(storage::ErrDuplicateEmail));
  const auto* se = r.error().detail<pg::ServerError>();
  ASSERT_NE(se, nullptr) << r.error().message();
  EXPECT_EQ(se->sqlstate, "23505");
  EXPECT_EQ(se->constraint, "users_name_key");
}

}  // namespace
}  // namespace verdanel::store
