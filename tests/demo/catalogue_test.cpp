/*
 * Runs the demo species seeder against a test database and compares the stored rows with what the
 * garden's catalogue should hold. Most tests first call seed(), which commits the seeder's work
 * and keeps the returned key-to-id maps in seeded_, and then read the tables back with SQL, where
 * values arrive as text. The last test calls the seeder itself, in transactions it does not
 * commit, because there each run is made to fail at a chosen step.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "demo/seeders.hpp"
#include "seed_fixture.hpp"

namespace verdanel::demo {
namespace {

using Rows = std::vector<std::vector<std::string>>;
// The text query results show for SQL NULL. It keeps NULL apart from an empty string, which
// matters for the carrots' recurrence.
const std::string kN = "<null>";

// Tests share the garden, user and image ids of the base fixture. seeded_ is only filled once
// seed() has run, so a test that reads it has to call seed() first.
class DemoSpecies : public seedtest::SeedFixture {
 protected:
  // Seeds the catalogue and commits it.
  void seed() {
    seedCommitted(seeded_, [&](pg::Tx& tx) { return seedDemoSpecies(ctx_, tx, gardenID_, userID_, imageIDs_); });
  }

  SpeciesSeedResult seeded_;
};

TEST_F(DemoSpecies, ReturnsOneKeyPerRowItInserted) {
  // A fatal assertion inside a helper only leaves the helper. This wrapper ends the test as well,
  // so that nothing is compared with an empty database.
  ASSERT_NO_FATAL_FAILURE(seed());
  // The 13 care instructions are one for each of the 12 species and a second for the tomato. The
  // 11 templates are two for the tomato and one each for nine others; lavender and chard have
  // none.
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM species WHERE garden_id = " + str(gardenID_)), "12");
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM care_instructions"), "13");
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM species_task_templates"), "11");

  const std::map<std::string, std::string> speciesNames = {
      {"tomato", "Tomate"},
      {"zucchini", "Zucchini"},
      {"basil", "Basilikum"},
      {"strawberry", "Erdbeere"},
      {"lavender", "Lavendel"},
      {"apple", "Apfel"},
      {"lettuce", "Romanasalat"},
      {"carrot", "Möhre"},
      {"chard", "Mangold"},
      {"rosemary", "Rosmarin"},
      {"currant", "Rote Johannisbeere"},
      {"sunflower", "Sonnenblume"},
  };
  // Equal sizes together with the lookup of each key prove that both key sets are the same.
  // Reading the name through the id then shows a key that was paired with another row's id.
  ASSERT_EQ(seeded_.speciesIDs.size(), speciesNames.size());
  for (const auto& [key, id] : seeded_.speciesIDs) {
    ASSERT_TRUE(speciesNames.count(key)) << key;
    EXPECT_EQ(db_->scalar("SELECT common_name FROM species WHERE id = " + str(id)), speciesNames.at(key)) << key;
  }

  const std::map<std::string, std::string> templateTitles = {
      {"tomato_fertilize", "Tomaten düngen"},
      {"tomato_harvest", "Tomaten ernten"},
      {"zucchini_harvest", "Zucchini ernten"},
      {"basil_pinching", "Basilikumspitzen ernten"},
      {"strawberry_mulch", "Erdbeeren mulchen"},
      {"apple_prune", "Apfelbaum schneiden"},
      {"lettuce_water", "Salat kontrollieren und gießen"},
      {"carrot_thin", "Möhren vereinzeln"},
      {"rosemary_winter", "Rosmarin winterfest machen"},
      {"currant_prune", "Johannisbeere auslichten"},
      {"sunflower_support", "Sonnenblumen stützen"},
  };
  ASSERT_EQ(seeded_.templateIDs.size(), templateTitles.size());
  for (const auto& [key, id] : seeded_.templateIDs) {
    ASSERT_TRUE(templateTitles.count(key)) << key;
    EXPECT_EQ(db_->scalar("SELECT title FROM species_task_templates WHERE id = " + str(id)), templateTitles.at(key))
        << key;
  }
  // Every template belongs to the species its key names.
  EXPECT_EQ(db_->scalar("SELECT species_id FROM species_task_templates WHERE id = " +
                        str(seeded_.templateIDs.at("sunflower_support"))),
            str(seeded_.speciesIDs.at("sunflower")));
}

// Months and days of 0 are NULL; windows across the turn of the year are
// stored as they stand; lavender keeps its sowing days without sowing months.
TEST_F(DemoSpecies, StoresWindowsWithNoneAsNull) {
  ASSERT_NO_FATAL_FAILURE(seed());
  // One species' expected windows. Months and days use the same six positions, so months[2] and
  // days[2] together are the first planting date.
  struct WindowCase {
    std::string commonName;
    std::vector<std::string> months;  // sow, planting, harvest (from, to)
    std::vector<std::string> days;
  };
  // Read across both lists: the tomato is sown from 15 February to 15 April and harvested from 1
  // July to 15 October. The apple's planting runs from 1 October to 31 March, so its from-month is
  // larger than its to-month.
  const std::vector<WindowCase> cases = {
      {"Tomate", {"2", "4", "5", "6", "7", "10"}, {"15", "15", "15", "15", "1", "15"}},
      {"Erdbeere", {kN, kN, "3", "8", "5", "7"}, {kN, kN, "1", "31", "20", "10"}},
      {"Lavendel", {kN, kN, "3", "6", "7", "8"}, {"1", "31", "15", "30", "1", "31"}},
      {"Apfel", {kN, kN, "10", "3", "9", "10"}, {kN, kN, "1", "31", "20", "31"}},
      {"Rote Johannisbeere", {kN, kN, "10", "3", "7", "8"}, {kN, kN, "1", "31", "1", "15"}},
      {"Möhre", {"3", "7", kN, kN, "6", "11"}, {"1", "15", kN, kN, "15", "15"}},
  };
  for (const WindowCase& c : cases) {
    // The column order is fixed by the split below: the six months first, then the six days, each
    // as sow, planting and harvest pairs.
    Rows rows = db_->query(
        "SELECT sow_month_from, sow_month_to, planting_month_from, planting_month_to, harvest_month_from, "
        "harvest_month_to, sow_day_from, sow_day_to, planting_day_from, planting_day_to, harvest_day_from, "
        "harvest_day_to FROM species WHERE common_name = '" +
        c.commonName + "'");
    ASSERT_EQ(rows.size(), 1u) << c.commonName;
    std::vector<std::string> months(rows[0].begin(), rows[0].begin() + 6);
    std::vector<std::string> days(rows[0].begin() + 6, rows[0].end());
    EXPECT_EQ(months, c.months) << c.commonName;
    EXPECT_EQ(days, c.days) << c.commonName;
  }
}

// Every species is inserted as sunny, moist and neutral; the update gives it
// its own site, winter protection, attributes and image.
TEST_F(DemoSpecies, CompletesEachSpeciesWithItsDetails) {
  ASSERT_NO_FATAL_FAILURE(seed());
  // The row comparison is true as soon as one of the three columns differs, so the result lists
  // just the species that left the inserted values. The other seven must be missing from it.
  Rows site = db_->query(
      "SELECT common_name, sun_exposure, soil_condition, soil_reaction FROM species "
      "WHERE (sun_exposure, soil_condition, soil_reaction) <> ('sunny', 'moist', 'neutral') ORDER BY id");
  EXPECT_EQ(site, (Rows{{"Erdbeere", "sunny", "moist", "acidic"},
                        {"Lavendel", "sunny", "dry", "alkaline"},
                        {"Romanasalat", "partial_shade", "moist", "neutral"},
                        {"Rosmarin", "sunny", "dry", "alkaline"},
                        {"Rote Johannisbeere", "partial_shade", "moist", "neutral"}}));

  // Only the tomato and the apple get an image, and each of the two must also appear in the
  // history, with the garden and the user who made the change.
  Rows withImage = db_->query("SELECT common_name, image_id FROM species WHERE image_id IS NOT NULL ORDER BY id");
  EXPECT_EQ(withImage, (Rows{{"Tomate", str(imageIDs_.at("tomato"))}, {"Apfel", str(imageIDs_.at("apple"))}}));
  Rows history = db_->query(
      "SELECT garden_id, entity_id, image_id, changed_by FROM entity_image_history "
      "WHERE entity_type = 'species' ORDER BY id");
  EXPECT_EQ(history,
            (Rows{{str(gardenID_), str(seeded_.speciesIDs.at("tomato")), str(imageIDs_.at("tomato")), str(userID_)},
                  {str(gardenID_), str(seeded_.speciesIDs.at("apple")), str(imageIDs_.at("apple")), str(userID_)}}));

  // Texts arrive byte for byte ("°C" after an ordinary space), the
  // attributes as JSON with their types.
  EXPECT_EQ(db_->scalar("SELECT winter_protection FROM species WHERE common_name = 'Basilikum'"),
            "Unter 10 \xc2\xb0"
            "C ins Haus oder Gewächshaus holen.");
  // The space after \x97 ends the hex escape. The literal with the degree sign above is split for
  // the same reason: the C that follows is a hex digit and would be read into the escape.
  EXPECT_EQ(db_->scalar("SELECT botanical_name FROM species WHERE common_name = 'Erdbeere'"),
            "Fragaria \xc3\x97 ananassa");
  // Compared as jsonb, so key order and spacing do not count but types do: 24 as a string would
  // not be equal.
  EXPECT_EQ(db_->scalar("SELECT attributes = '{\"saatgut\": \"bio\", \"charge\": \"SM-2026-02\", "
                        "\"keimtemperatur_c\": 24, \"partnerpflanzen\": [\"Basilikum\", \"Tagetes\"]}'::jsonb "
                        "FROM species WHERE common_name = 'Tomate'"),
            "t");
  // The -> operator returns JSON, not plain text, so a string would come back in quotes; -18
  // without them is a number.
  EXPECT_EQ(db_->scalar("SELECT attributes->'winterhaerte_c' FROM species WHERE common_name = 'Rosmarin'"), "-18");
  EXPECT_EQ(db_->scalar("SELECT attributes->'saatband' FROM species WHERE common_name = 'Möhre'"), "false");
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM species WHERE attributes = '{}' OR winter_protection = '' "
                        "OR notes = '' OR created_by <> " +
                        str(userID_) + " OR updated_by <> " + str(userID_)),
            "0");
}

// The two care statements map their parameters to the species in the order
// of the rows: tomato twice, zucchini, lavender, strawberry, basil, apple,
// then the six of the second statement.
TEST_F(DemoSpecies, WritesCareInstructionsForTheirSpecies) {
  ASSERT_NO_FATAL_FAILURE(seed());
  // Ordering by the id of the care rows gives the order in which they were inserted, so a
  // parameter bound to the wrong species shows as a wrong name beside a status.
  Rows care = db_->query(
      "SELECT s.common_name, c.status FROM care_instructions c JOIN species s ON s.id = c.species_id "
      "WHERE c.created_by = " +
      str(userID_) + " AND c.updated_by = " + str(userID_) + " ORDER BY c.id");
  EXPECT_EQ(care, (Rows{{"Tomate", "good"},
                        {"Tomate", "testing"},
                        {"Zucchini", "good"},
                        {"Lavendel", "good"},
                        {"Erdbeere", "planned"},
                        {"Basilikum", "untested"},
                        {"Apfel", "testing"},
                        {"Romanasalat", "testing"},
                        {"Möhre", "good"},
                        {"Mangold", "good"},
                        {"Rosmarin", "good"},
                        {"Rote Johannisbeere", "planned"},
                        {"Sonnenblume", "untested"}}));
  EXPECT_EQ(db_->scalar("SELECT text FROM care_instructions c JOIN species s ON s.id = c.species_id "
                        "WHERE s.common_name = 'Lavendel'"),
            "Nur bei trockenem Boden gießen; Staunässe vermeiden.");
}

TEST_F(DemoSpecies, TemplatesCarryMonthsOrOffsetsByTrigger) {
  ASSERT_NO_FATAL_FAILURE(seed());
  Rows rows = db_->query(
      "SELECT title, trigger_type, month_from, month_to, offset_days_from, offset_days_to, recurrence, "
      "interval_days FROM species_task_templates ORDER BY id");
  ASSERT_EQ(rows.size(), 11u);
  std::vector<std::string> weekly;
  for (const auto& r : rows) {
    // A template triggered by month must have both months and no offsets. For any other trigger
    // both comparisons must come out false.
    const bool byMonth = r[1] == "month_of_year";
    EXPECT_EQ(r[2] != kN && r[3] != kN, byMonth) << r[0];
    EXPECT_EQ(r[4] == kN && r[5] == kN, byMonth) << r[0];
    // interval_days is 7 for a weekly template whatever its recurrence_interval, as with the
    // tomato feeding at interval 2 below, and NULL for the rest.
    EXPECT_EQ(r[7], r[6] == "weekly" ? "7" : kN) << r[0];
    if (r[6] == "weekly") weekly.push_back(r[0]);
  }
  EXPECT_EQ(weekly,
            (std::vector<std::string>{"Tomaten düngen", "Tomaten ernten", "Zucchini ernten", "Basilikumspitzen ernten",
                                      "Salat kontrollieren und gießen", "Sonnenblumen stützen"}));

  // The update puts offset and duration with their own units; the
  // carrots' thinning has the empty recurrence, not NULL.
  Rows details = db_->query(
      "SELECT title, recurrence, recurrence_interval, trigger_offset, trigger_offset_unit, duration, "
      "duration_unit, offset_days_from, offset_days_to, month_from, month_to, priority FROM species_task_templates "
      "WHERE title IN ('Tomaten düngen', 'Erdbeeren mulchen', 'Möhren vereinzeln', 'Sonnenblumen stützen', "
      "'Apfelbaum schneiden') ORDER BY id");
  // The offset in its own unit has to agree with the window in days: the sunflowers' 2 weeks are
  // day 14, the start of 14 to 21. Templates by month keep an offset of 0 and no day window.
  EXPECT_EQ(details, (Rows{{"Tomaten düngen", "weekly", "2", "21", "day", "1", "day", "21", "28", kN, kN, "3"},
                           {"Erdbeeren mulchen", "yearly", "1", "0", "day", "1", "week", kN, kN, "5", "5", "0"},
                           {"Apfelbaum schneiden", "yearly", "1", "0", "week", "2", "week", kN, kN, "2", "3", "3"},
                           {"Möhren vereinzeln", "", "1", "18", "day", "2", "day", "18", "24", kN, kN, "0"},
                           {"Sonnenblumen stützen", "weekly", "1", "2", "week", "1", "day", "14", "21", kN, kN, "0"}}));
}

// Each step's failure ends the seeder with that step's message around the
// cause, and no maps.
TEST_F(DemoSpecies, FailingStepReturnsItsMessage) {
  // One way to make the seeder fail. Empty setup and cleanup are skipped, and dropImage names the
  // key taken out of the image map.
  struct FailureCase {
    std::string name;
    std::string setup;    // run before the seeder, committed
    std::string cleanup;  // run afterwards
    std::string dropImage;
    std::string want;  // the error text begins with this
  };
  // Start of the setups that need a trigger: a function that raises an error whenever it runs.
  // Each such case drops it again, or the next CREATE FUNCTION would fail.
  const std::string raise =
      "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
      "$$BEGIN RAISE EXCEPTION 'refused by test'; END$$; ";
  // The cases reach different steps. Renaming the category leaves the lookup for the sunflower
  // without a row, a missing map key fails before any SQL for that image, and the triggers refuse
  // the first statement that writes to their table.
  const std::vector<FailureCase> cases = {
      {"unknown category", "UPDATE species_categories SET name = 'Blumen' WHERE name = 'Blume'",
       "UPDATE species_categories SET name = 'Blume' WHERE name = 'Blumen'", "",
       "create demo species \"Sonnenblume\": no rows in result set"},
      {"missing image", "", "", "apple", "complete demo species \"apple\": demo image map has no key \"apple\""},
      {"first care statement",
       raise + "CREATE TRIGGER refuse BEFORE INSERT ON care_instructions "
               "FOR EACH STATEMENT EXECUTE FUNCTION refuse()",
       "DROP TRIGGER refuse ON care_instructions; DROP FUNCTION refuse()", "",
       "create demo care instructions: ERROR: refused by test"},
      {"species image history",
       raise + "CREATE TRIGGER refuse BEFORE INSERT ON entity_image_history "
               "FOR EACH STATEMENT EXECUTE FUNCTION refuse()",
       "DROP TRIGGER refuse ON entity_image_history; DROP FUNCTION refuse()", "",
       "record demo species images: ERROR: refused by test"},
      {"template update",
       raise + "CREATE TRIGGER refuse BEFORE UPDATE ON species_task_templates "
               "FOR EACH STATEMENT EXECUTE FUNCTION refuse()",
       "DROP TRIGGER refuse ON species_task_templates; DROP FUNCTION refuse()", "",
       "complete demo task template \"tomato_fertilize\": ERROR: refused by test"},
  };
  for (const FailureCase& c : cases) {
    if (!c.setup.empty()) { ASSERT_EQ(db_->tryExec(c.setup), "") << c.name; }
    // A fresh copy for each case, so that a key removed in one is back in the next.
    SeedMap images = imageIDs_;
    images.erase(c.dropImage);
    {
      // The block ends the transaction, uncommitted, before the cleanup runs on the same tables.
      auto tx = begin();
      ASSERT_TRUE(tx);
      auto result = seedDemoSpecies(ctx_, *tx, gardenID_, userID_, images);
      ASSERT_FALSE(result.ok()) << c.name;
      // rfind with position 0 only looks at the start of the text, so whatever the database adds
      // after the wanted words does not matter.
      EXPECT_EQ(result.error().message().rfind(c.want, 0), 0u) << c.name << ": " << result.error().message();
    }
    if (!c.cleanup.empty()) { ASSERT_EQ(db_->tryExec(c.cleanup), "") << c.name; }
  }
  // No attempt was committed, so the species inserted before each failure must be gone.
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM species"), "0");
}

}  // namespace
}  // namespace verdanel::demo
