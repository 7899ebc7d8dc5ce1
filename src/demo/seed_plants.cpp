// The demo garden's sixteen plants with their placements, a little status
// history, two photographs and one template opt-out. Ages are days before
// the database's current date, so the garden looks the same on whichever
// day it is reset.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.hpp"
#include "demo/seed_lookup.hpp"
#include "demo/seeders.hpp"

namespace verdanel::demo {

namespace {

// Empty species or image key: the plant has none. removedDays 0: not removed.
struct PlantSeed {
  // species, location and imageKey are keys into the id maps passed to the seeder, and key is the
  // name under which the new plant's own id is kept. The other strings are stored as column
  // values.
  std::string key, species, name, notes, location, status, attributes, imageKey;
  // quantity goes only into the placement. ageDays dates both acquired_at and planted_at.
  // removedDays also counts back from today, so it has to stay below ageDays for a plant to leave
  // after it arrived: old_zucchini has 430 and 180.
  int quantity, ageDays, removedDays;
  // A user id, already chosen from the row's PlantOwner by plantSeeds.
  int64_t owner;
};

// Who created, last updated and planted a plant.
enum class PlantOwner { kDemoUser, kMember };
constexpr PlantOwner kDemoUser = PlantOwner::kDemoUser;
constexpr PlantOwner kMember = PlantOwner::kMember;

// clang-format off
struct PlantRow {
  // The tagging statement in seed_tasks.cpp finds plants by their exact name, so renaming
  // Erdbeerreihe, Tomatenreihe am Fenster or Johannisbeere mit Blattläusen in this table alone
  // loses their tags with no error.
  std::string_view key, species, name, location, status, imageKey;
  int quantity, ageDays, removedDays;
  // One owner fills created_by, updated_by and planted_by alike.
  PlantOwner owner;
};
// The plant keys "carrots" and "sunflowers" differ from their species keys.
constexpr auto kPlantRows = std::to_array<PlantRow>({
  // key                species       name                               location      status       image     qty  age  removed owner
  {"tomato",           "tomato",     "Tomatenreihe am Fenster",         "greenhouse", "alive",     "tomato", 4,   92,  0,      kDemoUser},
  {"zucchini",         "zucchini",   "Zucchini im Hochbeet",            "raised",     "alive",     "",       2,   70,  0,      kMember},
  {"basil",            "basil",      "Basilikum zwischen den Tomaten",  "greenhouse", "alive",     "",       6,   48,  0,      kDemoUser},
  {"strawberry",       "strawberry", "Erdbeerreihe",                    "vegetable",  "alive",     "",       12,  410, 0,      kMember},
  {"lavender",         "lavender",   "Lavendel an der Mauer",           "herbs",      "alive",     "",       3,   760, 0,      kDemoUser},
  {"apple",            "apple",      "Apfelbaum am Nordrand",           "orchard",    "alive",     "apple",  1,   980, 0,      kDemoUser},
  {"seedling",         "",           "Überraschungssämling",            "herbs",      "alive",     "",       1,   24,  0,      kMember},
  {"lettuce",          "lettuce",    "Salatsatz Juni",                  "north_bed",  "alive",     "",       18,  38,  0,      kMember},
  {"carrots",          "carrot",     "Möhrenreihe am Rand",             "raised",     "alive",     "",       36,  54,  0,      kDemoUser},
  {"chard",            "chard",      "Bunter Mangold",                  "north_bed",  "alive",     "",       9,   110, 0,      kDemoUser},
  {"rosemary",         "rosemary",   "Rosmarin im Terrakottatopf",      "herbs",      "alive",     "",       1,   620, 0,      kMember},
  {"currant",          "currant",    "Johannisbeerstrauch Rovada",      "orchard",    "alive",     "",       1,   830, 0,      kDemoUser},
  {"sunflowers",       "sunflower",  "Sonnenblumen am Zaun",            "vegetable",  "alive",     "",       14,  65,  0,      kMember},
  {"infested_currant", "currant",    "Johannisbeere mit Blattläusen",   "orchard",    "infested",  "",       1,   810, 0,      kMember},
  {"old_zucchini",     "zucchini",   "Zucchini vom Vorjahr",            "raised",     "harvested", "",       1,   430, 180,    kDemoUser},
  {"dead_lettuce",     "lettuce",    "Ausgefallener Frühjahrssalat",    "north_bed",  "dead",      "",       6,   120, 72,     kMember},
});

// Notes and attributes (stored exactly as written, as JSON objects).
struct PlantText {
  // attributes must parse as JSON: the insert casts it to jsonb, so a typing slip compiles and
  // fails only when the statement runs.
  std::string_view key, notes, attributes;
};
// Row i here belongs to row i of kPlantRows. A row added, removed or moved in one table only stops
// the build, because sameKeys takes two arrays of one length and compares them key by key.
constexpr auto kPlantTexts = std::to_array<PlantText>({
  {"tomato",           "Vier kräftige Pflanzen, zweitriebig gezogen. Pflanze zwei trägt bereits den ersten Fruchtstand.",
                       R"({"anzucht":"Fensterbank","topfgroesse_l":12,"triebzahl":2,"messpunkt":"GH-T1"})"},
  {"zucchini",         "Die westliche Pflanze ist etwas kleiner, bildet aber neue Blätter.",
                       R"({"pflanzen":["Ost","West"],"mulch":"Rasenschnitt","erste_bluete":true})"},
  {"basil",            "Mischkultur für Küche und Gewächshausklima.",
                       R"({"ernteintervall_tage":7,"letzte_ernte":"vor 4 Tagen"})"},
  {"strawberry",       "Im Frühjahr mit Kompost versorgt und mit Stroh unterlegt.",
                       R"({"standjahr":2,"reihenlaenge_m":4.5,"bewässerung":"Tropfschlauch"})"},
  {"lavender",         "Wichtige Insektenweide am Hauptweg; Rückschnitt nach der Blüte vormerken.",
                       R"({"pflanzabstand_cm":45,"bienenbesuche":"sehr häufig"})"},
  {"apple",            "Baumscheibe frei halten; Bindung am Pfahl monatlich kontrollieren.",
                       R"({"stammumfang_cm":12,"baumpfahl":true,"giessring_l":60})"},
  {"seedling",         "Noch ohne bestimmte Art. Blattform und Entwicklung weiter fotografisch dokumentieren.",
                       R"({"bestimmung":"offen","fundort":"Kompostrand","markierung":"gelber Stab"})"},
  {"lettuce",          "Gestaffelt gepflanzt; die äußeren Blätter können bereits geerntet werden.",
                       R"({"satz":3,"jungpflanzenquelle":"eigene Anzucht","schattiernetz":true})"},
  {"carrots",          "Keimung war lückig; nach dem Vereinzeln sind fünf Zentimeter Abstand geplant.",
                       R"({"reihen":2,"reihenabstand_cm":25,"markiersaat":"Radieschen"})"},
  {"chard",            "Vier Farbtypen gemischt, regelmäßig nur außen beernten.",
                       R"({"farben":["gelb","orange","rot","rosa"],"überwinterungsversuch":true})"},
  {"rosemary",         "Steht regengeschützt direkt an der warmen Natursteinmauer.",
                       R"({"topf_l":35,"substrat":"mineralisch","mobil":true})"},
  {"currant",          "Drei Haupttriebe, Beerennetz wird erst bei beginnender Reife aufgelegt.",
                       R"({"haupttriebe":3,"ernteprognose_kg":2.5,"netz":"eingelagert"})"},
  {"sunflowers",       "Dunkelrote Blüten als Windschutz und Futterquelle für Insekten.",
                       R"({"reihe_m":6,"stützen":8,"schnittblumen":true})"},
  {"infested_currant", "An den jungen Triebspitzen sitzen Blattlauskolonien; Nützlingsaktivität beobachten.",
                       R"({"schädling":"Blattlaus","befall":"leicht","maßnahme":"abwarten und Nützlinge fördern"})"},
  {"old_zucchini",     "Abgeerntete Pflanze als Beispiel für eine abgeschlossene Saison.",
                       R"({"ernte_kg":18.4,"letzte_frucht_cm":24,"kompostiert":true})"},
  {"dead_lettuce",     "Nach einem starken Schneckenfraß nicht wieder ausgetrieben.",
                       R"({"ursache":"Schneckenfraß","ersatzpflanzung":"Salatsatz Juni"})"},
});
// clang-format on

static_assert(sameKeys(kPlantRows, kPlantTexts));

// The integer casts are needed because PostgreSQL subtracts an integer, not a bigint, from a date
// to count back days, while the values start out as int64_t. For old_zucchini $5 is 430 and $7 is
// 180, so it was acquired 430 days ago and removed 180 days ago. With $7 at 0 removed_at stays
// NULL.
constexpr std::string_view kInsertPlantSQL =
    "INSERT INTO plants (garden_id, species_id, name, notes, acquired_at, status, removed_at, attributes, "
    "image_id, created_by, updated_by, planted_by) "
    "VALUES ($1, $2, $3, $4, CURRENT_DATE - $5::integer, $6::plant_status, "
    "CASE WHEN $7 > 0 THEN CURRENT_DATE - $7::integer ELSE NULL END, $8::jsonb, $9, $10, $10, $10) "
    "RETURNING id";

// $5 above 0 closes the placement: it sets removed_at and picks the closing note. dead_lettuce,
// planted 120 days ago with $5 at 72, ends 72 days back, whereas tomato with 0 keeps an open
// placement and the other note.
constexpr std::string_view kPlacePlantSQL =
    "INSERT INTO plant_locations (plant_id, location_id, quantity, planted_at, removed_at, notes) "
    "VALUES ($1, $2, $3, CURRENT_DATE - $4::integer, "
    "CASE WHEN $5 > 0 THEN CURRENT_DATE - $5::integer ELSE NULL END, "
    "CASE WHEN $5 > 0 THEN 'Zuordnung mit dem Pflanzenstatus abgeschlossen' "
    "ELSE 'Standort geprüft und dokumentiert' END)";

// $1 old_zucchini, $2 dead_lettuce, $3 infested_currant.
constexpr std::string_view kInsertHistorySQL =
    "INSERT INTO plant_status_history (plant_id, from_status, to_status, reason, effective_at) VALUES "
    "($1, 'alive', 'harvested', 'Saison beendet und letzte Früchte geerntet', CURRENT_DATE - 180), "
    "($2, 'alive', 'dead', 'Nach starkem Schneckenfraß nicht wieder ausgetrieben', CURRENT_DATE - 72), "
    "($3, 'alive', 'infested', 'Leichter Blattlausbefall an den Triebspitzen entdeckt', CURRENT_DATE - 4)";

// Writes two rows: $2 and $3 are the first plant and its image, $4 and $5 the second pair, while
// the garden $1 and the user $6 serve both.
constexpr std::string_view kInsertPlantImagesSQL =
    "INSERT INTO entity_image_history (garden_id, entity_type, entity_id, image_id, changed_by) VALUES "
    "($1, 'plant', $2, $3, $6), ($1, 'plant', $4, $5, $6)";

constexpr std::string_view kInsertOptOutSQL =
    "INSERT INTO task_template_opt_outs (plant_id, template_id) VALUES ($1, $2)";

// Joins the two tables by index and replaces each row's owner mark with a real user id. Both
// batches call it and get the same list, so plants and placements are queued in the same order.
std::vector<PlantSeed> plantSeeds(int64_t demoUserID, int64_t memberID) {
  std::vector<PlantSeed> out;
  out.reserve(kPlantRows.size());
  for (std::size_t i = 0; i < kPlantRows.size(); ++i) {
    const PlantRow& r = kPlantRows[i];
    const PlantText& t = kPlantTexts[i];
    out.push_back(PlantSeed{std::string(r.key), std::string(r.species), std::string(r.name), std::string(t.notes),
                            std::string(r.location), std::string(r.status), std::string(t.attributes),
                            std::string(r.imageKey), r.quantity, r.ageDays, r.removedDays,
                            r.owner == PlantOwner::kDemoUser ? demoUserID : memberID});
  }
  return out;
}

// Collects the ids of several keys as statement parameters; the first
// missing key is the error.
struct IdParams {
  // Also filled directly by callers whose statement mixes plain values with looked-up ids. The
  // position in the list is the placeholder number.
  pg::Params params;
  Error err;
  void add(const SeedMap& ids, std::string_view what, std::string_view key) {
    if (err) return;
    auto id = lookupSeedID(ids, what, key);
    if (!id.ok()) {
      err = id.error();
      return;
    }
    params.emplace_back(*id);
  }
  // Adds the statement, or fails the batch under step.
  void addTo(pg::Batch& b, const char* step, std::string_view sql) {
    // After a failed lookup the list has a gap and later values would sit under the wrong
    // placeholders, so the statement is not added.
    if (err) return b.fail(Error::wrap(step, err));
    // Moves the list out, so one IdParams serves one statement.
    b.add(step, sql, std::move(params));
  }
};

}  // namespace

// Queues one insert per plant and has each returned id written into plantIDs under the plant's
// key. An unknown species or image key fails the batch and ends the loop, so later plants are not
// queued.
void addDemoPlants(pg::Batch& b, int64_t gardenID, int64_t userID, int64_t memberID, const SeedMap& speciesIDs,
                   const SeedMap& imageIDs, SeedMap& plantIDs) {
  for (const PlantSeed& p : plantSeeds(userID, memberID)) {
    const std::string created = "create demo plant " + quote(p.name);
    // seedling has no species key and gets NULL here, while a key that is set but unknown is an
    // error.
    auto speciesID = lookupOptionalSeedID(speciesIDs, "species", p.species);
    if (!speciesID.ok()) return b.fail(Error::wrap(created, speciesID.error()));
    auto imageID = lookupOptionalSeedID(imageIDs, "image", p.imageKey);
    if (!imageID.ok()) return b.fail(Error::wrap(created, imageID.error()));
    // The batch is given the address of the map's value, so plantIDs has to outlive the run. The
    // key exists as soon as the statement is queued, before an id has come back: a lookup made too
    // early would find the entry and report no missing key. The placements therefore belong in a
    // later batch.
    b.addInt64(created, kInsertPlantSQL,
               pg::Params{gardenID, *speciesID, p.name, p.notes, int64_t{p.ageDays}, p.status, int64_t{p.removedDays},
                          p.attributes, *imageID, p.owner},
               &plantIDs[p.key]);
  }
}

// Adds the rows that refer to a plant by id. Call it only after the batch from addDemoPlants has
// run, because the ids are read from plantIDs while this batch is being built.
void addDemoPlantRecords(pg::Batch& b, int64_t gardenID, int64_t userID, int64_t memberID, const SeedMap& locationIDs,
                         const SeedMap& plantIDs, const SeedMap& templateIDs, const SeedMap& imageIDs) {
  for (const PlantSeed& p : plantSeeds(userID, memberID)) {
    const std::string placed = "place demo plant " + quote(p.name);
    auto plantID = lookupSeedID(plantIDs, "plant", p.key);
    if (!plantID.ok()) return b.fail(Error::wrap(placed, plantID.error()));
    auto locationID = lookupSeedID(locationIDs, "location", p.location);
    if (!locationID.ok()) return b.fail(Error::wrap(placed, locationID.error()));
    b.add(placed, kPlacePlantSQL,
          pg::Params{*plantID, *locationID, int64_t{p.quantity}, int64_t{p.ageDays}, int64_t{p.removedDays}});
  }

  // The order of the adds is the placeholder order. All three are plain ids, so a swap would raise
  // no lookup error and could mark the lettuce as harvested. The 180 and 72 days in the statement
  // repeat removedDays of old_zucchini and dead_lettuce and have to change with them.
  IdParams history;
  history.add(plantIDs, "plant", "old_zucchini");
  history.add(plantIDs, "plant", "dead_lettuce");
  history.add(plantIDs, "plant", "infested_currant");
  history.addTo(b, "create demo plant history", kInsertHistorySQL);

  IdParams images;
  // Fills $1 to $6 in order: garden, tomato plant, tomato image, apple plant, apple image, user.
  // The same key is looked up in two different maps. The pairs repeat the imageKey column of
  // kPlantRows, so a plant given another image there needs the same change here.
  images.params.emplace_back(gardenID);
  images.add(plantIDs, "plant", "tomato");
  images.add(imageIDs, "image", "tomato");
  images.add(plantIDs, "plant", "apple");
  images.add(imageIDs, "image", "apple");
  images.params.emplace_back(userID);
  images.addTo(b, "record demo plant images", kInsertPlantImagesSQL);

  // A failed lookup in one of these three groups does not skip the groups after it.
  IdParams optOut;
  optOut.add(plantIDs, "plant", "rosemary");
  optOut.add(templateIDs, "task template", "rosemary_winter");
  optOut.addTo(b, "create demo task template opt-out", kInsertOptOutSQL);
}

// Two batches are needed because placements, history, images and the opt-out carry plant ids that
// the first one returns. On success the caller gets the ids by plant key, the form in which the
// task seeder takes them.
Result<SeedMap> seedDemoPlants(const Context& ctx, pg::Querier& tx, int64_t gardenID, int64_t userID, int64_t memberID,
                               const SeedMap& locationIDs, const SeedMap& speciesIDs, const SeedMap& templateIDs,
                               const SeedMap& imageIDs) {
  SeedMap plantIDs;
  Error err =
      runBatches(ctx, tx,
                 {[&](pg::Batch& b) { addDemoPlants(b, gardenID, userID, memberID, speciesIDs, imageIDs, plantIDs); },
                  [&](pg::Batch& b) {
                    addDemoPlantRecords(b, gardenID, userID, memberID, locationIDs, plantIDs, templateIDs, imageIDs);
                  }});
  // On an error the map is not handed out, since it may hold keys whose ids never arrived.
  if (err) return err;
  return plantIDs;
}

}  // namespace verdanel::demo
