// The store's account reads against a real database, and the mapping of the
// database's unique violations.
#include <gtest/gtest.h>

#include <algorithm>

#include "pg/binary_copy.hpp"
#include "pg/querier.hpp"
#include "store/errors.hpp"
#include "store_fixture.hpp"
#include "support/session.hpp"

namespace verdanel::store {
namespace {

using storetest::kHash;
using storetest::StoreTest;

using ReadsTest = StoreTest;

// Everything listUsers hands over, copied as it comes.
Result<std::vector<UserView>> listAll(PostgresStore& st, const UserFilter& filter = {}) {
  std::vector<UserView> out;
  Error err = st.listUsers(Context::background(), filter, [&](const UserRow& u) {
    out.push_back(u.view());
    return Error();
  });
  if (err) return err;
  return out;
}

TEST_F(ReadsTest, ListUsersEmpty) {
  auto r = listAll(*st_);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(r->empty());
}

TEST_F(ReadsTest, ListUsersLiveAccountsInIdOrder) {
  // Ids out of insertion order, and one soft-deleted account between them.
  ASSERT_EQ(db_->tryExec("INSERT INTO users (id, name, email, password_hash, activated, application_role, created_at) "
                         "VALUES (30, 'Zoë', 'z@example.org', 'h', true, 'application:admin', "
                         "'2026-05-01 10:00:00.123456+00'), "
                         "(10, 'Ärger; DROP TABLE users; --', 'a@example.org', 'h', false, 'application:user', "
                         "'2026-04-01 08:30:00+00'), "
                         "(20, 'gone', 'g@example.org', 'h', true, 'application:user', now())"),
            "");
  ASSERT_EQ(db_->tryExec("UPDATE users SET deleted_at = now() WHERE id = 20"), "");
  auto r = listAll(*st_);
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->size(), 2u);
  UserView first = (*r)[0];
  EXPECT_EQ(first.id, 10);
  EXPECT_EQ(first.name, "Ärger; DROP TABLE users; --");
  EXPECT_EQ(first.email, "a@example.org");
  EXPECT_FALSE(first.activated);
  EXPECT_EQ(first.role, "application:user");
  EXPECT_EQ(first.createdAt.rfc3339(), "2026-04-01T08:30:00Z");
  UserView second = (*r)[1];
  EXPECT_EQ(second.id, 30);
  EXPECT_EQ(second.name, "Zoë");
  EXPECT_TRUE(second.activated);
  EXPECT_EQ(second.role, "application:admin");
  EXPECT_EQ(second.createdAt.rfc3339(), "2026-05-01T10:00:00.123456Z");
}

TEST_F(ReadsTest, ListUsersAllDeletedIsEmpty) {
  ASSERT_EQ(db_->tryExec("INSERT INTO users (name, email, password_hash, deleted_at) "
                         "VALUES ('a', 'a@example.org', 'h', now()), ('b', 'b@example.org', 'h', now())"),
            "");
  auto r = listAll(*st_);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(r->empty());
}

TEST_F(ReadsTest, ListUsersManyRowsAndLongTexts) {
  // Many rows, and one name far longer than a piece of the stream.
  ASSERT_EQ(db_->tryExec("INSERT INTO users (name, email, password_hash) "
                         "SELECT 'Name ' || i || repeat('ü', i % 300), 'user' || i || '@example.org', 'h' "
                         "FROM generate_series(1, 9000) AS i"),
            "");
  const std::string huge(3 << 20, 'x');
  ASSERT_EQ(
      db_->tryExec("INSERT INTO users (name, email, password_hash) VALUES ('" + huge + "', 'huge@example.org', 'h')"),
      "");
  auto r = listAll(*st_);
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->size(), 9001u);
  for (std::size_t i = 0; i < 9000; ++i) {
    const UserView& u = (*r)[i];
    ASSERT_EQ(u.id, static_cast<int64_t>(i + 1));
    std::string wantName = "Name " + std::to_string(i + 1);
    for (std::size_t k = 0; k < (i + 1) % 300; ++k) wantName += "ü";
    ASSERT_EQ(u.name, wantName);
    ASSERT_EQ(u.email, "user" + std::to_string(i + 1) + "@example.org");
  }
  EXPECT_EQ((*r)[9000].name, huge);
  EXPECT_EQ((*r)[9000].email, "huge@example.org");
}

