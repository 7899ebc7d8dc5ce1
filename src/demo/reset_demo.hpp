// The demo reset's one transaction: lock, wipe, the fixed accounts and
// garden objects, the seeders, commit.
#pragma once

#include "core/context.hpp"
#include "core/error.hpp"
#include "store/admin_store.hpp"
#include "store/pg/pool.hpp"

namespace verdanel::demo {

inline constexpr auto kResetTimeout = std::chrono::seconds(30);
inline constexpr int64_t kResetLockKey = 1279348146;

Result<store::demoResetResult> ResetDemo(const Context& ctx, pg::Pool& db, const store::demoResetInput& in);

}  // namespace verdanel::demo
