// The interrupt guard: the two signals become a flag while it lives, and the
// handlers before it come back after it.
#include "bulk/interrupt.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace verdanel::bulk {
namespace {

void (*handlerOf(int sig))(int) {
  struct sigaction sa {};
  sigaction(sig, nullptr, &sa);
  return sa.sa_handler;
}

TEST(InterruptGuard, TurnsSigintAndSigtermIntoAFlagAndRestores) {
  for (int sig : {SIGINT, SIGTERM}) {
    auto before = handlerOf(sig);
    {
      InterruptGuard guard;
      EXPECT_FALSE(guard.interrupted());
      EXPECT_NE(handlerOf(sig), before);
      ASSERT_EQ(std::raise(sig), 0);  // would end the test program without the guard
      EXPECT_TRUE(guard.interrupted());
      EXPECT_EQ(guard.signal(), sig);
    }
    EXPECT_EQ(handlerOf(sig), before);
    InterruptGuard fresh;
    EXPECT_FALSE(fresh.interrupted());
  }
}

}  // namespace
}  // namespace verdanel::bulk
