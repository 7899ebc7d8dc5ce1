// The demo task list and tags, checked on the rows of one complete reset.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "demo/reset_demo.hpp"
#include "demo/reset_once.hpp"
#include "demo/seeders.hpp"
#include "pg/pool.hpp"
#include "support/test_db.hpp"

namespace verdanel::demo {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Passes itself as the suite argument, which gives it its own set of the base's static members:
// one database, one result and one pair of clock readings for all tests here. It defines no
// prepare, so the base's empty one runs. The tests share the rows of that single reset, so a test
// must not commit changes. Days are counted from the clock reading taken before the reset, so a
// midnight that passes while the tests run does not shift them.
class DemoTasks : public ResetOnce<DemoTasks> {
 protected:
  // The date of the reset in the session's zone.
  static std::string today() { return "'" + resetStart_ + "'::timestamptz::date"; }
};

// Due days are compared as whole-day distances from the reset's date, so the expected rows hold on
// whatever day the test runs: "-3" to "-1" is a task that was due until yesterday. Left joins keep
// a task without a plant, location or template in the result, where coalesce turns the null into
// "-". The order by id makes the order in which the tasks were created part of the check.
TEST_F(DemoTasks, SixteenTasksWithTheirPlantsLocationsTemplatesAndDueDays) {
  EXPECT_EQ(result_.tasks, 16);
  // title, plant, location, template, start and end day, priority, recurrence, interval, creator
  // clang-format off
  const Rows want = {
      {"Gewächshaus lüften", "-", "Gewächshaus", "-", "-1", "-1", "0", "daily", "1", "Demo-Besucher"},
      {"Gewächshaus lüften", "-", "Gewächshaus", "-", "0", "0", "0", "daily", "1", "Demo-Besucher"},
      {"Tomaten ausgeizen", "Tomatenreihe am Fenster", "Gewächshaus", "-", "-3", "-1", "5", "weekly", "1", "Demo-Besucher"},
      {"Hochbeet gründlich gießen", "-", "Hochbeet Süd", "-", "0", "0", "3", "", "1", "Mara Beispiel"},
      {"Tomaten düngen", "Tomatenreihe am Fenster", "Gewächshaus", "Tomaten düngen", "2", "4", "3", "weekly", "2", "Demo-Besucher"},
      {"Erdbeeren auf Schnecken prüfen", "Erdbeerreihe", "Gemüsegarten", "-", "5", "7", "0", "weekly", "1", "Mara Beispiel"},
      {"Apfelbaum wässern", "Apfelbaum am Nordrand", "Obstwiese", "-", "9", "9", "3", "weekly", "1", "Demo-Besucher"},
      {"Salat kontrollieren und gießen", "Salatsatz Juni", "Beet Nord", "Salat kontrollieren und gießen", "1", "2", "3", "weekly", "1", "Mara Beispiel"},
      {"Möhren vereinzeln", "Möhrenreihe am Rand", "Hochbeet Süd", "Möhren vereinzeln", "3", "5", "0", "", "1", "Demo-Besucher"},
      {"Mangold ernten", "Bunter Mangold", "Beet Nord", "-", "4", "4", "0", "weekly", "1", "Mara Beispiel"},
      {"Blattlausbefall kontrollieren", "Johannisbeere mit Blattläusen", "Obstwiese", "-", "0", "2", "5", "daily", "1", "Mara Beispiel"},
      {"Kompost umsetzen", "-", "Kompostplatz", "-", "12", "14", "3", "monthly", "1", "Demo-Besucher"},
      {"Wasserstand im Miniteich prüfen", "-", "Miniteich", "-", "6", "6", "0", "weekly", "1", "Mara Beispiel"},
      {"Kräuterecke jäten", "-", "Kräuterecke", "-", "-8", "-7", "0", "monthly", "1", "Mara Beispiel"},
      {"Zucchini ernten", "Zucchini im Hochbeet", "Hochbeet Süd", "Zucchini ernten", "-6", "-5", "0", "weekly", "1", "Demo-Besucher"},
      {"Zucchinisaison abschließen", "Zucchini vom Vorjahr", "Hochbeet Süd", "-", "-182", "-180", "0", "", "1", "Demo-Besucher"},
  };
  // clang-format on
  EXPECT_EQ(db_->query("SELECT t.title, coalesce(p.name, '-'), coalesce(l.name, '-'), coalesce(s.title, '-'), "
                       "t.due_at_start - " +
                       today() + ", t.due_at_end - " + today() +
                       ", t.priority, "
                       "t.recurrence, t.recurrence_interval, u.name "
                       "FROM tasks t LEFT JOIN plants p ON p.id = t.plant_id "
                       "LEFT JOIN locations l ON l.id = t.location_id "
                       "LEFT JOIN species_task_templates s ON s.id = t.template_id "
                       "LEFT JOIN users u ON u.id = t.created_by ORDER BY t.id"),
            want);
}

// The same title stands for two rows, told apart by id: the earlier one is done and due yesterday,
// the later one is open, due today and refers back to the first.
TEST_F(DemoTasks, TheSecondVentingFollowsUpTheFirst) {
  const Rows vents = db_->query("SELECT id, due_at_start - " + today() +
                                ", completed_at IS NOT NULL, coalesce(repeat_from_id::text, '-') "
                                "FROM tasks WHERE title = 'Gewächshaus lüften' ORDER BY id");
  // Stops the test here, since the lines below index both rows.
  ASSERT_EQ(vents.size(), 2u);
  EXPECT_EQ(vents[0][1], "-1");
  EXPECT_EQ(vents[0][2], "t");
  EXPECT_EQ(vents[0][3], "-");
  EXPECT_EQ(vents[1][1], "0");
  EXPECT_EQ(vents[1][2], "f");
  EXPECT_EQ(vents[1][3], vents[0][0]);
  // The link found above is already one, so a count of 1 rules out a follow-up on any other task.
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM tasks WHERE repeat_from_id IS NOT NULL"), "1");
}

TEST_F(DemoTasks, OnlyTemplateTasksAreGeneratedForToday) {
  const Rows want = {
      {"Tomaten düngen"}, {"Salat kontrollieren und gießen"}, {"Möhren vereinzeln"}, {"Zucchini ernten"}};
  EXPECT_EQ(db_->query("SELECT title FROM tasks WHERE generated_for = " + today() + " ORDER BY id"), want);
  // The same four titles must come back from both queries, which ties the generation date to
  // having a template. With the 12 tasks below that have no such date, all 16 are accounted for,
  // so none carries a date other than today.
  EXPECT_EQ(db_->query("SELECT title FROM tasks WHERE template_id IS NOT NULL ORDER BY id"), want);
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM tasks WHERE generated_for IS NULL"), "12");
}

TEST_F(DemoTasks, DoneTasksWereCompletedSixDaysBeforeTheResetByTheirCreator) {
  const Rows want = {{"Gewächshaus lüften", "t", "t"},
                     {"Kräuterecke jäten", "t", "t"},
                     {"Zucchini ernten", "t", "t"},
                     {"Zucchinisaison abschließen", "t", "t"}};
  // The reset's exact moment is not known here, so the completion time moved forward by six days
  // must fall between the clock readings taken just before and just after it. The due day plays no
  // part: the venting due at -1 and the season closed at -182 both have to land in this window.
  EXPECT_EQ(
      db_->query("SELECT title, completed_at + interval '6 days' BETWEEN '" + resetStart_ + "' AND '" + resetEnd_ +
                 "', completed_by = created_by FROM tasks WHERE completed_at IS NOT NULL "
                 "ORDER BY id"),
      want);
  // Four completed tasks and these 12 make up the 16, so no open task names someone who completed
  // it.
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM tasks WHERE completed_at IS NULL AND completed_by IS NULL"), "12");
}

TEST_F(DemoTasks, TheClosedSeasonIsTheOnlyInactiveTaskAndSetsItsPlantHarvested) {
  const Rows want = {{"Zucchinisaison abschließen", "f", "harvested"}};
  // The OR lets a task in if it has either property. A single row therefore shows that both belong
  // to the same task and that no other task has one of them.
  EXPECT_EQ(db_->query("SELECT title, active, plant_status_on_completion FROM tasks "
                       "WHERE NOT active OR plant_status_on_completion IS NOT NULL"),
            want);
}

TEST_F(DemoTasks, SevenTagsLinkedToFiveTasksAndThreePlants) {
  const Rows tags = {{"Dringend"},     {"Bewässerung"}, {"Ernte"},      {"Beobachtung"},
                     {"Gemeinschaft"}, {"Nützlinge"},   {"Gewächshaus"}};
  EXPECT_EQ(db_->query("SELECT name FROM tags ORDER BY id"), tags);

  // Eight links over five tasks. "Gemeinschaft" appears neither here nor among the plant links
  // below, so it is a tag without any use.
  const Rows taskTags = {
      {"Apfelbaum wässern", "Bewässerung"},          {"Blattlausbefall kontrollieren", "Beobachtung"},
      {"Blattlausbefall kontrollieren", "Dringend"}, {"Blattlausbefall kontrollieren", "Nützlinge"},
      {"Hochbeet gründlich gießen", "Bewässerung"},  {"Tomaten ausgeizen", "Dringend"},
      {"Tomaten ausgeizen", "Gewächshaus"},          {"Zucchini ernten", "Ernte"},
  };
  // Collation "C" sorts by bytes, so the expected order does not depend on the locale of the test
  // server's database.
  EXPECT_EQ(db_->query("SELECT t.title, g.name FROM task_tags x JOIN tasks t ON t.id = x.task_id "
                       "JOIN tags g ON g.id = x.tag_id ORDER BY t.title COLLATE \"C\", g.name COLLATE \"C\""),
            taskTags);

  const Rows plantTags = {
      {"Erdbeerreihe", "Ernte"},
      {"Johannisbeere mit Blattläusen", "Beobachtung"},
      {"Johannisbeere mit Blattläusen", "Nützlinge"},
      {"Tomatenreihe am Fenster", "Gewächshaus"},
  };
  EXPECT_EQ(db_->query("SELECT p.name, g.name FROM plant_tags x JOIN plants p ON p.id = x.plant_id "
                       "JOIN tags g ON g.id = x.tag_id ORDER BY p.name COLLATE \"C\", g.name COLLATE \"C\""),
            plantTags);
}

// A key missing from a map the seeder is given ends it with an error that
// names the task, not with a crash or a row pointing nowhere.
TEST_F(DemoTasks, AMissingKeyIsAnErrorNamingTheTask) {
  SeedMap locations;
  // The seeder looks locations up by key while the table is searched by name, so the VALUES list
  // pairs the two. Each row comes back as id and key.
  for (const auto& row : db_->query("SELECT l.id, k.key FROM locations l JOIN (VALUES "
                                    "('greenhouse', 'Gewächshaus'), ('raised', 'Hochbeet Süd')) "
                                    "k(key, name) ON k.name = l.name")) {
    locations[row[1]] = std::stoll(row[0]);
  }
  // A name that is not in the table drops out of the join without an error. Stopping here keeps
  // that from showing up later as a wrong message in the second case.
  ASSERT_EQ(locations.size(), 2u);
  const int64_t gardenID = std::stoll(db_->scalar("SELECT id FROM gardens"));
  const int64_t userID = std::stoll(db_->scalar("SELECT id FROM users WHERE name = 'Demo-Besucher'"));

  struct Case {
    const char* name;
    SeedMap locations;
    std::string want;
  };
  // With no locations the seeder ends at the first task, which needs "greenhouse". With that key
  // present it gets past both ventings, which have no plant, and ends at the third task, whose
  // plant "tomato" is missing from the empty map.
  const std::vector<Case> cases = {
      {"no locations", {}, "create demo task \"Gewächshaus lüften\": demo location map has no key \"greenhouse\""},
      {"no plants", locations, "create demo task \"Tomaten ausgeizen\": demo plant map has no key \"tomato\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own transaction, which is never committed. It rolls back at the end of
    // the loop body, so whatever the seeder wrote before its error does not reach the rows the
    // other tests count.
    auto tx = begin();
    ASSERT_TRUE(tx);
    auto n = seedDemoTasks(ctx_, *tx, gardenID, userID, userID, c.locations, {}, {});
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(n.error().message(), c.want);
  }
}

}  // namespace
}  // namespace verdanel::demo