// The search compares the address as plain text so that a trigram index can
// serve it; it finds exactly what the comparison on the address's
// case-insensitive type found, for a table of searches with LIKE's own
// characters, letter case beyond ASCII and an address in mixed case.
TEST_F(ReadsTest, SearchFindsWhatTheCaseInsensitiveTypeFound) {
  ASSERT_EQ(db_->tryExec(R"sql(
    INSERT INTO users (name, email, password_hash, activated) VALUES
      ('Ada Admin', 'Ada@Example.ORG', 'h', true),
      ('100% Gärtner', 'percent@example.org', 'h', true),
      ('snake_case', 'snake@example.org', 'h', true),
      ('Back\slash', 'back\slash@example.org', 'h', true),
      ('ÄRGER Ölmühle', 'Ärger@Mühle.example', 'h', false),
      ('Plain', 'x_y@example.org', 'h', true),
      ('Zoë', 'ZOË@EXAMPLE.NET', 'h', true))sql"),
            "");
  testing::Session session(db_->dsn());
  const std::string before =
      "SELECT coalesce(string_agg(email::text, ' ' ORDER BY id), '') FROM users WHERE deleted_at IS NULL AND "
      "(name ILIKE $1 OR email ILIKE $1)";
  // The search, and whether anyone matches it.
  const std::vector<std::pair<std::string, bool>> searches{
      {"ada", true},  {"EXAMPLE.org", true}, {"%", true},      {"0%", true},   {"_", true},   {"e_c", true},
      {"x_y", true},  {"\\", true},          {"k\\s", true},   {"\\%", false}, {"%%", false}, {"gärt", true},
      {"GÄRT", true}, {"ärger", true},       {"MÜHLE", true},  {"ölm", true},  {"zoë", true}, {"ZOË@example", true},
      {"@", true},    {".net", true},        {"nobody", false}};
  for (const auto& [search, found] : searches) {
    SCOPED_TRACE(search);
    std::string pattern = "%";
    for (char c : search) {
      if (c == '\\' || c == '%' || c == '_') pattern += '\\';
      pattern += c;
    }
    pattern += '%';
    const std::string want = session.scalar(before, {pattern});
    auto got = listAll(*st_, UserFilter{std::nullopt, "", search});
    ASSERT_TRUE(got.ok()) << got.error().message();
    std::string emails;
    for (const UserView& u : *got) emails += (emails.empty() ? "" : " ") + u.email;
    EXPECT_EQ(emails, want);
    EXPECT_EQ(want != "", found) << want;
  }

  // With the indexes the manual recommends, the search is served by them.
  ASSERT_EQ(db_->tryExec("CREATE EXTENSION IF NOT EXISTS pg_trgm; "
                         "CREATE INDEX users_name_trgm ON users USING gin (name gin_trgm_ops); "
                         "CREATE INDEX users_email_trgm ON users USING gin ((email::text) gin_trgm_ops)"),
            "");
  UserListQuery q = buildUserListQuery(UserFilter{std::nullopt, "", "mühle"});
  ASSERT_EQ(q.params.size(), 1u);
  std::string plan;
  ASSERT_EQ(session.tryExec("SET enable_seqscan = off; SET enable_indexscan = off"), "");
  for (const auto& row : session.query("EXPLAIN " + q.sql, {"%mühle%"})) { plan += row[0] + "\n"; }
  EXPECT_NE(plan.find("users_email_trgm"), std::string::npos) << plan;
  EXPECT_NE(plan.find("users_name_trgm"), std::string::npos) << plan;
}

TEST_F(ReadsTest, TimesKeepTheServersZoneOffset) {
  ASSERT_EQ(db_->tryExec("ALTER DATABASE " + db_->name() + " SET timezone = 'Asia/Kolkata'"), "");
  ASSERT_EQ(db_->tryExec("INSERT INTO users (name, email, password_hash, created_at, updated_at) VALUES "
                         "('a', 'a@example.org', 'h', '2026-05-01 10:00:00.5+00', '2026-05-01 10:00:00+00')"),
            "");
  PostgresStore fresh(db_->dsn());  // a new session picks the setting up
  auto r = fresh.getUser(ctx_, "a@example.org");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->createdAt.rfc3339(), "2026-05-01T15:30:00.5+05:30");
  EXPECT_EQ(r->updatedAt.rfc3339Seconds(), "2026-05-01T15:30:00+05:30");
}

