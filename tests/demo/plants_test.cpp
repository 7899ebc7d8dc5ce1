/*
 * Runs the plant seeder on top of seeded species and compares the rows it writes with the expected
 * demo data. The fixture commits the species first, because the plants refer to their ids and to
 * those of their task templates. Tests of the data then commit the plants through seed() and read
 * them back, while the failure test calls run() in a transaction it never commits and looks at the
 * error. Both go through run(), which takes the id maps from the fixture's members, so a test can
 * change the seeder's input by changing a member.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "demo/seeders.hpp"
#include "seed_fixture.hpp"

namespace verdanel::demo {
namespace {

using Rows = std::vector<std::vector<std::string>>;
// What the expected rows hold where a column is null, which keeps null apart from an empty text.
const std::string kN = "<null>";

class DemoPlants : public seedtest::SeedFixture {
 protected:
  // A fatal failure in a called function only leaves that function. The macro also ends this one,
  // so that no plants are seeded on half a set-up.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SeedFixture::SetUp());
    // A skip in the base's SetUp returns only from there. Without this line the species would be
    // seeded although the base has given up.
    if (IsSkipped()) return;
    SpeciesSeedResult species;
    // The result is taken into a local first, because the seeder returns two maps that the plants
    // need separately.
    ASSERT_NO_FATAL_FAILURE(
        seedCommitted(species, [&](pg::Tx& tx) { return seedDemoSpecies(ctx_, tx, gardenID_, userID_, imageIDs_); }));
    speciesIDs_ = species.speciesIDs;
    templateIDs_ = species.templateIDs;
  }

  // Reads the members at the moment of the call, which the failure test relies on when it removes
  // a key from one of them.
  Result<SeedMap> run(pg::Querier& tx) {
    return seedDemoPlants(ctx_, tx, gardenID_, userID_, memberID_, locationIDs_, speciesIDs_, templateIDs_, imageIDs_);
  }

  // Seeds the plants and commits them.
  void seed() {
    // On success the keys and ids of the new plants end up in plantIDs_. Callers wrap seed() in
    // ASSERT_NO_FATAL_FAILURE, or they would carry on with an empty map.
    seedCommitted(plantIDs_, [&](pg::Tx& tx) { return run(tx); });
  }

  SeedMap speciesIDs_;
  SeedMap templateIDs_;
  // Empty until seed() has run.
  SeedMap plantIDs_;
};

// Checks the returned map against the table: the right number of rows, the complete set of keys
// and, for some keys, that the id leads to the plant meant.
TEST_F(DemoPlants, ReturnsSixteenKeysOfTheirOwnRows) {
  ASSERT_NO_FATAL_FAILURE(seed());
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM plants WHERE garden_id = " + str(gardenID_)), "16");
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM plant_locations"), "16");

  // Only the keys are collected, since the ids are not known beforehand.
  std::set<std::string> keys;
  for (const auto& entry : plantIDs_) keys.insert(entry.first);
  EXPECT_EQ(keys, (std::set<std::string>{"tomato", "zucchini", "basil", "strawberry", "lavender", "apple", "seedling",
                                         "lettuce", "carrots", "chard", "rosemary", "currant", "sunflowers",
                                         "infested_currant", "old_zucchini", "dead_lettuce"}));
  // The plant keys differ from the species keys where the table says so.
  EXPECT_EQ(db_->scalar("SELECT name || ' / ' || (SELECT common_name FROM species WHERE id = species_id) "
                        "FROM plants WHERE id = " +
                        str(plantIDs_.at("carrots"))),
            "Möhrenreihe am Rand / Möhre");
  EXPECT_EQ(db_->scalar("SELECT name || ' / ' || (SELECT common_name FROM species WHERE id = species_id) "
                        "FROM plants WHERE id = " +
                        str(plantIDs_.at("sunflowers"))),
            "Sonnenblumen am Zaun / Sonnenblume");
  EXPECT_EQ(db_->scalar("SELECT name FROM plants WHERE id = " + str(plantIDs_.at("infested_currant"))),
            "Johannisbeere mit Blattläusen");
}

// Dates are days before the database's current date; a removed plant is
// removed from its place on the same day, with the closing note.
TEST_F(DemoPlants, DatesFollowTodayAndRemovalClosesThePlacement) {
  ASSERT_NO_FATAL_FAILURE(seed());
  // The values in want stand in the order of the query's columns. The location is kept apart as a
  // key, because its id is known only at run time.
  struct DateCase {
    std::string name;
    std::string location;
    // acquired, planted, plant removed, placement removed (days ago),
    // quantity, status, placement note
    std::vector<std::string> want;
  };
  // Each kind of ending appears once: the living and the infested plant have no removal date, the
  // harvested and the dead one have the same one twice. The old zucchini was planted 430 days ago
  // and removed 180 days ago, so it stood for 250 days.
  const std::vector<DateCase> cases = {
      {"Tomatenreihe am Fenster",
       "greenhouse",
       {"92", "92", kN, kN, "4", "alive", "Standort geprüft und dokumentiert"}},
      {"Zucchini vom Vorjahr",
       "raised",
       {"430", "430", "180", "180", "1", "harvested", "Zuordnung mit dem Pflanzenstatus abgeschlossen"}},
      {"Ausgefallener Frühjahrssalat",
       "north_bed",
       {"120", "120", "72", "72", "6", "dead", "Zuordnung mit dem Pflanzenstatus abgeschlossen"}},
      {"Johannisbeere mit Blattläusen",
       "orchard",
       {"810", "810", kN, kN, "1", "infested", "Standort geprüft und dokumentiert"}},
  };
  for (const DateCase& c : cases) {
    // A date minus a date gives whole days, and a missing removal date makes the difference null,
    // which is compared with kN.
    Rows rows = db_->query(
        "SELECT CURRENT_DATE - p.acquired_at, CURRENT_DATE - l.planted_at, CURRENT_DATE - p.removed_at, "
        "CURRENT_DATE - l.removed_at, l.quantity, p.status, l.notes, l.location_id "
        "FROM plants p JOIN plant_locations l ON l.plant_id = p.id WHERE p.name = '" +
        c.name + "'");
    ASSERT_EQ(rows.size(), 1u) << c.name;
    // Leaves out the last column, the location's id, which is looked up through the map and
    // compared two lines below.
    std::vector<std::string> got(rows[0].begin(), rows[0].end() - 1);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(rows[0].back(), str(locationIDs_.at(c.location))) << c.name;
  }

  // Only plants that are no longer simply alive have a history. For the two removed ones the
  // change took effect on the day of removal, 180 and 72 days ago; the infested one changed 4 days
  // ago and stays in its place.
  Rows history = db_->query(
      "SELECT p.name, h.from_status, h.to_status, h.reason, CURRENT_DATE - h.effective_at "
      "FROM plant_status_history h JOIN plants p ON p.id = h.plant_id ORDER BY h.id");
  EXPECT_EQ(history,
            (Rows{{"Zucchini vom Vorjahr", "alive", "harvested", "Saison beendet und letzte Früchte geerntet", "180"},
                  {"Ausgefallener Frühjahrssalat", "alive", "dead",
                   "Nach starkem Schneckenfraß nicht wieder ausgetrieben", "72"},
                  {"Johannisbeere mit Blattläusen", "alive", "infested",
                   "Leichter Blattlausbefall an den Triebspitzen entdeckt", "4"}}));
  // Over the whole table, so that no plant outside the cases above has been removed unnoticed.
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM plants WHERE removed_at IS NOT NULL"), "2");
}

TEST_F(DemoPlants, SpeciesImagesAndOptOut) {
  ASSERT_NO_FATAL_FAILURE(seed());
  // The seedling is the one plant without a species, and it has no picture either.
  EXPECT_EQ(db_->query("SELECT name, image_id FROM plants WHERE species_id IS NULL"),
            (Rows{{"Überraschungssämling", kN}}));
  EXPECT_EQ(db_->query("SELECT name, image_id FROM plants WHERE image_id IS NOT NULL ORDER BY id"),
            (Rows{{"Tomatenreihe am Fenster", str(imageIDs_.at("tomato"))},
                  {"Apfelbaum am Nordrand", str(imageIDs_.at("apple"))}}));
  // Setting a picture on a plant also leaves a history row, one for each of the two plants above.
  // The filter on the type keeps out rows written for other kinds of entity.
  EXPECT_EQ(db_->query("SELECT garden_id, entity_id, image_id, changed_by FROM entity_image_history "
                       "WHERE entity_type = 'plant' ORDER BY id"),
            (Rows{{str(gardenID_), str(plantIDs_.at("tomato")), str(imageIDs_.at("tomato")), str(userID_)},
                  {str(gardenID_), str(plantIDs_.at("apple")), str(imageIDs_.at("apple")), str(userID_)}}));
  // The template's id comes from the species seeder, which is why the fixture keeps templateIDs_.
  EXPECT_EQ(db_->query("SELECT plant_id, template_id FROM task_template_opt_outs"),
            (Rows{{str(plantIDs_.at("rosemary")), str(templateIDs_.at("rosemary_winter"))}}));
  // The key infested_currant exists only among the plants; its species is found under "currant",
  // as for the healthy shrub.
  EXPECT_EQ(db_->scalar("SELECT species_id FROM plants WHERE id = " + str(plantIDs_.at("infested_currant"))),
            str(speciesIDs_.at("currant")));
  // The attributes are the JSON objects as written.
  EXPECT_EQ(db_->scalar("SELECT attributes = '{\"anzucht\":\"Fensterbank\",\"topfgroesse_l\":12,\"triebzahl\":2,"
                        "\"messpunkt\":\"GH-T1\"}'::jsonb FROM plants WHERE id = " +
                        str(plantIDs_.at("tomato"))),
            "t");
  // The operator ->> gives the text without quotes, while -> with a cast keeps the number as JSON
  // writes it, here 4.5.
  EXPECT_EQ(db_->scalar("SELECT attributes->>'bewässerung' || ' ' || (attributes->'reihenlaenge_m')::text "
                        "FROM plants WHERE id = " +
                        str(plantIDs_.at("strawberry"))),
            "Tropfschlauch 4.5");
}

TEST_F(DemoPlants, EightPlantsForEachOwner) {
  ASSERT_NO_FATAL_FAILURE(seed());
  // IS DISTINCT FROM also counts a row where only one side is null, which <> would pass over. Zero
  // means that the three user columns agree in every plant, so the checks below need to look at
  // created_by only.
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM plants WHERE created_by IS DISTINCT FROM updated_by "
                        "OR created_by IS DISTINCT FROM planted_by"),
            "0");
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM plants WHERE created_by = " + str(userID_)), "8");
  // Eight named plants of the member and eight of the user make up the sixteen.
  Rows members = db_->query("SELECT name FROM plants WHERE created_by = " + str(memberID_) + " ORDER BY id");
  EXPECT_EQ(members, (Rows{{"Zucchini im Hochbeet"},
                           {"Erdbeerreihe"},
                           {"Überraschungssämling"},
                           {"Salatsatz Juni"},
                           {"Rosmarin im Terrakottatopf"},
                           {"Sonnenblumen am Zaun"},
                           {"Johannisbeere mit Blattläusen"},
                           {"Ausgefallener Frühjahrssalat"}}));
}

// A failing statement or a key missing from a map given in ends the seeder
// with the step's message; nothing is returned and nothing crashes.
TEST_F(DemoPlants, FailureReturnsTheStepMessage) {
  // A case causes its failure either by SQL, through setup and cleanup, or by a key taken out of a
  // map. The unused half is empty or null.
  struct FailureCase {
    std::string name;
    std::string setup;  // committed before the seeder runs
    std::string cleanup;
    SeedMap* map;  // a map given in, with one key removed
    std::string dropKey;
    std::string want;  // the error text begins with this
  };
  // One function serves both triggers. On plant_locations it lets four rows pass and refuses the
  // fifth, as a BEFORE trigger counts the rows already there. On another table the second
  // condition holds at once, so the very first row is refused.
  const std::string raise =
      "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
      "$$BEGIN IF (SELECT count(*) FROM plant_locations) >= 4 OR TG_TABLE_NAME <> 'plant_locations' THEN "
      "RAISE EXCEPTION 'refused by test'; END IF; RETURN NEW; END$$; ";
  // The expected names show the order of seeding: the lavender is the fifth plant placed, and a
  // missing "currant" is reported for the healthy shrub, not for the infested one that comes
  // later.
  const std::vector<FailureCase> cases = {
      {"fifth placement",
       raise + "CREATE TRIGGER refuse BEFORE INSERT ON plant_locations FOR EACH ROW EXECUTE FUNCTION refuse()",
       "DROP TRIGGER refuse ON plant_locations; DROP FUNCTION refuse()", nullptr, "",
       "place demo plant \"Lavendel an der Mauer\": ERROR: refused by test"},
      {"status history",
       raise + "CREATE TRIGGER refuse BEFORE INSERT ON plant_status_history FOR EACH ROW EXECUTE FUNCTION refuse()",
       "DROP TRIGGER refuse ON plant_status_history; DROP FUNCTION refuse()", nullptr, "",
       "create demo plant history: ERROR: refused by test"},
      {"missing species", "", "", &speciesIDs_, "currant",
       "create demo plant \"Johannisbeerstrauch Rovada\": demo species map has no key \"currant\""},
      {"missing image", "", "", &imageIDs_, "apple",
       "create demo plant \"Apfelbaum am Nordrand\": demo image map has no key \"apple\""},
      {"missing location", "", "", &locationIDs_, "north_bed",
       "place demo plant \"Salatsatz Juni\": demo location map has no key \"north_bed\""},
      {"missing template", "", "", &templateIDs_, "rosemary_winter",
       "create demo task template opt-out: demo task template map has no key \"rosemary_winter\""},
  };
  for (const FailureCase& c : cases) {
    // Runs outside the seeder's transaction, so the trigger is still there after that has been
    // rolled back and needs the cleanup.
    if (!c.setup.empty()) { ASSERT_EQ(db_->tryExec(c.setup), "") << c.name; }
    SeedMap saved;
    if (c.map) {
      // The copy is put back after the case. Otherwise the next one would stop at this key and not
      // at its own.
      saved = *c.map;
      c.map->erase(c.dropKey);
    }
    {
      // The block ends the transaction before the cleanup. DROP TRIGGER needs an exclusive lock on
      // the table and would wait for a transaction that still holds inserted rows there.
      auto tx = begin();
      ASSERT_TRUE(tx);
      auto result = run(*tx);
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error().message().rfind(c.want, 0), 0u) << c.name << ": " << result.error().message();
    }
    if (c.map) *c.map = saved;
    if (!c.cleanup.empty()) { ASSERT_EQ(db_->tryExec(c.cleanup), "") << c.name; }
  }
  // No case has committed anything, not even those that failed after several plants had been
  // inserted.
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM plants"), "0");
}

}  // namespace
}  // namespace verdanel::demo
