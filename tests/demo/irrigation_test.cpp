// The demo irrigation set-up, checked on the rows of one complete reset, and
// a failure in this last seeder, which must leave the database untouched.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "demo/reset_demo.hpp"
#include "demo/seeders.hpp"
#include "pg/pool.hpp"
#include "pg/querier.hpp"
#include "support/test_db.hpp"

namespace verdanel::demo {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Shared by the suite's one reset and by the first reset of the failure test, which then copies it
// and changes the email.
const demo::DemoResetInput kInput{"Demo-Besucher", "demo@example.org",
                                  "$2a$12$abcdefghijklmnopqrstuuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0"};

// A zone without daylight saving time and with an offset that is not whole
// hours, so that "midnight of the session's day" differs from UTC's.
constexpr const char* kZone = "Asia/Kathmandu";

// The tests share one database, filled by a single reset. They must therefore leave the committed
// rows alone: they only read them, or work in a transaction that is not committed, as
// FailuresNameTheStep does. A garden committed there would break the subqueries elsewhere that
// expect a single row in gardens.
class DemoIrrigation : public ::testing::Test {
 protected:
  // Runs once, before the first test. The order matters: the zone is set first, then the day is
  // read in that zone, then the reset runs. A failed reset is kept as text in resetError_, so that
  // SetUp can report it for each test.
  static void SetUpTestSuite() {
    // Without a server db_ stays null, and SetUp has to stop each test before it touches db_.
    if (!testing::haveTestServer()) return;
    db_ = std::make_unique<testing::TestDatabase>();
    // New sessions of the code under test and this test's own session
    // both run in kZone.
    db_->query("ALTER DATABASE " + db_->name() + " SET timezone TO '" + kZone + "'");
    // ALTER DATABASE sets only the default for sessions that start later. This session is already
    // open and would go on in its old zone without a SET of its own.
    db_->query(std::string("SET timezone TO '") + kZone + "'");
    // Read before the reset and kept, because the tests may run after midnight: a comparison with
    // CURRENT_DATE at that time would move every expected day by one.
    resetDay_ = db_->scalar("SELECT CURRENT_DATE");
    // Opened after the ALTER DATABASE, so that its connections start in kZone.
    pg::Pool pool(db_->dsn());
    auto r = resetDemo(Context::background(), pool, kInput);
    if (!r.ok()) resetError_ = r.error().message();
  }
  // The pointer is static and would otherwise hold the database until the program ends.
  static void TearDownTestSuite() { db_.reset(); }

  // The server check has to come first: without a server no reset has run, yet resetError_ is
  // empty and the assertion alone would pass.
  void SetUp() override {
    VERDANEL_REQUIRE_DB();
    ASSERT_EQ(resetError_, "");
  }

  // Gives an SQL literal to be spliced into a query. Being typed as DATE, it can be subtracted
  // from another date, which yields a whole number of days.
  static std::string today() { return "DATE '" + resetDay_ + "'"; }