TEST_F(ReadsTest, ListUsersReadsTimesAsTheGeneralReaderDoes) {
  ASSERT_EQ(
      db_->tryExec("INSERT INTO users (name, email, password_hash, created_at, updated_at) VALUES "
                   "('a', 'a@example.org', 'h', '2026-05-01 10:00:00.5+00', '1890-06-01 12:00:00+00'), "
                   "('b', 'b@example.org', 'h', '1969-12-31 23:59:59.999999+00', '2200-01-01 00:00:00.000001+00'), "
                   "('c', 'c@example.org', 'h', 'infinity', '-infinity')"),
      "");
  // Outside UTC the server sends each time's offset; in UTC none is needed.
  for (const char* zone : {"UTC", "Europe/Amsterdam"}) {
    SCOPED_TRACE(zone);
    ASSERT_EQ(db_->tryExec("ALTER DATABASE " + db_->name() + " SET timezone = '" + zone + "'"), "");
    PostgresStore fresh(db_->dsn());
    auto r = listAll(fresh);
    ASSERT_TRUE(r.ok()) << r.error().message();
    ASSERT_EQ(r->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      auto one = fresh.getUser(ctx_, std::string((*r)[i].email));
      ASSERT_TRUE(one.ok()) << one.error().message();
      EXPECT_EQ((*r)[i].createdAt, one->createdAt);
      EXPECT_EQ((*r)[i].updatedAt, one->updatedAt);
    }
    EXPECT_EQ((*r)[2].createdAt.rfc3339(), "infinity");
    EXPECT_EQ((*r)[2].updatedAt.rfc3339(), "-infinity");
    // Amsterdam's local mean time of 1890 is +00:19:32.
    EXPECT_EQ((*r)[0].updatedAt.offsetSeconds, std::string(zone) == "UTC" ? 0 : 1172);
  }
}

// A listing that shows no update times leaves them on the server: every
// other field of every account is what the full listing gives, on the
// streamed path and on the filtered one, in UTC and outside it.
TEST_F(ReadsTest, ListingsWithoutUpdateTimesGiveEverythingElse) {
  ASSERT_EQ(
      db_->tryExec("INSERT INTO users (id, name, email, password_hash, activated, created_at, updated_at) VALUES "
                   "(1, 'a', 'a@example.org', 'h', true, '2026-05-01 10:00:00.5+00', '1890-06-01 12:00:00+00'), "
                   "(2, 'b', 'b@example.org', 'h', false, '1969-12-31 23:59:59.999999+00', '2200-01-01 00:00:00+00'), "
                   "(3, 'c', 'c@example.org', 'h', false, 'infinity', '-infinity'), "
                   "(4, 'd', 'd@example.org', 'h', false, '-infinity', 'infinity')"),
      "");
  ASSERT_EQ(db_->tryExec("INSERT INTO tokens (hash, user_id, expiry, scope) VALUES "
                         "(sha256('t2'), 2, '2999-01-01 00:00:00+00', 'activation'), "
                         "(sha256('t4'), 4, '2000-01-01 00:00:00+00', 'activation')"),
            "");
  ASSERT_EQ(db_->tryExec("INSERT INTO gardens (id, name) VALUES (7, 'g')"), "");
  ASSERT_EQ(
      db_->tryExec("INSERT INTO garden_members (garden_id, user_id, role) VALUES (7, 1, 'owner'), (7, 3, 'viewer')"),
      "");
  // Each account as one line of everything but its update time; the update
  // times alone.
  auto listed = [&](PostgresStore& st, UserFilter f, std::string& times) -> Result<std::string> {
    std::string out;
    times.clear();
    Error err = st.listUsers(ctx_, f, [&](const UserRow& u) {
      out += std::to_string(u.id) + " " + std::string(u.name) + " " + std::string(u.email) + " " +
             (u.activated ? "true " : "false ") + std::string(u.role) + " " + u.createdAt.rfc3339() + " " +
             (u.tokenExpiry ? u.tokenExpiry->rfc3339() : "-") + " " + std::to_string(u.gardenID) + " " +
             std::string(u.gardenRole) + "\n";
      times += u.updatedAt.rfc3339() + " ";
      return Error();
    });
    if (err) return err;
    return out;
  };
  UserFilter role;
  role.role = "application:user";
  UserFilter pending;
  pending.invitation = UserFilter::Invitation::kPending;
  UserFilter lapsed;
  lapsed.invitation = UserFilter::Invitation::kLapsed;
  lapsed.firstMembership = true;
  UserFilter members;
  members.firstMembership = true;
  const std::vector<std::pair<const char*, UserFilter>> filters{{"streamed", UserFilter{}},
                                                                {"streamed with memberships", members},
                                                                {"a role", role},
                                                                {"pending", pending},
                                                                {"lapsed with memberships", lapsed}};
  for (const char* zone : {"UTC", "Europe/Amsterdam"}) {
    ASSERT_EQ(db_->tryExec("ALTER DATABASE " + db_->name() + " SET timezone = '" + zone + "'"), "");
    PostgresStore fresh(db_->dsn());
    for (const auto& [name, filter] : filters) {
      SCOPED_TRACE(std::string(zone) + ", " + name);
      std::string withTimes, without;
      auto full = listed(fresh, filter, withTimes);
      ASSERT_TRUE(full.ok()) << full.error().message();
      ASSERT_NE(*full, "");
      std::string zero;
      for (std::size_t i = 0; i < static_cast<std::size_t>(std::count(full->begin(), full->end(), '\n')); ++i)
        zero += Timestamp().rfc3339() + " ";
      ASSERT_NE(withTimes, zero);
      UserFilter lean = filter;
      lean.updateTimes = false;
      auto got = listed(fresh, lean, without);
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, *full);
      EXPECT_EQ(without, zero);
    }
  }
}

