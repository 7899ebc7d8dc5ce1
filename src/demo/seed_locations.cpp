// The demo garden's location tree, its two location photographs and the
// first entries of the image history.
#include <array>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "core/text.hpp"
#include "demo/seed_lookup.hpp"
#include "demo/seeders.hpp"

namespace verdanel::demo {

namespace {

// Builds the garden's location tree from a constant table and then records which photographs
// belong to the garden and two of its places. The locations go into one batch although children
// need their parent's id, because that id is found on the server by name. The image history needs
// real location ids as parameters, so it is filled as a second batch once the first has stored
// them in the shared map. Image ids come from the caller, and seedDemoLocations returns the
// location ids by key for seeders such as the irrigation.
struct LocationSeed {
  const char* key;
  const char* parent;  // key of an earlier row, "" for a top-level place
  const char* name;
  const char* kind;
  double area;  // square metres
  const char* sun;
  const char* soil;
  const char* reaction;
  const char* imageKey;    // "" for none
  // Cast to jsonb by the insert, so malformed JSON makes the statement fail.
  const char* attributes;  // compact JSON object
  const char* description;
};

// For a top-level place $2 is null; the comparison with null matches no row, max(id) over no rows
// is null, and so parent_id becomes null. A misspelt parent name would end the same way without an
// error, which is why addDemoLocations checks the parent key first. $12 fills both created_by and
// updated_by.
const char* const kInsertLocation =
    "INSERT INTO locations (garden_id, parent_id, name, description, kind, area_sqm, sun_exposure, "
    "soil_condition, soil_reaction, attributes, image_id, created_by, updated_by) "
    "VALUES ($1, (SELECT max(id) FROM locations WHERE garden_id = $1 AND name = $2), $3, $4, $5, $6, "
    "$7::sun_exposure, "
    "$8::soil_condition, $9::soil_reaction, $10::jsonb, $11, $12, $12) RETURNING id";

// The numbering doesn't run in reading order: $2, $3 and $7 are the garden, tomato and apple
// images, $4 is the user, $5 and $6 are the greenhouse and the orchard. In the garden's own row $1
// is both garden and entity.
const char* const kInsertImageHistory =
    "INSERT INTO entity_image_history (garden_id, entity_type, entity_id, image_id, changed_by) VALUES "
    "($1, 'garden', $1, $2, $4), ($1, 'location', $5, $3, $4), ($1, 'location', $6, $7, $4)";

// Every parent stands before its children, so it is there when a child is
// inserted, which finds it on the server as the latest location of the
// garden with the parent's name ($2; the names of the table differ), without
// waiting for the parent's id.
// clang-format off
const std::array<LocationSeed, 8> kLocations{{
   // key           parent       name            kind             area   sun              soil     reaction    image       attributes                                                                           description
    {"vegetable",  "",          "Gemüsegarten", "Bereich",        42,   "sunny",         "moist", "neutral",  "",       R"({"bewässerung":"Tropfschlauch","mulch":"Rasenschnitt","bodenprobe":"2026-03-18"})", "Der sonnige Bereich für Frucht-, Wurzel- und Blattgemüse. Eine Tropfleitung versorgt die Hauptreihen."},
    {"raised",     "vegetable", "Hochbeet Süd", "Hochbeet",       6.5,  "sunny",         "moist", "neutral",  "",       R"({"baujahr":2024,"material":"Lärche","füllung":"Kompost und Gartenerde"})",          "Kompostreiche Erde, morgens zuerst kontrollieren. Die Beetkante wurde im Frühjahr erneuert."},
    {"north_bed",  "vegetable", "Beet Nord",    "Beet",           9.75, "partial_shade", "moist", "neutral",  "",       R"({"reihen":4,"fruchtfolge":"Blattgemüse","netz_vorhanden":true})",                   "Halbschattiges Beet für Salate, Mangold und empfindliche Jungpflanzen."},
    {"greenhouse", "",          "Gewächshaus",  "Gewächshaus",    12,   "sunny",         "moist", "alkaline", "tomato", R"({"temperatur_sensor":"GH-01","bewässerung":"Tropfer","fensterheber":true})",        "Geschützt für Tomaten und wärmeliebende Kulturen. Automatische Fensterheber lüften ab 24 °C."},
    {"herbs",      "",          "Kräuterecke",  "Beet",           5,    "sunny",         "dry",   "alkaline", "",       R"({"substrat":"sandig-kiesig","trockenmauer":true})",                                 "Trockener Standort an der Natursteinmauer mit durchlässigem, kalkhaltigem Substrat."},
    {"orchard",    "",          "Obstwiese",    "Wiese",          85,   "partial_shade", "moist", "neutral",  "apple",  R"({"mahd":"zweimal jährlich","nistkästen":2,"bewässerung":"Gießringe"})",             "Junge Obstgehölze mit insektenfreundlichem Unterwuchs und gestaffelter Mahd."},
    {"compost",    "",          "Kompostplatz", "Arbeitsbereich", 7.2,  "partial_shade", "moist", "neutral",  "",       R"({"kammern":3,"letztes_umsetzen":"2026-05-02","thermometer":true})",                 "Drei Kammern für Frischmaterial, Rotte und reifen Kompost."},
    {"pond",       "",          "Miniteich",    "Wasserstelle",   3.4,  "sunny",         "boggy", "acidic",   "",       R"({"tiefe_cm":55,"regenwasser":true,"fischfrei":true})",                              "Flacher Naturteich mit Ausstiegshilfen für Insekten und Kleintiere."},
}};
// clang-format on

}  // namespace

// Queues the rows in table order, which the server-side parent lookup depends on. A bad key marks
// the batch as failed and stops there.
void addDemoLocations(pg::Batch& b, int64_t gardenID, int64_t userID, const SeedMap& imageIDs, SeedMap& locationIDs) {
  // Holds only rows already queued, so a child placed before its parent is reported as an error
  // instead of silently becoming a top-level place.
  std::map<std::string, std::string> earlier;  // key -> name
  for (const LocationSeed& loc : kLocations) {
    const std::string step = "create demo location " + quote(loc.name);
    pg::Param parent = pg::Null{};
    if (*loc.parent != '\0') {
      auto it = earlier.find(loc.parent);
      if (it == earlier.end()) {
        return b.fail(Error::wrap(step, Error::make("demo location map has no key " + quote(loc.parent))));
      }
      // The parent's name is passed, not its key or id: "raised" has the parent key "vegetable",
      // so $2 becomes "Gemüsegarten".
      parent = it->second;
    }
    // The optional lookup is needed because six of the eight rows have "" as their image key.
    auto image = lookupOptionalSeedID(imageIDs, "image", loc.imageKey);
    if (!image.ok()) return b.fail(Error::wrap(step, image.error()));
    // The id is written into the map when the batch runs. Until then the key is present without a
    // usable id, so locationIDs must not be read while this batch is still being filled.
    b.addInt64(step, kInsertLocation,
               pg::Params{gardenID, parent, std::string(loc.name), std::string(loc.description), std::string(loc.kind),
                          loc.area, std::string(loc.sun), std::string(loc.soil), std::string(loc.reaction),
                          std::string(loc.attributes), *image, userID},
               &locationIDs[loc.key]);
    // Entered after the row is queued, so a row naming itself as parent is rejected as well.
    earlier[loc.key] = loc.name;
  }
}

// Expects the location ids to have arrived, so the batch with the locations must have run before
// this one is filled.
void addDemoLocationImages(pg::Batch& b, int64_t gardenID, int64_t userID, const SeedMap& imageIDs,
                           const SeedMap& locationIDs) {
  constexpr const char* kStep = "record demo location images";
  pg::Params history{gardenID};
  // The order of the appends is the parameter numbering. After gardenID as $1, this loop adds $2
  // and $3, the user follows as $4, and the second loop adds $5 to $7. The lookups are split in
  // two loops because the user's id stands between them and comes from no map.
  for (auto [ids, what, key] : {std::tuple{&imageIDs, "image", "garden"}, std::tuple{&imageIDs, "image", "tomato"}}) {
    auto id = lookupSeedID(*ids, what, key);
    if (!id.ok()) return b.fail(Error::wrap(kStep, id.error()));
    history.emplace_back(*id);
  }
  history.emplace_back(userID);
  // The pairs formed by the statement, greenhouse with tomato and orchard with apple, repeat the
  // image keys in kLocations. If a location gets another photograph there, this list has to
  // follow.
  for (auto [ids, what, key] :
       {std::tuple{&locationIDs, "location", "greenhouse"}, std::tuple{&locationIDs, "location", "orchard"},
        std::tuple{&imageIDs, "image", "apple"}}) {
    auto id = lookupSeedID(*ids, what, key);
    if (!id.ok()) return b.fail(Error::wrap(kStep, id.error()));
    history.emplace_back(*id);
  }
  b.add(kStep, kInsertImageHistory, std::move(history));
}

// Both lambdas share ids by reference: the first batch fills it and the second reads it, so they
// can't be merged or swapped. On an error the partly filled map is dropped and only the error is
// returned.
Result<SeedMap> seedDemoLocations(const Context& ctx, pg::Querier& tx, int64_t gardenID, int64_t userID,
                                  const SeedMap& imageIDs) {
  SeedMap ids;
  Error err = runBatches(ctx, tx,
                         {[&](pg::Batch& b) { addDemoLocations(b, gardenID, userID, imageIDs, ids); },
                          [&](pg::Batch& b) { addDemoLocationImages(b, gardenID, userID, imageIDs, ids); }});
  if (err) return err;
  return ids;
}

}  // namespace verdanel::demo
