/*
 * Checks how a Context's deadline depends on a shared Moment that may arrive later. While the
 * Moment is pending, the timeout stays whole; its arrival fixes the deadline, unless an earlier
 * fixed one applies. The tests use real sleeps, so their margins must outlast the timeouts.
 */
#include "core/context.hpp"

#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace verdanel {
namespace {

using Clock = Context::Clock;
using std::chrono::milliseconds;

TEST(Context, ADeadlineAfterAMomentAlreadyComeRunsFromNow) {
  auto came = std::make_shared<Moment>();
  came->arrive();
  // Read after the arrival, so a deadline counted from the arrival itself could fall below the
  // lower bound.
  const auto before = Clock::now();
  const Context c = Context::background().withTimeoutAfter(std::chrono::seconds(5), came);
  const auto after = Clock::now();
  ASSERT_TRUE(c.deadline().has_value());
  EXPECT_GE(*c.deadline(), before + std::chrono::seconds(5));
  EXPECT_LE(*c.deadline(), after + std::chrono::seconds(5));
  EXPECT_FALSE(c.expired());
}

TEST(Context, ADeadlineDoesNotRunUntilItsMomentComes) {
  auto moment = std::make_shared<Moment>();
  const Context c = Context::background().withTimeoutAfter(milliseconds(40), moment).doing("create user");
  std::this_thread::sleep_for(milliseconds(80));
  // Twice the timeout later, still a whole timeout ahead.
  EXPECT_FALSE(c.expired());
  // Taken before deadline() is asked, so a pending deadline counted from the asking cannot fall
  // below now + 40 ms.
  const auto now = Clock::now();
  EXPECT_GE(*c.deadline(), now + milliseconds(40));

  moment->arrive();
  const auto came = moment->arrivedAt();
  ASSERT_TRUE(came.has_value());
  // Exact equality needs no tolerance: the deadline derives from the recorded arrival, and the 80
  // ms already waited do not count.
  EXPECT_EQ(c.deadline(), *came + milliseconds(40));
  EXPECT_STREQ(c.doing(), "create user");
  std::this_thread::sleep_for(milliseconds(60));
  EXPECT_TRUE(c.expired());
}

TEST(Context, AnEarlierFixedDeadlineStillHolds) {
  auto pending = std::make_shared<Moment>();
  // The caller's own deadline, earlier than the one after the moment.
  const Context parent = Context::background().withTimeout(milliseconds(30));
  const Context held = parent.withTimeoutAfter(std::chrono::hours(1), pending);
  EXPECT_EQ(held.deadline(), parent.deadline());
  // And a timeout set on a context that waits for a moment caps it.
  const Context capped =
      Context::background().withTimeoutAfter(std::chrono::hours(1), pending).withTimeout(milliseconds(30));
  ASSERT_TRUE(capped.deadline().has_value());
  EXPECT_LE(*capped.deadline(), Clock::now() + milliseconds(30));
  // The moment never arrives, so only the 30 ms limits can expire these contexts.
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_TRUE(held.expired());
  EXPECT_TRUE(capped.expired());
}

TEST(Context, AMomentComesOnce) {
  Moment m;
  EXPECT_FALSE(m.arrivedAt().has_value());
  m.arrive();
  const auto first = m.arrivedAt();
  ASSERT_TRUE(first.has_value());
  // Moves the clock on, so a second arrive() that overwrote the time would show.
  std::this_thread::sleep_for(milliseconds(2));
  m.arrive();
  EXPECT_EQ(m.arrivedAt(), first);
}

}  // namespace
}  // namespace verdanel
