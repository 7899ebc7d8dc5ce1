// The demo garden's task list and its tags: overdue, due today, due soon and
// later; one-off and recurring; done and open; made from species templates
// and written by hand.
#include <map>
#include <string>

#include "core/text.hpp"
#include "demo/seed_lookup.hpp"
#include "demo/seeders.hpp"

namespace verdanel::demo {

namespace {

// Stands for the user id a row is written with: addDemoTasks turns kDemo into userID and kMember
// into memberID.
enum class Owner { kDemo, kMember };

struct TaskSeed {
  // Names the row for the repeatFrom of later rows; it is not stored in the database.
  const char* key;
  // kTagTasks matches tasks by their exact title, so a title changed in the table alone loses its
  // tags with no error.
  const char* title;
  const char* plant;               // key of the plant map, "" for none
  const char* location;            // key of the location map, "" for none
  const char* templ;               // key of the task-template map, "" for a task written by hand
  // Sent as it stands, so a one-off task carries an empty string, whereas an empty
  // statusOnCompletion is turned into NULL by the insert.
  const char* recurrence;          // "daily", "weekly", "monthly", "" for a one-off task
  const char* repeatFrom;          // key of an earlier task of this table, "" for none
  const char* statusOnCompletion;  // plant status set on completion, "" for none
  // Negative days lie in the past: tomato_prune runs from -3 to -1 and is overdue, while
  // aphid_check runs from 0 to 2 and falls due from today. No row has endDays below startDays.
  int64_t startDays;               // first due day, days after today
  // old_zucchini_close ends at -180, the day on which seed_plants.cpp has old_zucchini removed and
  // harvested, so these numbers have to change together.
  int64_t endDays;                 // last due day, days after today
  int64_t priority;
  int64_t recurrenceInterval;
  bool completed;
  // Independent of completed: vent_previous is done yet active, old_zucchini_close is done and
  // inactive.
  bool active;
  Owner by;
  const char* description;
};

// clang-format off
constexpr TaskSeed kTasks[] = {
  // key                  title                              plant               location      template            recurrence repeatFrom       onDone     start   end prio intv  done   active owner
  {"vent_previous",      "Gewächshaus lüften",              "",                 "greenhouse", "",                 "daily",   "",              "",            -1,   -1,   0,   1, true,  true,  Owner::kDemo,
   "Beide Türen öffnen, Dachfenster prüfen und abends wieder schließen."},
  {"vent_today",         "Gewächshaus lüften",              "",                 "greenhouse", "",                 "daily",   "vent_previous", "",             0,    0,   0,   1, false, true,  Owner::kDemo,
   "Morgens Temperatur und Luftfeuchte notieren, anschließend querlüften."},
  {"tomato_prune",       "Tomaten ausgeizen",               "tomato",           "greenhouse", "",                 "weekly",  "",              "",            -3,   -1,   5,   1, false, true,  Owner::kDemo,
   "Seitentriebe unterhalb des ersten Fruchtstands entfernen und Schnüre nachspannen."},
  {"raised_water",       "Hochbeet gründlich gießen",       "",                 "raised",     "",                 "",        "",              "",             0,    0,   3,   1, false, true,  Owner::kMember,
   "Am frühen Morgen etwa 15 Liter langsam unter der Mulchschicht verteilen."},
  {"tomato_fertilize",   "Tomaten düngen",                  "tomato",           "greenhouse", "tomato_fertilize", "weekly",  "",              "",             2,    4,   3,   2, false, true,  Owner::kDemo,
   "Organischen Flüssigdünger 1:100 dosieren und nur auf bereits feuchten Boden geben."},
  {"strawberry_check",   "Erdbeeren auf Schnecken prüfen",  "strawberry",       "vegetable",  "",                 "weekly",  "",              "",             5,    7,   0,   1, false, true,  Owner::kMember,
   "Besonders unter dem Stroh kontrollieren und reife Früchte direkt ernten."},
  {"apple_water",        "Apfelbaum wässern",               "apple",            "orchard",    "",                 "weekly",  "",              "",             9,    9,   3,   1, false, true,  Owner::kDemo,
   "Sechzig Liter langsam im Gießring verteilen und die Baumbindung kontrollieren."},
  {"lettuce_water",      "Salat kontrollieren und gießen",  "lettuce",          "north_bed",  "lettuce_water",    "weekly",  "",              "",             1,    2,   3,   1, false, true,  Owner::kMember,
   "Bodenfeuchte prüfen, äußere erntereife Blätter schneiden und Läuse kontrollieren."},
  {"carrot_thin",        "Möhren vereinzeln",               "carrots",          "raised",     "carrot_thin",      "",        "",              "",             3,    5,   0,   1, false, true,  Owner::kDemo,
   "Auf fünf Zentimeter Abstand ausdünnen und anschließend vorsichtig einschlämmen."},
  {"chard_harvest",      "Mangold ernten",                  "chard",            "north_bed",  "",                 "weekly",  "",              "",             4,    4,   0,   1, false, true,  Owner::kMember,
   "Je Pflanze zwei große Außenblätter mit sauberem Messer schneiden."},
  {"aphid_check",        "Blattlausbefall kontrollieren",   "infested_currant", "orchard",    "",                 "daily",   "",              "",             0,    2,   5,   1, false, true,  Owner::kMember,
   "Triebspitzen fotografieren, Marienkäferlarven zählen und Befallsstärke dokumentieren."},
  {"compost_turn",       "Kompost umsetzen",                "",                 "compost",    "",                 "monthly", "",              "",            12,   14,   3,   1, false, true,  Owner::kDemo,
   "Material aus Kammer zwei mischen, Feuchtigkeit prüfen und Temperatur messen."},
  {"pond_level",         "Wasserstand im Miniteich prüfen", "",                 "pond",       "",                 "weekly",  "",              "",             6,    6,   0,   1, false, true,  Owner::kMember,
   "Nur aufgefangenes Regenwasser nachfüllen und die Ausstiegshilfe freihalten."},
  {"herbs_weed",         "Kräuterecke jäten",               "",                 "herbs",      "",                 "monthly", "",              "",            -8,   -7,   0,   1, true,  true,  Owner::kMember,
   "Quecke vollständig mit Wurzeln entfernen und freien Boden mit Splitt abdecken."},
  {"zucchini_harvest",   "Zucchini ernten",                 "zucchini",         "raised",     "zucchini_harvest", "weekly",  "",              "",            -6,   -5,   0,   1, true,  true,  Owner::kDemo,
   "Sechs junge Früchte geerntet und das Gesamtgewicht im Gartentagebuch notiert."},
  {"old_zucchini_close", "Zucchinisaison abschließen",      "old_zucchini",     "raised",     "",                 "",        "",              "harvested", -182, -180,   0,   1, true,  false, Owner::kDemo,
   "Letzte Frucht ernten, Pflanze entfernen und gesundes Material kompostieren."},
};
// clang-format on

constexpr int64_t kTaskCount = sizeof kTasks / sizeof kTasks[0];

// Every completed task was completed six days before the reset, whatever its
// due date; template-made tasks were generated for today. The task repeated
// ($15) is found on the server as the latest of the garden with its
// description (no two tasks of the table share one), so this one is sent
// without waiting for the other's id.
constexpr const char* kInsertTask =
    "INSERT INTO tasks (garden_id, plant_id, location_id, template_id, title, description, due_at_start, "
    "due_at_end, generated_for, completed_at, completed_by, priority, active, recurrence, recurrence_interval, "
    "repeat_from_id, plant_status_on_completion, created_by) "
    "VALUES ($1, $2, $3, $4, $5, $6, CURRENT_DATE + $7::integer, CURRENT_DATE + $8::integer, "
    "CASE WHEN $4::bigint IS NULL THEN NULL ELSE CURRENT_DATE END, "
    "CASE WHEN $9 THEN CURRENT_TIMESTAMP - interval '6 days' ELSE NULL END, "
    "CASE WHEN $9 THEN $10::bigint ELSE NULL END, "
    "$11, $12, $13, $14, (SELECT max(id) FROM tasks WHERE garden_id = $1 AND description = $15), "
    "NULLIF($16, '')::plant_status, $10) "
    "RETURNING id";

// The linking statements below repeat tag names as text. A name changed only here would match
// nothing there, and its links would be missing without an error.
constexpr const char* kInsertTags =
    "INSERT INTO tags (garden_id, name) VALUES "
    "($1, 'Dringend'), "
    "($1, 'Bewässerung'), "
    "($1, 'Ernte'), "
    "($1, 'Beobachtung'), "
    "($1, 'Gemeinschaft'), "
    "($1, 'Nützlinge'), "
    "($1, 'Gewächshaus')";

// Task title and tag names; eight links.
constexpr const char* kTagTasks =
    "INSERT INTO task_tags (task_id, tag_id) "
    "SELECT tasks.id, tags.id FROM tasks JOIN tags ON tags.garden_id = tasks.garden_id "
    "WHERE tasks.garden_id = $1 AND ("
    "   (tasks.title = 'Tomaten ausgeizen'             AND tags.name IN ('Dringend', 'Gewächshaus'))"
    " OR (tasks.title = 'Hochbeet gründlich gießen'     AND tags.name = 'Bewässerung')"
    " OR (tasks.title = 'Apfelbaum wässern'             AND tags.name = 'Bewässerung')"
    " OR (tasks.title = 'Blattlausbefall kontrollieren' AND tags.name IN ('Dringend', 'Beobachtung', 'Nützlinge'))"
    " OR (tasks.title = 'Zucchini ernten'               AND tags.name = 'Ernte'))";

// Plant name and tag names; four links.
constexpr const char* kTagPlants =
    "INSERT INTO plant_tags (plant_id, tag_id) "
    "SELECT plants.id, tags.id FROM plants JOIN tags ON tags.garden_id = plants.garden_id "
    "WHERE plants.garden_id = $1 AND ("
    "   (plants.name = 'Erdbeerreihe'                  AND tags.name = 'Ernte')"
    " OR (plants.name = 'Johannisbeere mit Blattläusen' AND tags.name IN ('Beobachtung', 'Nützlinge'))"
    " OR (plants.name = 'Tomatenreihe am Fenster'       AND tags.name = 'Gewächshaus'))";

// vent_previous and vent_today share a title, so this context does not tell their errors apart.
std::string taskContext(const TaskSeed& t) { return "create demo task " + quote(t.title); }

}  // namespace

// Queues one insert per row of kTasks, then the tags and their links. It returns kTaskCount after
// a failed lookup too, so the number means something only once the batch has run without an error.
// plantIDs must already hold the ids from the plant seeder.
int64_t addDemoTasks(pg::Batch& b, int64_t gardenID, int64_t userID, int64_t memberID, const SeedMap& locationIDs,
                     const SeedMap& plantIDs, const SeedMap& templateIDs) {
  // The rows already queued, by key. The pointers stay valid because kTasks is a constant at
  // namespace scope.
  std::map<std::string, const TaskSeed*> earlier;
  for (const TaskSeed& t : kTasks) {
    // An empty key becomes NULL, as for vent_today, which has a location but no plant. An unknown
    // key ends the function, so neither the later tasks nor the tags are queued.
    auto plant = lookupOptionalSeedID(plantIDs, "plant", t.plant);
    if (!plant.ok()) {
      b.fail(Error::wrap(taskContext(t), plant.error()));
      return kTaskCount;
    }
    auto location = lookupOptionalSeedID(locationIDs, "location", t.location);
    if (!location.ok()) {
      b.fail(Error::wrap(taskContext(t), location.error()));
      return kTaskCount;
    }
    auto templ = lookupOptionalSeedID(templateIDs, "task template", t.templ);
    if (!templ.ok()) {
      b.fail(Error::wrap(taskContext(t), templ.error()));
      return kTaskCount;
    }
    // Stays NULL for a task that repeats nothing. The subselect then compares description with
    // NULL, matches no row, and max(id) over no rows is NULL, so repeat_from_id is NULL as well.
    pg::Param repeatFrom = pg::Null{};
    if (*t.repeatFrom != '\0') {
      // Only rows above this one are in the map, so a row that names itself or a later row fails
      // here instead of being inserted without its link.
      auto it = earlier.find(t.repeatFrom);
      if (it == earlier.end()) {
        b.fail(
            Error::wrap(taskContext(t), Error::make(std::string("demo task map has no key ") + quote(t.repeatFrom))));
        return kTaskCount;
      }
      // vent_today names vent_previous, so $15 becomes the text that begins with "Beide Türen
      // öffnen". The subselect can find that task only because its insert stands earlier in the
      // batch.
      repeatFrom = std::string(it->second->description);
    }

    // One id serves as the creator and, for a completed task, also as the person who completed it.
    const int64_t ownerID = t.by == Owner::kDemo ? userID : memberID;
    // The values match $1 to $16 by position: the due days are $7 and $8, completed is $9, the
    // owner $10 and the description to repeat $15. For tomato_prune $7 is -3 and $8 is -1, which
    // makes it due from three days ago until yesterday.
    b.add(taskContext(t), kInsertTask,
          pg::Params{gardenID, *plant, *location, *templ, std::string(t.title), std::string(t.description), t.startDays,
                     t.endDays, t.completed, ownerID, t.priority, t.active, std::string(t.recurrence),
                     t.recurrenceInterval, repeatFrom, std::string(t.statusOnCompletion)});
    earlier[t.key] = &t;
  }

  // The tags have to come before the two linking statements, which select from the tags table and
  // would otherwise find none of them and insert no links.
  b.add("create demo tags", kInsertTags, pg::Params{gardenID});
  // Needs the tasks queued above as well as the tags. Blattlausbefall kontrollieren gets three
  // tags, Tomaten ausgeizen two and the other three titles one each, which makes the eight links.
  b.add("tag demo tasks", kTagTasks, pg::Params{gardenID});
  // Relies on the plants being in this garden under the names given in seed_plants.cpp. A name
  // that is not found means fewer links, not an error.
  b.add("tag demo plants", kTagPlants, pg::Params{gardenID});
  return kTaskCount;
}

// One batch is enough here: the server resolves the repeated task by its description and the tags
// by their text, so no statement needs an id returned by another. The plants must have been seeded
// first, because their ids are looked up while the batch is built.
Result<int64_t> seedDemoTasks(const Context& ctx, pg::Querier& tx, int64_t gardenID, int64_t userID, int64_t memberID,
                              const SeedMap& locationIDs, const SeedMap& plantIDs, const SeedMap& templateIDs) {
  // Set while the batch is being built, before it is sent, so it is returned only after the error
  // of the run has been checked.
  int64_t count = 0;
  Error err = runBatches(ctx, tx, {[&](pg::Batch& b) {
                           count = addDemoTasks(b, gardenID, userID, memberID, locationIDs, plantIDs, templateIDs);
                         }});
  if (err) return err;
  return count;
}

}  // namespace verdanel::demo
