// The hashing pool: results in submission order from many threads, errors
// per hash, and a stop that leaves nothing running.
#include "auth/hash_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "auth/bcrypt.hpp"

namespace verdanel::auth {
namespace {

using namespace std::chrono_literals;

TEST(HashPool, HashesInOrderOnSeveralThreads) {
  // The hash function runs on several workers at once, so the set of thread ids needs a lock.
  std::mutex mu;
  std::set<std::thread::id> threads;
  HashPool pool(4, [&](const std::string& p) -> Result<std::string> {
    {
      std::lock_guard<std::mutex> lock(mu);
      threads.insert(std::this_thread::get_id());
    }
    // The pause keeps a worker busy long enough for others to pick up jobs; without it one thread
    // might do them all.
    std::this_thread::sleep_for(5ms);
    if (p == "bad") return Error::make("cannot hash");
    return "h(" + p + ")";
  });
  EXPECT_EQ(pool.workers(), 4u);
  for (int i = 0; i < 40; ++i) pool.submit(i == 17 ? "bad" : std::to_string(i));
  for (std::size_t i = 0; i < 40; ++i) {
    // Nothing waited for the hashes before this, so take has to block until the one at this index
    // is done.
    auto h = pool.take(i);
    if (i == 17) {
      ASSERT_FALSE(h.ok());
      EXPECT_EQ(h.error().message(), "cannot hash");
    } else {
      ASSERT_TRUE(h.ok());
      EXPECT_EQ(*h, "h(" + std::to_string(i) + ")");
    }
  }
  // The failed hash at index 17 counts as finished too.
  EXPECT_EQ(pool.finished(), 40u);
  EXPECT_GT(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(HashPool, MakesRealBcryptHashes) {
  // Cost 4 is the lowest bcrypt accepts and keeps the test quick.
  HashPool pool(2, [](const std::string& p) { return bcryptHash(p, 4); });
  pool.submit("one");
  pool.submit("two");
  auto a = pool.take(0), b = pool.take(1);
  ASSERT_TRUE(a.ok() && b.ok());
  // The seven characters of the prefix, 22 of salt and 31 of hash make 60.
  EXPECT_EQ(a->size(), 60u);
  EXPECT_EQ(a->substr(0, 7), "$2a$04$");
  EXPECT_NE(*a, *b);
}

TEST(HashPool, StopDropsWhatIsQueuedAndJoins) {
  std::atomic<int> started{0};
  auto pool = std::make_unique<HashPool>(2, [&](const std::string&) -> Result<std::string> {
    ++started;
    std::this_thread::sleep_for(20ms);
    return std::string("h");
  });
  for (int i = 0; i < 100; ++i) pool->submit("p");
  int ticks = 0;
  // Two workers at 20 ms a hash need about 1000 ms for 100 hashes, so the stop after two progress
  // calls comes while most are still queued.
  auto err = pool->awaitAll(
      1ms, [&] { return ticks >= 2; },
      [&](std::size_t, std::size_t total) {
        ++ticks;
        EXPECT_EQ(total, 100u);
      });
  ASSERT_TRUE(err.is(kErrHashingStopped));
  EXPECT_TRUE(pool->stopped());
  EXPECT_TRUE(pool->take(99).error().is(kErrHashingStopped));
  pool.reset();  // joins: no worker is left to start another hash
  const int atStop = started.load();
  EXPECT_LT(atStop, 100);
  std::this_thread::sleep_for(50ms);
  // The 50 ms pause outlasts a 20 ms hash, so a worker still running would have raised the count.
  EXPECT_EQ(started.load(), atStop);
}

TEST(HashPool, AwaitAllReturnsWhenAllAreDone) {
  HashPool pool(3, [](const std::string& p) -> Result<std::string> { return p; });
  for (int i = 0; i < 10; ++i) pool.submit("x");
  std::size_t lastFinished = 0;
  // An empty stop function is allowed and means that the wait ends only with the last hash.
  EXPECT_FALSE(pool.awaitAll(1ms, {}, [&](std::size_t f, std::size_t) { lastFinished = f; }));
  EXPECT_EQ(pool.finished(), 10u);
  EXPECT_EQ(lastFinished, 10u);
}

}  // namespace
}  // namespace verdanel::auth
