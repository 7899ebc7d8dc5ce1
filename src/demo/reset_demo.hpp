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

struct demoResetInput {
  std::string Name;
  std::string Email;
  // Awaited once the garden is seeded, for the last statement before the
  // commit.
  auth::PendingHash PasswordHash{std::string()};
};

struct demoResetResult {
  std::string Email;
  std::string Garden;
  int64_t Images = 0;
  int64_t Locations = 0;
  int64_t Species = 0;
  int64_t Plants = 0;
  int64_t Tasks = 0;
  int64_t Journal = 0;
  int64_t Attachments = 0;
};

Result<demoResetResult> ResetDemo(const Context& ctx, pg::Pool& db, const demoResetInput& in);

}  // namespace verdanel::demo