TEST_F(ReadsTest, GetUserFindsLiveAccountsOnly) {
  auto live = create("nina@example.org", true, false, "Nina");
  auto gone = create("otto@example.org", true, false, "Otto");
  ASSERT_EQ(db_->tryExec("UPDATE users SET deleted_at = now() WHERE id = " + std::to_string(gone.user.id)), "");

  auto r = st_->getUser(ctx_, "nina@example.org");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->id, live.user.id);
  EXPECT_EQ(r->name, "Nina");
  EXPECT_EQ(r->createdAt, live.user.createdAt);
  EXPECT_EQ(r->updatedAt, live.user.updatedAt);
  // The database compares addresses case-insensitively (citext).
  EXPECT_TRUE(st_->getUser(ctx_, "NINA@Example.org").ok());

  for (const char* email : {"otto@example.org", "nobody@example.org", " nina@example.org", "nina@example.org'--"}) {
    SCOPED_TRACE(email);
    auto missing = st_->getUser(ctx_, email);
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().is(kErrUserNotFound));
    EXPECT_EQ(missing.error().message(), "user not found");
  }
}

TEST_F(ReadsTest, ReadsOfAnUnreachableServerReturnTheClientsError) {
  PostgresStore nowhere("host=/nonexistent-socket-dir port=1 connect_timeout=2");
  auto list = listAll(nowhere);
  ASSERT_FALSE(list.ok());
  EXPECT_FALSE(list.error().message().empty());
  auto one = nowhere.getUser(ctx_, "a@example.org");
  ASSERT_FALSE(one.ok());
  EXPECT_FALSE(one.error().is(kErrUserNotFound));
}

// The row-at-a-time read under listUsers.
TEST_F(ReadsTest, QueryEachHandsOverRowsAsTheyCome) {
  pg::Pool& pool = st_->pool();
  std::vector<int64_t> seen;
  auto collect = [&](const pg::Row& row) {
    seen.push_back(row.getInt64(0));
    return Error();
  };
  ASSERT_FALSE(pool.queryEach(ctx_, "SELECT i FROM generate_series(1, $1::int) AS i", {int64_t{5}}, collect));
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3, 4, 5}));

  // A server error part-way is returned after the rows before it.
  seen.clear();
  Error err = pool.queryEach(ctx_, "SELECT 10 / (4 - i) FROM generate_series(1, 6) AS i", {}, collect);
  ASSERT_TRUE(err);
  const auto* se = err.detail<pg::ServerError>();
  ASSERT_NE(se, nullptr) << err.message();
  EXPECT_EQ(se->sqlstate, "22012");
  EXPECT_EQ(seen, (std::vector<int64_t>{3, 5, 10}));

  // The handler's own error stops the handing on; the connection stays usable.
  seen.clear();
  err = pool.queryEach(ctx_, "SELECT i FROM generate_series(1, 1000) AS i", {}, [&](const pg::Row& row) {
    seen.push_back(row.getInt64(0));
    return seen.size() == 2 ? Error::make("enough") : Error();
  });
  EXPECT_EQ(err.message(), "enough");
  EXPECT_EQ(seen.size(), 2u);
  auto after = pool.queryInt64(ctx_, "SELECT 42");
  ASSERT_TRUE(after.ok()) << after.error().message();
  EXPECT_EQ(*after, 42);

  // The deadline holds while rows are still coming.
  auto start = std::chrono::steady_clock::now();
  err =
      pool.queryEach(Context::background().withTimeout(std::chrono::milliseconds(300)),
                     "SELECT pg_sleep(0.05) FROM generate_series(1, 100)", {}, [](const pg::Row&) { return Error(); });
  EXPECT_TRUE(err.is(pg::kErrDeadlineExceeded)) << err.message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// The copy stream under listUsers: its deadline is a pause, not a total.
