/*
 * Turns seed keys into database ids or statement parameters, with an error naming the unknown key,
 * and sends batches of statements one after another.
 */
#include "demo/seed_lookup.hpp"

#include <string>

#include "core/text.hpp"

namespace verdanel::demo {

Result<int64_t> lookupSeedID(const SeedMap& ids, std::string_view what, std::string_view key) {
  auto it = ids.find(std::string(key));
  if (it == ids.end()) {
    std::string msg = "demo ";
    msg += what;
    msg += " map has no key ";
    msg += quote(key);
    return Error::make(std::move(msg));
  }
  return it->second;
}

Result<pg::Param> lookupOptionalSeedID(const SeedMap& ids, std::string_view what, std::string_view key) {
  if (key.empty()) return pg::Param(pg::Null{});
  auto id = lookupSeedID(ids, what, key);
  if (!id.ok()) return id.error();
  return pg::Param(*id);
}

Error runBatches(const Context& ctx, pg::Querier& tx, const std::vector<std::function<void(pg::Batch&)>>& batches) {
  for (const auto& add : batches) {
    // A new batch is filled only after the one before it has run, so a later step can read ids
    // that an earlier one returned.
    pg::Batch b;
    add(b);
    if (Error err = tx.run(ctx, b)) return err;
  }
  return {};
}

}  // namespace verdanel::demo
