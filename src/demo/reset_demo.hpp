// The demo reset's one transaction: lock, wipe, the fixed accounts and
// garden objects, the seeders, commit.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "auth/pending_hash.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "pg/pool.hpp"

namespace verdanel::demo {

inline constexpr auto kResetTimeout = std::chrono::seconds(30);
// The transaction-level advisory lock that keeps two resets apart.
inline constexpr int64_t kResetLockKey = 1279348146;

struct DemoResetInput {
  std::string name;
  std::string email;
  // Awaited before the transaction begins (the connection is made while
  // it is computed); used by the last statement before the commit.
  auth::PendingHash passwordHash{std::string()};
};

struct DemoResetResult {
  std::string email;
  std::string garden;
  int64_t images = 0;
  int64_t locations = 0;
  int64_t species = 0;
  int64_t plants = 0;
  int64_t tasks = 0;
  int64_t journal = 0;
  int64_t attachments = 0;
};

Result<DemoResetResult> resetDemo(const Context& ctx, pg::Pool& db, const DemoResetInput& in);

}  // namespace verdanel::demo
