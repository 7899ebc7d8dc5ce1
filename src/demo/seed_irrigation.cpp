// The demo garden's irrigation: the extension switched on, one simulated pump
// controller, four zones on the garden's beds, three plans with their
// schedules, and a few days of run history.
#include <string>
#include <vector>

#include "core/text.hpp"
#include "demo/seed_lookup.hpp"
#include "demo/seeders.hpp"

namespace verdanel::demo {

namespace {

// Turns constant tables of zones, plans, schedules and past runs into inserts for one garden. The
// work is split into three batches because ids returned by one are parameters of the next: first
// the controller, then zones and plans, then the rows that refer to them. Ids travel between the
// batches through a controller id and two maps owned by seedDemoIrrigation, and location ids come
// in from the caller. The tables refer to each other by key, and these references are resolved
// while a batch is being filled.
struct ZoneSeed {
  const char* key;
  const char* name;
  int64_t channel;
  int64_t max;  // longest run, minutes
  bool rain;    // shortened or skipped after rain
  // Keys into the caller's location map, not names. Each one becomes a link row of its own, so
  // "veg" with two keys yields two rows.
  std::vector<const char*> locationKs;
};

struct ScheduleSeed {
  // Matches a ZoneSeed key, which is also the key in zoneIDs. A key without a zone ends the third
  // batch with an error.
  const char* zone;
  // For example 21 = 1 + 4 + 16 sets bits 0, 2 and 4, and 42 = 2 + 8 + 32 sets bits 1, 3 and 5.
  int64_t weekdays;  // bit mask, bit 0 the lowest, 127 every day
  int64_t minute;    // start, minutes after midnight
  // The rows keep this within the max of their zone, as with 30 of 45 minutes for "orchard" and 15
  // of 20 for "greenhouse". Keep to that when changing either table.
  int64_t length;    // minutes
  int64_t interval;  // every how many days
};

struct PlanSeed {
  // Serves as the key in planIDs as well as the stored name, so two plans must not share it.
  const char* name;
  const char* description;
  bool active;
  std::vector<ScheduleSeed> entries;
};

struct RunSeed {
  const char* zone;
  const char* source;
  const char* status;
  const char* message;
  // At least 1 in the table, so the runs lie in the past at whatever hour the garden is seeded.
  int64_t daysAgo;
  int64_t minute;  // start, minutes after midnight
  int64_t length;  // minutes
};

// clang-format off
const ZoneSeed kZones[] = {
  // key         name           channel max rain   locations
  {"veg",        "Gemüsebeete", 1,      30, true,  {"raised", "north_bed"}},
  {"greenhouse", "Gewächshaus", 2,      20, false, {"greenhouse"}},
  {"herbs",      "Kräuterecke", 3,      15, true,  {"herbs"}},
  {"orchard",    "Obstwiese",   4,      45, true,  {"orchard"}},
};

// Weekday bits set are noted beside each mask, start times beside each minute.
const PlanSeed kPlans[] = {
  {"Sommer morgens", "Tägliche Grundbewässerung vor der Hitze.", true, {
    // zone          weekdays           minute             length interval
    {"veg",          127 /* 0-6 */,     360 /* 06:00 */,   15,    1},
    {"herbs",        127 /* 0-6 */,     380 /* 06:20 */,    8,    2},
    {"orchard",       21 /* 0,2,4 */,   400 /* 06:40 */,   30,    1},
  }},
  {"Abends nachlegen", "Zusätzliche Gabe für Gewächshaus und Gemüse an heißen Tagen.", true, {
    {"greenhouse",   127 /* 0-6 */,    1200 /* 20:00 */,   10,    1},
    {"veg",           85 /* 0,2,4,6 */, 1215 /* 20:15 */,   10,    1},
  }},
  {"Urlaub", "Sparprogramm, solange niemand im Garten ist.", false, {
    {"veg",           42 /* 1,3,5 */,   420 /* 07:00 */,   20,    1},
    {"greenhouse",    42 /* 1,3,5 */,   450 /* 07:30 */,   15,    1},
  }},
};

// The scheduled rows repeat zone, start and length of an entry in kPlans, as "herbs" does with 380
// and 8, so the history fits the plans. When a plan entry changes, its runs here should follow.
const RunSeed kRuns[] = {
  // zone        source      status       message                            daysAgo minute             length
  {"veg",        "schedule", "completed", "",                                1,       360 /* 06:00 */,  15},
  {"herbs",      "schedule", "completed", "",                                1,       380 /* 06:20 */,   8},
  {"greenhouse", "schedule", "completed", "",                                1,      1200 /* 20:00 */,  10},
  {"orchard",    "manual",   "stopped",   "Manuell gestoppt",                2,      1080 /* 18:00 */,  30},
  {"veg",        "schedule", "skipped",   "Regen: Bewässerung übersprungen", 3,       360 /* 06:00 */,  15},
  {"greenhouse", "manual",   "completed", "",                                4,      1140 /* 19:00 */,  12},
};
// clang-format on

constexpr const char* kEnableExtension =
    "INSERT INTO garden_extensions (garden_id, extension_id) VALUES ($1, 'irrigation')";

constexpr const char* kInsertController =
    "INSERT INTO irrigation_controllers (garden_id, name, driver, config, max_open) "
    "VALUES ($1, 'Gartenpumpe', 'simulation', '{}'::jsonb, 2) RETURNING id";

// The returned id is what the location links, schedules and runs are later tied to.
constexpr const char* kInsertZone =
    "INSERT INTO irrigation_zones (garden_id, controller_id, name, channel, max_minutes, rain_adjust) "
    "VALUES ($1, $2, $3, $4, $5, $6) RETURNING id";

constexpr const char* kInsertZoneLocation =
    "INSERT INTO irrigation_zone_locations (zone_id, location_id) VALUES ($1, $2)";

constexpr const char* kInsertPlan =
    "INSERT INTO irrigation_plans (garden_id, name, description, active) VALUES ($1, $2, $3, $4) RETURNING id";

// anchor_date is the database's current date at seeding, so it moves along with each new seeding
// instead of being fixed in the table.
constexpr const char* kInsertSchedule =
    "INSERT INTO irrigation_schedules (plan_id, zone_id, weekdays, start_minute, duration_minutes, interval_days, "
    "anchor_date) VALUES ($1, $2, $3, $4, $5, $6, CURRENT_DATE)";

// A run starts at midnight of the current day in the session's time zone,
// minus daysAgo days, plus minute minutes; it ends and finishes length
// minutes later, stopped and skipped runs too.
constexpr const char* kInsertRun =
    "INSERT INTO irrigation_runs (garden_id, zone_id, zone_name, source, started_at, ends_at, planned_minutes, "
    "finished_at, status, message) "
    "SELECT $1, z.id, z.name, $3, t.start, t.start + make_interval(mins => $5), $5, "
    "t.start + make_interval(mins => $5), $4, $6 "
    "FROM irrigation_zones z, "
    "LATERAL (SELECT date_trunc('day', now()) - make_interval(days => $7) + make_interval(mins => $8) AS start) t "
    "WHERE z.id = $2";

}  // namespace

// controllerID is written only when the batch runs, so the variable behind it must live until
// then.
void addDemoIrrigationController(pg::Batch& b, int64_t gardenID, int64_t* controllerID) {
  b.add("enable demo irrigation", kEnableExtension, pg::Params{gardenID});
  b.addInt64("create demo irrigation controller", kInsertController, pg::Params{gardenID}, controllerID);
}

// Zones and plans share a batch because neither needs the other's ids. The controller's batch must
// have run before this is called.
void addDemoIrrigationZones(pg::Batch& b, int64_t gardenID, const int64_t* controllerID, SeedMap& zoneIDs,
                            SeedMap& planIDs) {
  for (const ZoneSeed& z : kZones) {
    // *controllerID is read here and now, while the parameters are built, not when the statement
    // is executed. Filling this batch together with the controller's would pass on the initial 0.
    b.addInt64("create demo irrigation zone " + quote(z.name), kInsertZone,
               pg::Params{gardenID, *controllerID, std::string(z.name), z.channel, z.max, z.rain}, &zoneIDs[z.key]);
  }
  for (const PlanSeed& p : kPlans) {
    b.addInt64("create demo irrigation plan " + quote(p.name), kInsertPlan,
               pg::Params{gardenID, std::string(p.name), std::string(p.description), p.active}, &planIDs[p.name]);
  }
}

// Resolves the keys against the filled maps and queues 5 location links, 7 schedules and 6 runs.
// The first key that can't be resolved marks the batch as failed and ends the method, so no later
// row is queued.
void addDemoIrrigationSchedules(pg::Batch& b, int64_t gardenID, const SeedMap& locationIDs, const SeedMap& zoneIDs,
                                const SeedMap& planIDs) {
  for (const ZoneSeed& z : kZones) {
    // Looked up once per zone but checked inside the inner loop, so that the error can name the
    // location being assigned.
    auto zoneID = lookupSeedID(zoneIDs, "irrigation zone", z.key);
    for (const char* key : z.locationKs) {
      const std::string what = "assign demo irrigation location " + quote(key);
      if (!zoneID.ok()) return b.fail(Error::wrap(what, zoneID.error()));
      auto locationID = lookupSeedID(locationIDs, "location", key);
      if (!locationID.ok()) return b.fail(Error::wrap(what, locationID.error()));
      b.add(what, kInsertZoneLocation, pg::Params{*zoneID, *locationID});
    }
  }

  for (const PlanSeed& p : kPlans) {
    auto planID = lookupSeedID(planIDs, "irrigation plan", p.name);
    for (const ScheduleSeed& s : p.entries) {
      // The same pattern as for the zones: one lookup per plan, with the result checked for each
      // entry that uses it.
      if (!planID.ok()) return b.fail(Error::wrap("create demo irrigation schedule", planID.error()));
      auto zoneID = lookupSeedID(zoneIDs, "irrigation zone", s.zone);
      if (!zoneID.ok()) return b.fail(Error::wrap("create demo irrigation schedule", zoneID.error()));
      b.add("create demo irrigation schedule", kInsertSchedule,
            pg::Params{*planID, *zoneID, s.weekdays, s.minute, s.length, s.interval});
    }
  }

  for (const RunSeed& r : kRuns) {
    auto zoneID = lookupSeedID(zoneIDs, "irrigation zone", r.zone);
    if (!zoneID.ok()) return b.fail(Error::wrap("create demo irrigation run", zoneID.error()));
    // The order follows the numbering of kInsertRun, with length as $5, daysAgo as $7 and minute
    // as $8. The orchard row with 2, 1080 and 30 starts at minute 1080 of the day before yesterday
    // and ends 30 minutes later. The zone's name is copied from its row on the server and so isn't
    // passed.
    b.add("create demo irrigation run", kInsertRun,
          pg::Params{gardenID, *zoneID, std::string(r.source), std::string(r.status), r.length, std::string(r.message),
                     r.daysAgo, r.minute});
  }
}

// The order of the three steps is fixed by the ids they hand on. The locals are captured by
// reference and outlive the runBatches call, which is what the stored pointers rely on.
Error seedDemoIrrigation(const Context& ctx, pg::Querier& tx, int64_t gardenID, const SeedMap& locationIDs) {
  int64_t controllerID = 0;
  SeedMap zoneIDs, planIDs;
  return runBatches(ctx, tx,
                    {[&](pg::Batch& b) { addDemoIrrigationController(b, gardenID, &controllerID); },
                     [&](pg::Batch& b) { addDemoIrrigationZones(b, gardenID, &controllerID, zoneIDs, planIDs); },
                     [&](pg::Batch& b) { addDemoIrrigationSchedules(b, gardenID, locationIDs, zoneIDs, planIDs); }});
}

}  // namespace verdanel::demo