TEST_F(ReadsTest, CopyOutWaitsForEachPauseNotForTheWhole) {
  pg::Pool& pool = st_->pool();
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
  err = copy(
      "SELECT CASE WHEN i <= 5 THEN repeat('x', 20000) ELSE repeat('y', 20000 + pg_sleep(30)::text::int) END "
      "FROM generate_series(1, 10) AS i",
      rows);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(err.is(pg::kErrDeadlineExceeded)) << err.message();
  // The server may hold back the end of its last row in its send buffer.
  EXPECT_GE(rows, 4u);
  EXPECT_LE(rows, 5u);
  EXPECT_GE(took, pause);
  EXPECT_LT(took, std::chrono::seconds(3));

  // The same for rows one result each (a filtered list).
  start = std::chrono::steady_clock::now();
  rows = 0;
  err = pool.queryEach(Context::background(), "SELECT repeat('x', 20000), pg_sleep(0.05) FROM generate_series(1, 20)",
                       {}, pause, [&](const pg::Row&) {
                         ++rows;
                         return Error();
                       });
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(rows, 20u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  start = std::chrono::steady_clock::now();
  err = pool.queryEach(Context::background(),
                       "SELECT i, CASE WHEN i > 3 THEN pg_sleep(30) END FROM generate_series(1, 5) AS i", {}, pause,
                       [](const pg::Row&) { return Error(); });
  EXPECT_TRUE(err.is(pg::kErrDeadlineExceeded)) << err.message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

  // No first answer within the pause.
  start = std::chrono::steady_clock::now();
  err = copy("SELECT pg_sleep(30)", rows);
  EXPECT_TRUE(err.is(pg::kErrDeadlineExceeded)) << err.message();
  EXPECT_EQ(rows, 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

  // The caller's own deadline still holds over a stream that keeps moving.
  start = std::chrono::steady_clock::now();
  err = pool.copyOut(Context::background().withTimeout(std::chrono::milliseconds(600)),
                     "COPY (SELECT repeat('x', 20000), pg_sleep(0.05) FROM generate_series(1, 100)) TO STDOUT", pause,
                     [](std::string_view) { return Error(); });
  EXPECT_TRUE(err.is(pg::kErrDeadlineExceeded)) << err.message();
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
  auto after = pool.queryInt64(ctx_, "SELECT 42");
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
    EXPECT_EQ(out.is(store::kErrDuplicateEmail), c.duplicate);
    if (!c.duplicate) { EXPECT_EQ(out.message(), c.in.message()); }
  }
  EXPECT_FALSE(mapPostgresError(Error()));
}

TEST_F(ReadsTest, UniqueViolationOfAnotherConstraintStaysTheDatabasesError) {
  ASSERT_EQ(db_->tryExec("CREATE UNIQUE INDEX users_name_key ON users (name)"), "");
  create("p1@example.org", true, false, "Same");
  CreateUserInput in{"Same", "p2@example.org", kHash, true, "application:user", false, std::chrono::hours(1)};
  auto r = st_->createUser(ctx_, in);
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().is(store::kErrDuplicateEmail));
  const auto* se = r.error().detail<pg::ServerError>();
  ASSERT_NE(se, nullptr) << r.error().message();
  EXPECT_EQ(se->sqlstate, "23505");
  EXPECT_EQ(se->constraint, "users_name_key");
}

