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

using seedMap = std::map<std::string, int64_t>;

struct speciesSeedResult {
  seedMap speciesIDs;
  seedMap templateIDs;
};

struct journalSeedResult {
  int64_t journalCount = 0;
  int64_t attachmentCount = 0;
};

Result<seedMap> seedDemoImages(const Context& ctx, pg::Querier& tx, int64_t gardenID, int64_t userID);

Result<seedMap> seedDemoLocations(const Context& ctx, pg::Querier& tx, int64_t gardenID, int64_t userID,
                                  const seedMap& imageIDs);

Result<speciesSeedResult> seedDemoSpecies(const Context& ctx, pg::Querier& tx, int64_t gardenID,
                                          int64_t userID, const seedMap& imageIDs);

Result<seedMap> seedDemoPlants(const Context& ctx, pg::Querier& tx, int64_t gardenID, int64_t userID,
                               int64_t memberID, const seedMap& locationIDs, const seedMap& speciesIDs,
                               const seedMap& templateIDs, const seedMap& imageIDs);

Result<int64_t> seedDemoTasks(const Context& ctx, pg::Querier& tx, int64_t gardenID, int64_t userID,
                              int64_t memberID, const seedMap& locationIDs, const seedMap& plantIDs,
                              const seedMap& templateIDs);

Result<journalSeedResult> seedDemoJournal(const Context& ctx, pg::Querier& tx, int64_t gardenID,
                                          int64_t userID, int64_t memberID, const seedMap& imageIDs);

Error seedDemoIrrigation(const Context& ctx, pg::Querier& tx, int64_t gardenID, const seedMap& locationIDs);

// The built-in photographs (generated into the build from demo/photos/).
std::string_view demoGardenImage();
std::string_view demoTomatoImage();
std::string_view demoAppleImage();

}  // namespace verdanel::demo
