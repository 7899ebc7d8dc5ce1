// The seeders of the demo reset. Each runs inside the reset's one transaction
// and under its deadline, and returns the ids of the rows it inserted by a
// fixed text key, so that later seeders can find them.
//
// The reset itself sends its statements in a few batches, each holding the
// statements whose ids are already known (see resetDemo). So every seeder is
// also a few add functions, each adding the statements of one batch; the ids
// of a batch's rows land in the maps given once the batch has run. The
// seedDemo functions run one seeder's batches in turn.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "pg/batch.hpp"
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

// The batches of each seeder, in the order they must run; a later one reads
// the ids an earlier one stored.
void addDemoImages(pg::Batch& b, int64_t gardenID, int64_t userID, SeedMap& imageIDs);

// A location's parent is found on the server by its name in the garden, so
// the whole tree goes in one batch.
void addDemoLocations(pg::Batch& b, int64_t gardenID, int64_t userID, const SeedMap& imageIDs, SeedMap& locationIDs);
void addDemoLocationImages(pg::Batch& b, int64_t gardenID, int64_t userID, const SeedMap& imageIDs,
                           const SeedMap& locationIDs);

void addDemoSpecies(pg::Batch& b, int64_t gardenID, int64_t userID, SeedMap& speciesIDs);
// The species' details and care instructions, and the task templates.
void addDemoSpeciesDetails(pg::Batch& b, int64_t userID, const SeedMap& speciesIDs, const SeedMap& imageIDs,
                           SeedMap& templateIDs);
void addDemoSpeciesImages(pg::Batch& b, int64_t gardenID, int64_t userID, const SeedMap& speciesIDs,
                          const SeedMap& imageIDs);
void addDemoTemplateDetails(pg::Batch& b, const SeedMap& templateIDs);

void addDemoPlants(pg::Batch& b, int64_t gardenID, int64_t userID, int64_t memberID, const SeedMap& speciesIDs,
                   const SeedMap& imageIDs, SeedMap& plantIDs);
// Placements, status history, photographs and the template opt-out.
void addDemoPlantRecords(pg::Batch& b, int64_t gardenID, int64_t userID, int64_t memberID, const SeedMap& locationIDs,
                         const SeedMap& plantIDs, const SeedMap& templateIDs, const SeedMap& imageIDs);

// The tasks (one that repeats another finds it on the server) and the tags;
// returns how many tasks.
int64_t addDemoTasks(pg::Batch& b, int64_t gardenID, int64_t userID, int64_t memberID, const SeedMap& locationIDs,
                     const SeedMap& plantIDs, const SeedMap& templateIDs);

JournalSeedResult addDemoJournal(pg::Batch& b, int64_t gardenID, int64_t userID, int64_t memberID,
                                 const SeedMap& imageIDs);

void addDemoIrrigationController(pg::Batch& b, int64_t gardenID, int64_t* controllerID);
void addDemoIrrigationZones(pg::Batch& b, int64_t gardenID, const int64_t* controllerID, SeedMap& zoneIDs,
                            SeedMap& planIDs);
void addDemoIrrigationSchedules(pg::Batch& b, int64_t gardenID, const SeedMap& locationIDs, const SeedMap& zoneIDs,
                                const SeedMap& planIDs);

// Runs the batches one after another on tx: the first error ends them.
Error runBatches(const Context& ctx, pg::Querier& tx, const std::vector<std::function<void(pg::Batch&)>>& batches);

// Computes what the photographs' statements need beforehand (their
// digests), so that it can be done while the caller waits anyway; the
// first addDemoImages does it otherwise.
void prepareDemoImages();

// The built-in photographs (generated into the build from demo/photos/).
std::string_view demoGardenImage();
std::string_view demoTomatoImage();
std::string_view demoAppleImage();

}  // namespace verdanel::demo
