// A password hash slower than the database's deadline (bcrypt on a loaded
// machine, or under Valgrind, which also holds back the thread that
// connects) does not use up the deadline of the connection made while it is
// computed: the connection's time runs from the later of its start and the
// hash being ready.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "auth/pending_hash.hpp"
#include "faults/fault_support.hpp"
#include "faults/pg_proxy.hpp"
#include "pg/connection.hpp"
#include "store/postgres_store.hpp"

namespace verdanel::faults {
namespace {

using std::chrono::milliseconds;

const std::string kSlowHash = "$2a$12$zyxwvutsrqponmlkjihgfeZYXWVUTSRQPONMLKJIHGFEDCBA987654";

// The store operations that hash a password, against a database that holds
// ann@example.com; how many accounts end up with the hash.
struct HashingOperation {
  const char* name;
  std::function<Error(store::PostgresStore&, const auth::PendingHash&)> run;
  std::string hashedAccounts;
};

std::vector<HashingOperation> hashingOperations() {
  const Context ctx = Context::background();
  return {
      {"create user",
       [ctx](store::PostgresStore& st, const auth::PendingHash& hash) {
         store::CreateUserInput in{"Neu", "neu@example.com",     hash, true, "application:user",
                                   false, std::chrono::hours(72)};
         return st.createUser(ctx, in).error();
       },
       "1"},
      {"reset password",
       [ctx](store::PostgresStore& st, const auth::PendingHash& hash) {
         return st.resetPassword(ctx, "ann@example.com", hash).error();
       },
       "1"},
      // The demo account and its two example accounts.
      {"demo reset",
       [ctx](store::PostgresStore& st, const auth::PendingHash& hash) {
         return st.resetDemo(ctx, store::DemoResetInput{"Demo", "demo@example.com", hash}).error();
       },
       "3"},
  };
}

const char* const kAnn =
    "INSERT INTO users (name, email, password_hash, activated) VALUES ('Ann', 'ann@example.com', 'h', true)";

// A hash that is ready after `takes`.
auth::PendingHash slowHash(Clock::duration takes) {
  return auth::PendingHash::start("passwort", [takes](const std::string&) -> Result<std::string> {
    std::this_thread::sleep_for(takes);
    return kSlowHash;
  });
}

double secondsBetween(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The server's answers to the connection's start-up are held back past the
// store's 5 seconds, while the hash takes 6: a connection whose deadline
// ran from its start would be given up before the server is let through.
TEST(SlowHash, TheConnectionMadeMeanwhileKeepsItsTimeUntilTheHashIsReady) {
  VERDANEL_REQUIRE_DB();
  const auto ops = hashingOperations();
  struct Outcome {
    Error err;
    std::string hashed;
    double seconds = 0;
  };
  std::vector<Outcome> outcomes(ops.size());
  parallelFor(static_cast<int>(ops.size()), static_cast<int>(ops.size()), [&](int, int i) {
    const HashingOperation& op = ops[static_cast<std::size_t>(i)];
    Outcome& o = outcomes[static_cast<std::size_t>(i)];
    TestDatabase db;
    ASSERT_EQ(db.tryExec(kAnn), "");
    PgProxy proxy;
    ASSERT_EQ(proxy.error(), "");
    proxy.freezeAfter(0);
    store::PostgresStore st(proxy.dsn(db.name()));
    const auto start = Clock::now();
    auto hash = slowHash(std::chrono::seconds(6));
    std::thread release([&] {
      std::this_thread::sleep_until(start + milliseconds(5500));
      proxy.freezeAfter(-1);
    });
    o.err = op.run(st, hash);
    o.seconds = secondsBetween(start, Clock::now());
    release.join();
    o.hashed = db.scalar("SELECT count(*) FROM users WHERE password_hash = '" + kSlowHash + "'::bytea");
  });
  for (std::size_t i = 0; i < ops.size(); ++i) {
    SCOPED_TRACE(ops[i].name);
    const Outcome& o = outcomes[i];
    EXPECT_FALSE(o.err) << o.err.message();
    EXPECT_EQ(o.hashed, ops[i].hashedAccounts);
    EXPECT_GE(o.seconds, 6.0) << "the hash was not awaited";
  }
}

// The bound: a server that never answers the start-up is given up one
// deadline after the hash is ready, with the connection's own error. (The
// demo reset's 30 seconds are held to the same rule by the command-level
// test of a silent server.)
TEST(SlowHash, AServerThatNeverAnswersIsGivenUpADeadlineAfterTheHash) {
  VERDANEL_REQUIRE_DB();
  auto ops = hashingOperations();
  ops.pop_back();
  struct Outcome {
    Error err;
    int port = 0;
    double afterHash = -1;  // seconds from the hash being ready to the failure
  };
  std::vector<Outcome> outcomes(ops.size());
  parallelFor(static_cast<int>(ops.size()), static_cast<int>(ops.size()), [&](int, int i) {
    Outcome& o = outcomes[static_cast<std::size_t>(i)];
    TestDatabase db;
    ASSERT_EQ(db.tryExec(kAnn), "");
    PgProxy proxy;
    ASSERT_EQ(proxy.error(), "");
    proxy.freezeAfter(0);
    o.port = proxy.port();
    store::PostgresStore st(proxy.dsn(db.name()));
    auto hash = slowHash(std::chrono::seconds(1));
    o.err = ops[static_cast<std::size_t>(i)].run(st, hash);
    const auto end = Clock::now();
    if (const auto ready = hash.ready()->arrivedAt()) o.afterHash = secondsBetween(*ready, end);
  });
  for (std::size_t i = 0; i < ops.size(); ++i) {
    SCOPED_TRACE(ops[i].name);
    const Outcome& o = outcomes[i];
    EXPECT_TRUE(o.err.is(pg::kErrDeadlineExceeded)) << o.err.message();
    EXPECT_EQ(o.err.message(),
              "connect to database at 127.0.0.1:" + std::to_string(o.port) + ": context deadline exceeded");
    // From the hash, not from the start (which was a second earlier).
    EXPECT_GE(o.afterHash, 4.9);
    EXPECT_LE(o.afterHash, 5.8);
  }
}

}  // namespace
}  // namespace verdanel::faults