// The gardens' listing reads every garden's first live owner and live
// members in one grouping over the memberships. It gives what one
// correlated read per garden gave, for gardens without members, with only
// deleted members, with a deleted owner who joined first, with owners who
// joined at the same instant (the lower account id wins), with an owner who
// is not the first member, with an address in mixed case and with ids out
// of insertion order; times are exact also outside UTC.
TEST_F(ReadsTest, GardenListGivesWhatTheCorrelatedReadsGave) {
  ASSERT_EQ(db_->tryExec(R"sql(
    INSERT INTO users (id, name, email, password_hash, deleted_at) VALUES
      (1, 'Ann', 'Ann@Example.ORG', 'h', NULL),
      (2, 'Ben', 'ben@example.org', 'h', NULL),
      (3, 'Cem', 'cem@example.org', 'h', now()),
      (4, 'Dora', 'dora@example.org', 'h', NULL),
      (5, 'Eve', 'eve@example.org', 'h', now());
    INSERT INTO gardens (id, name, created_at) VALUES
      (40, 'Ohne Mitglieder', '2026-04-01 08:00:00+00'),
      (7, 'Nur Gelöschte', '2026-04-01 08:00:00.123456+00'),
      (12, 'Gelöschter erster Besitzer', '1890-06-01 12:00:00+00'),
      (3, 'Gleichzeitig', 'infinity'),
      (25, 'Besitzer später', '2026-04-02 09:30:00.5+02'),
      (9, 'Kein Besitzer', '-infinity'),
      (30, 'Groß und klein', '2026-04-03 00:00:00+00');
    INSERT INTO garden_members (garden_id, user_id, role, joined_at) VALUES
      (7, 3, 'owner', '2026-01-01'), (7, 5, 'member', '2026-01-01'),
      (12, 3, 'owner', '2026-01-01'), (12, 2, 'owner', '2026-01-03'), (12, 4, 'member', '2026-01-02'),
      (3, 4, 'owner', '2026-01-01'), (3, 2, 'owner', '2026-01-01'), (3, 1, 'owner', '2026-01-02'),
      (25, 1, 'member', '2026-01-01'), (25, 4, 'owner', '2026-01-05'), (25, 2, 'owner', '2026-01-06'),
      (9, 1, 'viewer', '2026-01-01'), (9, 2, 'admin', '2026-01-01'), (9, 3, 'owner', '2026-01-01'),
      (30, 1, 'owner', '2026-01-01'))sql"),
            "");
  const std::string before =
      "SELECT g.id, g.name, "
      "COALESCE((SELECT u.email FROM garden_members m JOIN users u ON u.id = m.user_id "
      "WHERE m.garden_id = g.id AND m.role = 'owner' AND u.deleted_at IS NULL "
      "ORDER BY m.joined_at, u.id LIMIT 1), ''), "
      "(SELECT count(*) FROM garden_members m JOIN users u ON u.id = m.user_id "
      "WHERE m.garden_id = g.id AND u.deleted_at IS NULL), "
      "g.created_at FROM gardens g ORDER BY g.id ASC";
  for (const char* zone : {"UTC", "Europe/Amsterdam", "Asia/Kolkata"}) {
    SCOPED_TRACE(zone);
    ASSERT_EQ(db_->tryExec("ALTER DATABASE " + db_->name() + " SET timezone = '" + zone + "'"), "");
    testing::Session session(db_->dsn());
    std::string want;
    for (const auto& row : session.query(before)) {
      auto created = Timestamp::parsePostgres(row[4]);
      ASSERT_TRUE(created.has_value()) << row[4];
      want += row[0] + "|" + row[1] + "|" + row[2] + "|" + row[3] + "|" + created->rfc3339() + "\n";
    }
    PostgresStore fresh(db_->dsn());
    std::string got;
    Error err = fresh.listGardens(ctx_, [&](const GardenRow& g) {
      got += std::to_string(g.id) + "|" + std::string(g.name) + "|" + std::string(g.owner) + "|" +
             std::to_string(g.members) + "|" + g.createdAt.rfc3339() + "\n";
      return Error();
    });
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(got, want);
    // What the fixture is there to show.
    EXPECT_NE(want.find("3|Gleichzeitig|ben@example.org|3|infinity\n"), std::string::npos) << want;
    EXPECT_NE(want.find("7|Nur Gelöschte||0|"), std::string::npos) << want;
    EXPECT_NE(want.find("12|Gelöschter erster Besitzer|ben@example.org|2|"), std::string::npos) << want;
    EXPECT_NE(want.find("25|Besitzer später|dora@example.org|3|"), std::string::npos) << want;
    EXPECT_NE(want.find("40|Ohne Mitglieder||0|"), std::string::npos) << want;
    EXPECT_NE(want.find("9|Kein Besitzer||2|-infinity\n"), std::string::npos) << want;
    // The address keeps the letter case it was stored with.
    EXPECT_NE(want.find("30|Groß und klein|Ann@Example.ORG|1|"), std::string::npos) << want;
  }
}

