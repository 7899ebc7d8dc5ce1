// The seeders of the demo reset. Each runs inside the reset's one transaction
// and under its deadline, and returns the ids of the rows it inserted by a
// fixed text key, so that later seeders can find them.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/context.hpp"
#include "core/error.hpp"
#include "pg/querier.hpp"

namespace verdanel::demo {

using SeedMap = std::map<std::string, int64_t>;

struct SpeciesSeedResult {
  SeedMap speciesIDs;
  SeedMap templateIDs;
};

struct JournalSeedResult {
  int64_t journalCount = 0;
  int64_t attachmentCount = 0;
};

Result<SeedMap> seedDemoImages(const Context& ctx, pg::Querier& tx, int64_t gardenID, int64_t userID);

Result<SeedMap> seedDemoLocations(const Context& ctx, pg::Querier& tx, int64_t gardenID, int64_t userID,
                                  const SeedMap& imageIDs);

Result<SpeciesSeedResult> seedDemoSpecies(const Context& ctx, pg::Querier& tx, int64_t gardenID, int64_t userID,
                                          const SeedMap& imageIDs);

Result<SeedMap> seedDemoPlants(const Context& ctx, pg::Querier& tx, int64_t gardenID, int64_t userID, int64_t memberID,
                               const SeedMap& locationIDs, const SeedMap& speciesIDs, const SeedMap& templateIDs,
                               const SeedMap& imageIDs);

Result<int64_t> seedDemoTasks(const Context& ctx, pg::Querier& tx, int64_t gardenID, int64_t userID, int64_t memberID,
                              const SeedMap& locationIDs, const SeedMap& plantIDs, const SeedMap& templateIDs);

Result<JournalSeedResult> seedDemoJournal(const Context& ctx, pg::Querier& tx, int64_t gardenID, int64_t userID,
                                          int64_t memberID, const SeedMap& imageIDs);

Error seedDemoIrrigation(const Context& ctx, pg::Querier& tx, int64_t gardenID, const SeedMap& locationIDs);

// The built-in photographs (generated into the build from demo/photos/).
std::string_view demoGardenImage();
std::string_view demoTomatoImage();
std::string_view demoAppleImage();

}  // namespace verdanel::demo