  static std::unique_ptr<testing::TestDatabase> db_;
  static std::string resetError_, resetDay_;
};

std::unique_ptr<testing::TestDatabase> DemoIrrigation::db_;
std::string DemoIrrigation::resetError_, DemoIrrigation::resetDay_;

TEST_F(DemoIrrigation, ExtensionAndSimulatedController) {
  // Comparing the full result also fixes the number of rows: a second garden with an extension
  // would fail here just as a wrong name would.
  EXPECT_EQ(db_->query("SELECT g.name, e.extension_id FROM garden_extensions e JOIN gardens g ON g.id = e.garden_id"),
            (Rows{{"Sonnengarten", "irrigation"}}));
  EXPECT_EQ(db_->query("SELECT name, driver, config::text, max_open FROM irrigation_controllers"),
            (Rows{{"Gartenpumpe", "simulation", "{}", "2"}}));
}

TEST_F(DemoIrrigation, FourZonesOnTheOneControllerWithTheirLocations) {
  const Rows want = {
      {"Gemüsebeete", "1", "30", "t", "t", "Beet Nord, Hochbeet Süd"},
      {"Gewächshaus", "2", "20", "f", "t", "Gewächshaus"},
      {"Kräuterecke", "3", "15", "t", "t", "Kräuterecke"},
      {"Obstwiese", "4", "45", "t", "t", "Obstwiese"},
  };
  // The subquery for the controller's id raises an error if there are two controllers, so the
  // fifth column also proves that there is just one. The LEFT JOIN keeps a zone without a
  // controller in the result, where the comparison is null instead of "t". COLLATE "C" sorts the
  // location names by bytes, whatever the server's locale.
  EXPECT_EQ(db_->query("SELECT z.name, z.channel, z.max_minutes, z.rain_adjust, "
                       "z.controller_id = (SELECT id FROM irrigation_controllers) AND z.garden_id = c.garden_id, "
                       "(SELECT string_agg(l.name, ', ' ORDER BY l.name COLLATE \"C\") "
                       " FROM irrigation_zone_locations zl JOIN locations l ON l.id = zl.location_id "
                       " WHERE zl.zone_id = z.id) "
                       "FROM irrigation_zones z LEFT JOIN irrigation_controllers c ON c.id = z.controller_id "
                       "ORDER BY z.id"),
            want);
  // The counterpart of the query above: four zones water five locations, since the first one
  // covers two beds, and these three are left without a zone.
  EXPECT_EQ(db_->query("SELECT name FROM locations WHERE id NOT IN (SELECT location_id FROM irrigation_zone_locations) "
                       "ORDER BY name COLLATE \"C\""),
            (Rows{{"Gemüsegarten"}, {"Kompostplatz"}, {"Miniteich"}}));
}

// The weekday column is a sum of bits: 127 sets all seven, 21 is 16+4+1, 42 is 32+8+2 and 85 is
// 64+16+4+1. Start minutes count from midnight, so 360 is 06:00, 380 is 06:20 and 1215 is 20:15.
TEST_F(DemoIrrigation, ThreePlansWithSevenSchedulesAnchoredToday) {
  EXPECT_EQ(db_->query("SELECT name, description, active FROM irrigation_plans ORDER BY id"),
            (Rows{{"Sommer morgens", "Tägliche Grundbewässerung vor der Hitze.", "t"},
                  {"Abends nachlegen", "Zusätzliche Gabe für Gewächshaus und Gemüse an heißen Tagen.", "t"},
                  {"Urlaub", "Sparprogramm, solange niemand im Garten ist.", "f"}}));
  // plan, zone, weekday bits, start minute, duration, interval, anchored today
  const Rows want = {
      {"Sommer morgens", "Gemüsebeete", "127", "360", "15", "1", "t"},
      {"Sommer morgens", "Kräuterecke", "127", "380", "8", "2", "t"},
      {"Sommer morgens", "Obstwiese", "21", "400", "30", "1", "t"},
      {"Abends nachlegen", "Gewächshaus", "127", "1200", "10", "1", "t"},
      {"Abends nachlegen", "Gemüsebeete", "85", "1215", "10", "1", "t"},
      {"Urlaub", "Gemüsebeete", "42", "420", "20", "1", "t"},
      {"Urlaub", "Gewächshaus", "42", "450", "15", "1", "t"},
  };
  // The LEFT JOIN lets a schedule that has lost its zone show up as a wrong row instead of
  // vanishing. Ordering by id checks the order of insertion too.
  EXPECT_EQ(db_->query("SELECT p.name, z.name, s.weekdays, s.start_minute, s.duration_minutes, s.interval_days, "
                       "s.anchor_date = " +
                       today() +
                       " "
                       "FROM irrigation_schedules s JOIN irrigation_plans p ON p.id = s.plan_id "
                       "LEFT JOIN irrigation_zones z ON z.id = s.zone_id ORDER BY s.id"),
            want);
}

// The scheduled runs agree with the plans: start minute 380 with 8 minutes for the Kräuterecke
// gives 06:20 to 06:28. Kathmandu is 5:45 ahead of UTC, so a run placed six hours after UTC's
// midnight would show as 11:45 and not as 06:00.
TEST_F(DemoIrrigation, SixPastRunsStartAtLocalTimesOfThePastDays) {
  // zone, copied zone name, source, status, message, start day, start and end
  // (local time), finished when it ended, planned minutes
  const Rows want = {
      {"Gemüsebeete", "Gemüsebeete", "schedule", "completed", "", "-1", "06:00", "06:15", "t", "15"},
      {"Kräuterecke", "Kräuterecke", "schedule", "completed", "", "-1", "06:20", "06:28", "t", "8"},
      {"Gewächshaus", "Gewächshaus", "schedule", "completed", "", "-1", "20:00", "20:10", "t", "10"},
      {"Obstwiese", "Obstwiese", "manual", "stopped", "Manuell gestoppt", "-2", "18:00", "18:30", "t", "30"},
      {"Gemüsebeete", "Gemüsebeete", "schedule", "skipped", "Regen: Bewässerung übersprungen", "-3", "06:00", "06:15",
       "t", "15"},
      {"Gewächshaus", "Gewächshaus", "manual", "completed", "", "-4", "19:00", "19:12", "t", "12"},
  };
  // The cast to date and to_char both use the session's zone, which is why this session was set to
  // kZone. A date minus a date is a whole number, so "-1" means the day before the reset. The
  // skipped run is expected to have an end as well, equal to its planned one.
  EXPECT_EQ(db_->query("SELECT z.name, r.zone_name, r.source, r.status, r.message, "
                       "r.started_at::date - " +
                       today() +
                       ", to_char(r.started_at, 'HH24:MI'), "
                       "to_char(r.ends_at, 'HH24:MI'), r.finished_at = r.ends_at, r.planned_minutes "
                       "FROM irrigation_runs r LEFT JOIN irrigation_zones z ON z.id = r.zone_id "
                       "WHERE r.garden_id = (SELECT id FROM gardens) ORDER BY r.id"),
            want);
}

// Three calls of the seeder share one transaction, and their order is fixed. The missing key is
// found without an SQL error, so the transaction stays usable. The duplicate comes last, because
// PostgreSQL refuses further statements in a transaction once one has failed.
TEST_F(DemoIrrigation, FailuresNameTheStep) {
  SeedMap locations;
  // The VALUES list turns the locations' names back into the keys the seeder looks up; row[0] is
  // the id and row[1] the key.
  for (const auto& row : db_->query("SELECT l.id, k.key FROM locations l JOIN (VALUES ('raised', 'Hochbeet Süd'), "
                                    "('north_bed', 'Beet Nord'), ('greenhouse', 'Gewächshaus'), "
                                    "('herbs', 'Kräuterecke'), ('orchard', 'Obstwiese')) k(key, name) "
                                    "ON k.name = l.name")) {
    locations[row[1]] = std::stoll(row[0]);
  }
  // The join silently drops a location whose name has changed. Stopping here keeps that from
  // looking like a fault of the seeder.
  ASSERT_EQ(locations.size(), 5u);

  pg::Pool pool(db_->dsn());
  const Context ctx = Context::background().withTimeout(std::chrono::seconds(10));
  auto tx = pool.begin(ctx);
  ASSERT_TRUE(tx.ok()) << tx.error().message();
  // The garden of the reset already has the extension, so the seeder would stop at its first step
  // there. A new garden lets it get as far as the locations.
  auto gardenID = (*tx)->queryInt64(ctx, "INSERT INTO gardens (name) VALUES ('Zweiter Garten') RETURNING id");
  ASSERT_TRUE(gardenID.ok()) << gardenID.error().message();

  Error err = seedDemoIrrigation(ctx, **tx, *gardenID, {});
  EXPECT_EQ(err.message(), "assign demo irrigation location \"raised\": demo location map has no key \"raised\"");

  // A third garden, because the failed call may already have written rows for the second one in
  // this transaction.
  auto other = (*tx)->queryInt64(ctx, "INSERT INTO gardens (name) VALUES ('Dritter Garten') RETURNING id");
  ASSERT_TRUE(other.ok()) << other.error().message();
  ASSERT_FALSE(seedDemoIrrigation(ctx, **tx, *other, locations)) << "first set-up of a new garden";
  err = seedDemoIrrigation(ctx, **tx, *other, locations);
  // rfind with position 0 can match only at the very start, so this tests for a prefix. The rest
  // of the text comes from the server and is left open.
  EXPECT_EQ(err.message().rfind("enable demo irrigation: ERROR: ", 0), 0u) << err.message();
  const auto* server = err.detail<pg::ServerError>();
  ASSERT_NE(server, nullptr);
  // 23505 is PostgreSQL's code for a unique violation: the same garden gets the extension a second
  // time.
  EXPECT_EQ(server->sqlstate, "23505");
}

// Row count and a digest of all rows of every table.
std::map<std::string, std::string> snapshot(testing::TestDatabase& db) {
  std::map<std::string, std::string> out;
  // The name is spliced into the next query, hence quote_ident. Plain lower-case names come back
  // without quotes, so the map can be asked for "gardens" as it stands.
  for (const auto& t : db.query("SELECT quote_ident(tablename) FROM pg_tables WHERE schemaname = 'public'")) {
    // Sorting the rows by their text makes the digest independent of their physical order.
    // string_agg over no rows is null and would turn the whole value null, so coalesce gives an
    // empty table "0 " instead.
    out[t[0]] = db.scalar(
        "SELECT count(*) || ' ' || "
        "coalesce(md5(string_agg(x::text, E'\\n' ORDER BY x::text)), '') FROM " +
        t[0] + " x");
  }
  return out;
}

// The first reset commits a full set of rows, the second fails at the runs. Equal snapshots show
// that the second one's deletions and insertions were rolled back together.
TEST(DemoIrrigationFailure, LeavesTheDatabaseAsItWasBeforeTheReset) {
  VERDANEL_REQUIRE_DB();
  testing::TestDatabase db;
  pg::Pool pool(db.dsn());
  auto first = resetDemo(Context::background(), pool, kInput);
  ASSERT_TRUE(first.ok()) << first.error().message();
  const auto before = snapshot(db);
  ASSERT_FALSE(before.empty());
  // The blank is part of the comparison: "6 " cannot match a count such as 60.
  ASSERT_EQ(before.at("irrigation_runs").substr(0, 2), "6 ");
  ASSERT_EQ(before.at("gardens").substr(0, 2), "1 ");

  // Made after the first snapshot, which it does not disturb, as a function and a trigger add no
  // table and no row. It raises at the first run inserted.
  ASSERT_EQ(db.tryExec("CREATE FUNCTION fail_run() RETURNS trigger LANGUAGE plpgsql AS "
                       "$$BEGIN RAISE EXCEPTION 'injected run failure'; END$$; "
                       "CREATE TRIGGER fail_run BEFORE INSERT ON irrigation_runs "
                       "FOR EACH ROW EXECUTE FUNCTION fail_run()"),
            "");
  demo::DemoResetInput other = kInput;
  other.email = "someone.else@example.org";
  auto second = resetDemo(Context::background(), pool, other);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message().rfind("create demo irrigation run: ", 0), 0u) << second.error().message();
  EXPECT_NE(second.error().message().find("injected run failure"), std::string::npos) << second.error().message();
  const auto* server = second.error().detail<pg::ServerError>();
  ASSERT_NE(server, nullptr);
  // P0001 is the code PostgreSQL gives to a plain RAISE EXCEPTION, so the error is the injected
  // one and its code has survived the added step text.
  EXPECT_EQ(server->sqlstate, "P0001");

  EXPECT_EQ(snapshot(db), before);
}

}  // namespace
}  // namespace verdanel::demo