// The members' listing hands each live member over in the order they
// joined, tells an unknown garden from an empty one, and stops at the
// sink's first error, which is its result.
TEST_F(ReadsTest, GardenMembersStreamInTheOrderTheyJoined) {
  ASSERT_EQ(db_->tryExec(R"sql(
    INSERT INTO users (id, name, email, password_hash, deleted_at) VALUES
      (1, 'Ann', 'ann@example.org', 'h', NULL), (2, 'Ben', 'ben@example.org', 'h', NULL),
      (3, 'Cem', 'cem@example.org', 'h', now());
    INSERT INTO gardens (id, name) VALUES (1, 'Voll'), (2, 'Leer'), (3, 'Nur Gelöschte');
    INSERT INTO garden_members (garden_id, user_id, role, joined_at) VALUES
      (1, 2, 'owner', '2026-01-01'), (1, 1, 'member', '2026-01-01'), (1, 3, 'admin', '2025-01-01'),
      (3, 3, 'owner', '2026-01-01'))sql"),
            "");
  auto members = [&](int64_t garden, std::size_t stopAfter = 99) -> Result<std::string> {
    std::string got;
    std::size_t n = 0;
    Error err = st_->listGardenMembers(ctx_, garden, [&](const GardenMemberRow& m) {
      if (n++ == stopAfter) return Error::make("enough");
      got += std::to_string(m.userID) + " " + std::string(m.email) + " " + std::string(m.name) + " " +
             std::string(m.role) + " " + m.joinedAt.rfc3339() + "\n";
      return Error();
    });
    if (err) return err;
    return got;
  };
  auto full = members(1);
  ASSERT_TRUE(full.ok()) << full.error().message();
  EXPECT_EQ(*full,
            "1 ann@example.org Ann member 2026-01-01T00:00:00Z\n"
            "2 ben@example.org Ben owner 2026-01-01T00:00:00Z\n");
  for (int64_t empty : {2, 3}) {
    auto none = members(empty);
    ASSERT_TRUE(none.ok()) << none.error().message();
    EXPECT_EQ(*none, "");
  }
  EXPECT_TRUE(members(4).error().is(kErrGardenNotFound));
  EXPECT_EQ(members(1, 1).error().message(), "enough");
}

