// The demo garden's location tree, its two location photographs and the
// first entries of the image history.
#include <array>
#include <string>
#include <string_view>

#include "core/text.hpp"
#include "demo/seed_lookup.hpp"
#include "demo/seeders.hpp"

namespace verdanel::demo {

namespace {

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
  const char* attributes;  // compact JSON object
  const char* description;
};

const char* const kInsertLocation =
    "INSERT INTO locations (garden_id, parent_id, name, description, kind, area_sqm, sun_exposure, "
    "soil_condition, soil_reaction, attributes, image_id, created_by, updated_by) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7::sun_exposure, $8::soil_condition, $9::soil_reaction, $10::jsonb, "
    "$11, $12, $12) RETURNING id";

const char* const kInsertImageHistory =
    "INSERT INTO entity_image_history (garden_id, entity_type, entity_id, image_id, changed_by) VALUES "
    "($1, 'garden', $1, $2, $4), ($1, 'location', $5, $3, $4), ($1, 'location', $6, $7, $4)";

// Every parent stands before its children, so its id is known when a child
// is inserted.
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

Result<SeedMap> seedDemoLocations(const Context& ctx, pg::Querier& tx, int64_t gardenID, int64_t userID,
                                  const SeedMap& imageIDs) {
  SeedMap ids;
  for (const LocationSeed& loc : kLocations) {
    const std::string step = "create demo location " + quote(loc.name);
    auto parent = lookupOptionalSeedID(ids, "location", loc.parent);
    if (!parent.ok()) return Error::wrap(step, parent.error());
    auto image = lookupOptionalSeedID(imageIDs, "image", loc.imageKey);
    if (!image.ok()) return Error::wrap(step, image.error());
    auto id = tx.queryInt64(ctx, kInsertLocation,
                            pg::Params{gardenID, *parent, std::string(loc.name), std::string(loc.description),
                                       std::string(loc.kind), loc.area, std::string(loc.sun), std::string(loc.soil),
                                       std::string(loc.reaction), std::string(loc.attributes), *image, userID});
    if (!id.ok()) return Error::wrap(step, id.error());
    ids[loc.key] = *id;
  }

  auto gardenImage = lookupSeedID(imageIDs, "image", "garden");
  auto tomatoImage = lookupSeedID(imageIDs, "image", "tomato");
  auto appleImage = lookupSeedID(imageIDs, "image", "apple");
  for (const auto* id : {&gardenImage, &tomatoImage, &appleImage}) {
    if (!id->ok()) return Error::wrap("record demo location images", id->error());
  }
  pg::Params history{gardenID, *gardenImage, *tomatoImage, userID, ids["greenhouse"], ids["orchard"], *appleImage};
  Error err = tx.exec(ctx, kInsertImageHistory, history);
  if (err) return Error::wrap("record demo location images", err);
  return ids;
}

}  // namespace verdanel::demo
