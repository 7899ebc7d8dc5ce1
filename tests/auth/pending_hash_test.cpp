#include "auth/pending_hash.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

namespace verdanel::auth {
namespace {

using Clock = std::chrono::steady_clock;

TEST(PendingHash, IsReadyWhenItsHashIsThere) {
  // One known already is ready as it is handed over.
  const PendingHash known("$2a$12$known");
  ASSERT_TRUE(known.ready()->arrivedAt().has_value());
  EXPECT_LE(*known.ready()->arrivedAt(), Clock::now());

  // One in the making, only once the hasher has returned, failed or not.
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failing hasher" : "hasher");
    std::promise<void> release;
    auto released = release.get_future().share();
    Clock::time_point returning;
    auto pending = PendingHash::start("passwort", [&](const std::string& plaintext) -> Result<std::string> {
      released.wait();
      returning = Clock::now();
      if (fails) return Error::make("hash failed");
      return "hash of " + plaintext;
    });
    EXPECT_FALSE(pending.ready()->arrivedAt().has_value());
    release.set_value();
    const auto& got = pending.get();
    EXPECT_EQ(got.ok(), !fails);
    if (got.ok()) { EXPECT_EQ(*got, "hash of passwort"); }
    const auto came = pending.ready()->arrivedAt();
    ASSERT_TRUE(came.has_value());
    EXPECT_GE(*came, returning);
  }
}

}  // namespace
}  // namespace verdanel::auth