// The members' listing streams in binary. It gives what the text protocol's
// rows of the same statement gave, in UTC and outside it, for the infinite
// times, one before 1900 and fractions of a second, for members who joined
// at the same instant (the lower account id first), a deleted member, an
// address in mixed case and a name with control characters, which is
// passed on as it is stored.
TEST_F(ReadsTest, GardenMembersGiveWhatTheTextRowsGave) {
  ASSERT_EQ(db_->tryExec(R"sql(
    INSERT INTO users (id, name, email, password_hash, deleted_at) VALUES
      (1, 'Ann', 'Ann@Example.ORG', 'h', NULL), (2, E'Ben\x1b[2J\n', 'ben@example.org', 'h', NULL),
      (3, 'Cem', 'cem@example.org', 'h', now()), (4, 'Dora', 'dora@example.org', 'h', NULL),
      (5, 'Eve', 'eve@example.org', 'h', NULL), (6, 'Fynn', 'fynn@example.org', 'h', NULL);
    INSERT INTO gardens (id, name) VALUES (7, 'Beet');
    INSERT INTO garden_members (garden_id, user_id, role, joined_at) VALUES
      (7, 6, 'owner', '2026-01-01 10:00:00.5+00'), (7, 5, 'member', '2026-01-01 10:00:00.5+00'),
      (7, 4, 'viewer', 'infinity'), (7, 3, 'admin', '1890-06-01 12:00:00+00'),
      (7, 2, 'worker', '-infinity'), (7, 1, 'member', '2026-07-01 23:59:59.123456+02'))sql"),
            "");
  const std::string before =
      "SELECT u.id, u.email, u.name, m.role, m.joined_at FROM gardens g "
      "LEFT JOIN (garden_members m JOIN users u ON u.id = m.user_id AND u.deleted_at IS NULL) "
      "ON m.garden_id = g.id WHERE g.id = $1 ORDER BY m.joined_at, u.id";
  for (const char* zone : {"UTC", "Europe/Amsterdam", "Asia/Kolkata"}) {
    SCOPED_TRACE(zone);
    ASSERT_EQ(db_->tryExec("ALTER DATABASE " + db_->name() + " SET timezone = '" + zone + "'"), "");
    testing::Session session(db_->dsn());
    std::string want;
    for (const auto& row : session.query(before, {"7"})) {
      auto joined = Timestamp::parsePostgres(row[4]);
      ASSERT_TRUE(joined.has_value()) << row[4];
      want += row[0] + "|" + row[1] + "|" + row[2] + "|" + row[3] + "|" + joined->rfc3339() + "\n";
    }
    PostgresStore fresh(db_->dsn());
    std::string got;
    Error err = fresh.listGardenMembers(ctx_, 7, [&](const GardenMemberRow& m) {
      got += std::to_string(m.userID) + "|" + std::string(m.email) + "|" + std::string(m.name) + "|" +
             std::string(m.role) + "|" + m.joinedAt.rfc3339() + "\n";
      return Error();
    });
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(got, want);
    // What the fixture is there to show.
    EXPECT_EQ(want.find("cem@"), std::string::npos) << want;
    EXPECT_EQ(want.find("2|ben@example.org|Ben\x1b[2J\n|worker|-infinity\n"), 0u) << want;
    EXPECT_NE(want.find("5|eve@example.org|Eve|member|2026-01-01T1"), std::string::npos) << want;
    EXPECT_LT(want.find("5|eve@"), want.find("6|fynn@")) << want;
    EXPECT_NE(want.find("|Ann@Example.ORG|Ann|member|2026-07-0"), std::string::npos) << want;
    EXPECT_NE(want.find("4|dora@example.org|Dora|viewer|infinity\n"), std::string::npos) << want;
  }
}

// A copy is sent as one request with the commands around it (one round
// trip for BEGIN, the copy and COMMIT). A failure part-way ends the
// request: the COMMIT after it is not run, and the transaction is left for
// the caller to roll back.
TEST_F(ReadsTest, ACopyTravelsWithTheCommandsAroundIt) {
  auto opened = pg::Connection::open(ctx_, db_->dsn());
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  pg::Connection& conn = **opened;
  struct Case {
    const char* sql;
    std::size_t rows;
    const char* sqlstate;  // or the client's message
    const char* tag;       // of the last command
    bool inTransaction;
  };
  const std::vector<Case> cases{
      {"BEGIN READ ONLY; COPY (SELECT i FROM generate_series(1, 3) AS i) TO STDOUT; COMMIT", 3, "", "COMMIT", false},
      {"BEGIN; COPY (SELECT 10 / (4 - i) FROM generate_series(1, 6) AS i) TO STDOUT; COMMIT", 3, "22012", "", true},
      {"BEGIN; SET LOCAL work_mem = '8MB'; COMMIT", 0, "statement is not COPY TO STDOUT", "", false},
      {"BEGIN; SELECT 1; COMMIT", 0, "statement is not COPY TO STDOUT", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    std::size_t rows = 0;
    std::string tag;
    Error err = conn.copyOut(
        ctx_, c.sql, std::chrono::seconds(5),
        [&](std::string_view) {
          ++rows;
          return Error();
        },
        &tag);
    if (*c.sqlstate == '\0') {
      EXPECT_FALSE(err) << err.message();
    } else if (const auto* se = err.detail<pg::ServerError>()) {
      EXPECT_EQ(se->sqlstate, c.sqlstate);
    } else {
      EXPECT_EQ(err.message(), c.sqlstate);
    }
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(tag, c.tag);
    EXPECT_EQ(conn.inTransaction(), c.inTransaction);
    EXPECT_TRUE(conn.healthy());
    if (conn.inTransaction()) { ASSERT_TRUE(conn.script(ctx_, "ROLLBACK").ok()); }
  }
}

}  // namespace
}  // namespace verdanel::store
