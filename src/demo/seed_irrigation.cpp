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

struct ZoneSeed {
  const char* key;
  const char* name;
  int64_t channel;
  int64_t max;  // longest run, minutes
  bool rain;    // shortened or skipped after rain
  std::vector<const char*> locationKs;
};

struct ScheduleSeed {
  const char* zone;
  int64_t weekdays;  // bit mask, bit 0 the lowest, 127 every day
  int64_t minute;    // start, minutes after midnight
  int64_t length;    // minutes
  int64_t interval;  // every how many days
};

struct PlanSeed {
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

constexpr const char* kInsertZone =
    "INSERT INTO irrigation_zones (garden_id, controller_id, name, channel, max_minutes, rain_adjust) "
    "VALUES ($1, $2, $3, $4, $5, $6) RETURNING id";

constexpr const char* kInsertZoneLocation =
    "INSERT INTO irrigation_zone_locations (zone_id, location_id) VALUES ($1, $2)";

constexpr const char* kInsertPlan =
    "INSERT INTO irrigation_plans (garden_id, name, description, active) VALUES ($1, $2, $3, $4) RETURNING id";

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

Error seedDemoIrrigation(const Context& ctx, pg::Querier& tx, int64_t gardenID, const SeedMap& locationIDs) {
  if (auto err = tx.exec(ctx, kEnableExtension, pg::Params{gardenID})) {
    return Error::wrap("enable demo irrigation", err);
  }
  auto controllerID = tx.queryInt64(ctx, kInsertController, pg::Params{gardenID});
  if (!controllerID.ok()) return Error::wrap("create demo irrigation controller", controllerID.error());

  SeedMap zoneIDs;
  for (const ZoneSeed& z : kZones) {
    auto zoneID = tx.queryInt64(ctx, kInsertZone,
                                pg::Params{gardenID, *controllerID, std::string(z.name), z.channel, z.max, z.rain});
    if (!zoneID.ok()) return Error::wrap("create demo irrigation zone " + quote(z.name), zoneID.error());
    zoneIDs[z.key] = *zoneID;
    for (const char* key : z.locationKs) {
      const std::string what = "assign demo irrigation location " + quote(key);
      auto locationID = lookupSeedID(locationIDs, "location", key);
      if (!locationID.ok()) return Error::wrap(what, locationID.error());
      if (auto err = tx.exec(ctx, kInsertZoneLocation, pg::Params{*zoneID, *locationID})) {
        return Error::wrap(what, err);
      }
    }
  }

  for (const PlanSeed& p : kPlans) {
    auto planID = tx.queryInt64(ctx, kInsertPlan,
                                pg::Params{gardenID, std::string(p.name), std::string(p.description), p.active});
    if (!planID.ok()) return Error::wrap("create demo irrigation plan " + quote(p.name), planID.error());
    for (const ScheduleSeed& s : p.entries) {
      auto zoneID = lookupSeedID(zoneIDs, "irrigation zone", s.zone);
      if (!zoneID.ok()) return Error::wrap("create demo irrigation schedule", zoneID.error());
      if (auto err =
              tx.exec(ctx, kInsertSchedule, pg::Params{*planID, *zoneID, s.weekdays, s.minute, s.length, s.interval})) {
        return Error::wrap("create demo irrigation schedule", err);
      }
    }
  }

  for (const RunSeed& r : kRuns) {
    auto zoneID = lookupSeedID(zoneIDs, "irrigation zone", r.zone);
    if (!zoneID.ok()) return Error::wrap("create demo irrigation run", zoneID.error());
    if (auto err = tx.exec(ctx, kInsertRun,
                           pg::Params{gardenID, *zoneID, std::string(r.source), std::string(r.status), r.length,
                                      std::string(r.message), r.daysAgo, r.minute})) {
      return Error::wrap("create demo irrigation run", err);
    }
  }
  return {};
}

}  // namespace verdanel::demo
