// The demo garden's species catalogue: twelve species, their care
// instructions and the task templates from which the application generates
// recurring care work. The data is kept as tables, in insertion order.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/text.hpp"
#include "demo/seed_lookup.hpp"
#include "demo/seeders.hpp"

namespace verdanel::demo {

namespace {

// Month and day values: 0 means none and is stored as NULL.
struct SpeciesSeed {
  // The key is the name by which the other tables and the id maps refer to the species; it is not
  // written to the database. The category has to equal a name in species_categories letter for
  // letter, because the insert finds the category's id by it.
  std::string_view key, category, commonName, cultivar, botanicalName, notes;
  // Spacing and height are in centimetres, the rest are pairs of months. A pair may run over the
  // turn of the year: the apple's planting window of 10 and 3 is October to March, so from is not
  // always the smaller value.
  int spacing, height, sowFrom, sowTo, plantFrom, plantTo, harvestFrom, harvestTo;
};

// The part of a species that is written by an UPDATE in a later batch, when both the species row
// and its image have ids.
struct SpeciesDetails {
  std::string_view key, sun, soil, reaction, winter, attributes, imageKey;
  // Each day completes the month at the same place in SpeciesSeed. The first day may therefore be
  // the greater one: the strawberry's harvest days 20 and 10 with the months 5 and 7 mean 20 May
  // to 10 July. A day should exist in its month, as the basil's 30 does in September.
  int sowFromDay, sowToDay, plantFromDay, plantToDay, harvestFromDay, harvestToDay;
};

// The key names the template itself and is where its new id is stored; species holds the key of
// the owner. The two are not one to one: the tomato has two templates, lavender and chard have
// none.
struct TemplateSeed {
  std::string_view key, species, title, description, trigger;
  // Optional instead of 0 for none, because the template insert has no NULLIF: a 0 here would be
  // stored as 0.
  std::optional<int> monthFrom, monthTo, offsetFrom, offsetTo;
  int priority;
};

// The recurrence settings, written by an UPDATE after the template has an id. Where a template is
// triggered by a day offset, triggerOffset in its unit equals the row's offsetFrom in days:
// sunflower_support has 2 weeks here and 14 days there, currant_prune 1 week and 7 days. Change
// both together. Templates triggered by month have 0.
struct TemplateDetails {
  // The field unit belongs to triggerOffset and durationUnit to duration, and they may differ:
  // sunflower_support starts after 2 weeks but lasts 1 day.
  std::string_view key, recurrence, unit, durationUnit;
  int interval, triggerOffset, duration;
};

// A long text of one row, kept apart so that the numeric tables stay one
// line per row.
struct KeyedText {
  std::string_view key, text;
};

constexpr std::nullopt_t kNone = std::nullopt;

// clang-format off
struct SpeciesRow {
  // The members of SpeciesSeed in the same order, without the notes.
  std::string_view key, category, commonName, cultivar, botanicalName;
  int spacing, height, sowFrom, sowTo, plantFrom, plantTo, harvestFrom, harvestTo;
};
// A new species needs a row with the same key in this table, kSpeciesNotes, kDetailsRows and
// kDetailsTexts, which the assertions below compare. Care instructions and task templates are not
// part of that comparison, so a species left out there goes unnoticed by the build.
constexpr auto kSpeciesRows = std::to_array<SpeciesRow>({
  // key          category   common name            cultivar                  botanical name                    spacing height  sowing  planting harvest
  {"tomato",     "Gemüse", "Tomate",              "San Marzano",            "Solanum lycopersicum",           60,  180,    2, 4,   5, 6,    7, 10},
  {"zucchini",   "Gemüse", "Zucchini",            "Cocozelle von Tripolis", "Cucurbita pepo",                 100, 70,     4, 5,   5, 6,    6, 10},
  {"basil",      "Kraut",  "Basilikum",           "Genoveser",              "Ocimum basilicum",               25,  40,     3, 6,   5, 7,    6, 9},
  {"strawberry", "Obst",   "Erdbeere",            "Mieze Schindler",        "Fragaria × ananassa",            30,  25,     0, 0,   3, 8,    5, 7},
  {"lavender",   "Staude", "Lavendel",            "Hidcote Blue",           "Lavandula angustifolia",         40,  55,     0, 0,   3, 6,    7, 8},
  {"apple",      "Gehölz", "Apfel",               "Topaz",                  "Malus domestica",                400, 350,    0, 0,   10, 3,   9, 10},
  {"lettuce",    "Gemüse", "Romanasalat",         "Forellenschluss",        "Lactuca sativa var. longifolia", 28,  35,     2, 8,   3, 9,    5, 10},
  {"carrot",     "Gemüse", "Möhre",               "Nantaise 2",             "Daucus carota subsp. sativus",   5,   25,     3, 7,   0, 0,    6, 11},
  {"chard",      "Gemüse", "Mangold",             "Bright Lights",          "Beta vulgaris subsp. vulgaris",  35,  60,     3, 6,   4, 7,    6, 11},
  {"rosemary",   "Kraut",  "Rosmarin",            "Arp",                    "Salvia rosmarinus",              70,  120,    3, 5,   4, 6,    4, 10},
  {"currant",    "Obst",   "Rote Johannisbeere",  "Rovada",                 "Ribes rubrum",                   140, 160,    0, 0,   10, 3,   7, 8},
  {"sunflower",  "Blume",  "Sonnenblume",         "Velvet Queen",           "Helianthus annuus",              45,  180,    4, 5,   5, 6,    8, 10},
});

constexpr auto kSpeciesNotes = std::to_array<KeyedText>({
  {"tomato",     "Robuste Flaschentomate für Sauce und Salat."},
  {"zucchini",   "Regelmäßig jung ernten, dann trägt die Pflanze lange."},
  {"basil",      "Blüten ausknipsen und nur von oben ernten."},
  {"strawberry", "Aromatische Sorte; eine Befruchtersorte steht in der Nachbarparzelle."},
  {"lavender",   "Nach der Blüte leicht zurückschneiden."},
  {"apple",      "Junger Halbstamm, im Sommer auf ausreichende Wasserversorgung achten."},
  {"lettuce",    "Historischer, rot gesprenkelter Romanasalat für den Satzanbau."},
  {"carrot",     "Gleichmäßige, stumpfe Wurzeln; das Saatbeet bis zur Keimung feucht halten."},
  {"chard",      "Bunter Stielmangold für die fortlaufende Ernte der äußeren Blätter."},
  {"rosemary",   "Relativ winterharte Sorte für den durchlässigen Platz an der warmen Mauer."},
  {"currant",    "Späte Sorte mit langen Trauben, als dreitriebiger Strauch erzogen."},
  {"sunflower",  "Dunkelrote, verzweigte Sonnenblume für Bestäuber und Schnittblumen."},
});

// Only the tomato and the apple have an image key. Giving one to another species sets its image_id
// but adds no row to the image history, whose statement names those two species itself.
struct DetailsRow {
  std::string_view key, sun, soil, reaction, imageKey;
  int sowFromDay, sowToDay, plantFromDay, plantToDay, harvestFromDay, harvestToDay;
};
// The day values belong to the month windows of the species rows; lavender's
// sowing days stand although it has no sowing months.
constexpr auto kDetailsRows = std::to_array<DetailsRow>({
  // key          sun              soil      reaction    image     sowing  planting harvest
  {"tomato",     "sunny",         "moist", "neutral",  "tomato", 15, 15,  15, 15,  1, 15},
  {"zucchini",   "sunny",         "moist", "neutral",  "",       1, 15,   15, 15,  20, 10},
  {"basil",      "sunny",         "moist", "neutral",  "",       1, 15,   15, 15,  1, 30},
  {"strawberry", "sunny",         "moist", "acidic",   "",       0, 0,    1, 31,   20, 10},
  {"lavender",   "sunny",         "dry",   "alkaline", "",       1, 31,   15, 30,  1, 31},
  {"apple",      "sunny",         "moist", "neutral",  "apple",  0, 0,    1, 31,   20, 31},
  {"lettuce",    "partial_shade", "moist", "neutral",  "",       15, 15,  15, 15,  1, 15},
  {"carrot",     "sunny",         "moist", "neutral",  "",       1, 15,   0, 0,    15, 15},
  {"chard",      "sunny",         "moist", "neutral",  "",       15, 30,  15, 15,  1, 30},
  {"rosemary",   "sunny",         "dry",   "alkaline", "",       1, 31,   15, 30,  1, 31},
  {"currant",    "partial_shade", "moist", "neutral",  "",       0, 0,    1, 31,   1, 15},
  {"sunflower",  "sunny",         "moist", "neutral",  "",       1, 31,   15, 15,  1, 15},
});

// Winter protection and the attributes as compact JSON objects.
struct DetailsText {
  // The attributes are cast to jsonb by the server, so a slip in their syntax still compiles and
  // fails the UPDATE when it runs. Raw string literals let the JSON quotes stand without escapes.
  std::string_view key, winter, attributes;
};
constexpr auto kDetailsTexts = std::to_array<DetailsText>({
  {"tomato",     "Frostfrei kultivieren; erst nach den Eisheiligen auspflanzen.",
                 R"({"saatgut":"bio","charge":"SM-2026-02","keimtemperatur_c":24,"partnerpflanzen":["Basilikum","Tagetes"]})"},
  {"zucchini",   "Bei kalten Nächten mit Vlies schützen.",
                 R"({"saatgut":"samenfest","farbe":"grün gestreift","starkzehrer":true})"},
  {"basil",      "Unter 10 °C ins Haus oder Gewächshaus holen.",
                 R"({"verwendung":["Pesto","Tomatensalat"],"duft":"würzig","einjährig":true})"},
  {"strawberry", "Im Winter mit Laub mulchen; Herzblätter frei lassen.",
                 R"({"geschmack":"walderdbeerartig","befruchter_benoetigt":true,"standjahr":2})"},
  {"lavender",   "Vor Winternässe schützen; keine dichte Laubabdeckung.",
                 R"({"bluetenfarbe":"dunkelblau","insektenwert":"hoch","duft":true})"},
  {"apple",      "Stamm in den ersten Jahren mit Weißanstrich vor Frostrissen schützen.",
                 R"({"unterlage":"M7","wuchsform":"Halbstamm","pflanzjahr":2024,"lagerfaehig":true})"},
  {"lettuce",    "Bei starkem Frost mit Vlies abdecken.",
                 R"({"satzanbau":true,"schossfest":"mittel","ernte":"Blatt oder Kopf"})"},
  {"carrot",     "Späte Sätze mit Stroh abdecken oder frostfrei einlagern.",
                 R"({"kulturzeit_tage":105,"saatband":false,"lagerung":"kühl und sandig"})"},
  {"chard",      "Wurzelstock anhäufeln und mit Reisig schützen.",
                 R"({"stiele":["gelb","orange","rot","rosa"],"mehrfachernte":true})"},
  {"rosemary",   "Topf mit Jute umwickeln und bei Kahlfrost mit Vlies beschatten.",
                 R"({"winterhaerte_c":-18,"immergruen":true,"verwendung":"Küche und Duft"})"},
  {"currant",    "Winterhart; Wurzelbereich im Herbst mit Kompost mulchen.",
                 R"({"erziehungsform":"Strauch","triebe":3,"netzeinsatz":true})"},
  {"sunflower",  "Jungpflanzen vor Spätfrost schützen.",
                 R"({"bluetenfarbe":"dunkelrot","verzweigt":true,"insektenwert":"hoch"})"},
});

struct TemplateRow {
  // The trigger is cast to the database type task_trigger_type, so it has to be spelled exactly
  // like one of that type's values; the compiler cannot check it.
  std::string_view key, species, title, trigger;
  std::optional<int> monthFrom, monthTo, offsetFrom, offsetTo;
  int priority;
};
// Templates triggered by the month of the year carry months; all others
// carry day offsets. Absent values are NULL, not 0.
constexpr auto kTemplateRows = std::to_array<TemplateRow>({
  // key                 species       title                              trigger                          months       offset days  priority
  {"tomato_fertilize",  "tomato",     "Tomaten düngen",                  "relative_to_planting",         kNone, kNone,  21, 28,      3},
  {"tomato_harvest",    "tomato",     "Tomaten ernten",                  "month_of_year",                7, 10,       kNone, kNone,  0},
  {"zucchini_harvest",  "zucchini",   "Zucchini ernten",                 "month_of_year",                6, 10,       kNone, kNone,  0},
  {"basil_pinching",    "basil",      "Basilikumspitzen ernten",         "relative_to_last_task",        kNone, kNone,  7, 10,       0},
  {"strawberry_mulch",  "strawberry", "Erdbeeren mulchen",               "month_of_year",                5, 5,        kNone, kNone,  0},
  {"apple_prune",       "apple",      "Apfelbaum schneiden",             "month_of_year",                2, 3,        kNone, kNone,  3},
  {"lettuce_water",     "lettuce",    "Salat kontrollieren und gießen",  "relative_to_sowing",           kNone, kNone,  3, 5,        3},
  {"carrot_thin",       "carrot",     "Möhren vereinzeln",               "relative_to_sowing",           kNone, kNone,  18, 24,      0},
  {"rosemary_winter",   "rosemary",   "Rosmarin winterfest machen",      "month_of_year",                11, 12,      kNone, kNone,  3},
  {"currant_prune",     "currant",    "Johannisbeere auslichten",        "relative_to_harvest",          kNone, kNone,  7, 21,       0},
  {"sunflower_support", "sunflower",  "Sonnenblumen stützen",            "relative_to_species_planting", kNone, kNone,  14, 21,      0},
});

// Paired with kTemplateRows by position, so a text has to move with its row.
constexpr auto kTemplateDescriptions = std::to_array<KeyedText>({
  {"tomato_fertilize",  "Organischen Flüssigdünger sparsam dosieren."},
  {"tomato_harvest",    "Reife Früchte pflücken und Schadstellen kontrollieren."},
  {"zucchini_harvest",  "Früchte bei 15 bis 20 cm Länge mit einem sauberen Messer schneiden."},
  {"basil_pinching",    "Triebspitzen oberhalb eines Blattpaares abschneiden."},
  {"strawberry_mulch",  "Stroh unter die Fruchtstände legen."},
  {"apple_prune",       "Krone auslichten und steile Wasserschosse entfernen."},
  {"lettuce_water",     "Bodenfeuchte prüfen und bei Bedarf morgens wässern."},
  {"carrot_thin",       "Schwächere Sämlinge entfernen und fünf Zentimeter Abstand herstellen."},
  {"rosemary_winter",   "Topf schützen und Regenschutz kontrollieren."},
  {"currant_prune",     "Einen alten Haupttrieb entfernen und Jungtriebe anbinden."},
  {"sunflower_support", "Stäbe kontrollieren und Bindung locker nachführen."},
});

// The update derives interval_days from the recurrence: 7 for "weekly", NULL
// otherwise. The carrots' thinning does not recur: empty text, not NULL.
constexpr auto kTemplateDetailsRows = std::to_array<TemplateDetails>({
  // key                 recurrence  trigger offset unit  duration unit  recurrence interval  trigger offset  duration
  {"tomato_fertilize",  "weekly",   "day",               "day",          2,                   21,             1},
  {"tomato_harvest",    "weekly",   "day",               "day",          1,                   0,              2},
  {"zucchini_harvest",  "weekly",   "day",               "day",          1,                   0,              2},
  {"basil_pinching",    "weekly",   "day",               "day",          1,                   7,              1},
  {"strawberry_mulch",  "yearly",   "day",               "week",         1,                   0,              1},
  {"apple_prune",       "yearly",   "week",              "week",         1,                   0,              2},
  {"lettuce_water",     "weekly",   "day",               "day",          1,                   3,              1},
  {"carrot_thin",       "",         "day",               "day",          1,                   18,             2},
  {"rosemary_winter",   "yearly",   "day",               "week",         1,                   0,              2},
  {"currant_prune",     "yearly",   "week",              "week",         1,                   1,              2},
  {"sunflower_support", "weekly",   "week",              "day",          1,                   2,              1},
});
// clang-format on

static_assert(sameKeys(kSpeciesRows, kSpeciesNotes));
// The joins below pair rows by index and do not compare keys themselves, so a pair of tables has
// to agree in order as well as in content. Otherwise a species would silently get the winter
// protection and attributes of its neighbour.
static_assert(sameKeys(kDetailsRows, kDetailsTexts));
// These two tables are not joined here but meet through the id map. A species without a details
// row would keep the provisional sun, soil and reaction values of its insert.
static_assert(sameKeys(kSpeciesRows, kDetailsRows));
static_assert(sameKeys(kTemplateRows, kTemplateDescriptions));
// Also matched through the id map: a template without a details row would be inserted but never
// get its recurrence, offset and duration.
static_assert(sameKeys(kTemplateRows, kTemplateDetailsRows));

// The records the seeder works through: each numeric row joined with the
// texts of the same key, at compile time.
constexpr auto kSpeciesSeeds = [] {
  // The size comes from the numeric table. As the loop runs in a constant expression, an index
  // past the end of a shorter text table would stop the build.
  std::array<SpeciesSeed, kSpeciesRows.size()> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const SpeciesRow& r = kSpeciesRows[i];
    // The values are matched to the members by position. Neighbouring members share a type, so two
    // swapped month values would compile and only show up as wrong data.
    out[i] = {r.key,    r.category, r.commonName, r.cultivar,  r.botanicalName, kSpeciesNotes[i].text, r.spacing,
              r.height, r.sowFrom,  r.sowTo,      r.plantFrom, r.plantTo,       r.harvestFrom,         r.harvestTo};
  }
  return out;
}();

constexpr auto kSpeciesDetailsRows = [] {
  std::array<SpeciesDetails, kDetailsRows.size()> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const DetailsRow& r = kDetailsRows[i];
    const DetailsText& t = kDetailsTexts[i];
    // The order differs from that of DetailsRow: winter and attributes come from the text table
    // and go in before imageKey.
    out[i] = {r.key,        r.sun,      r.soil,         r.reaction,   t.winter,         t.attributes,  r.imageKey,
              r.sowFromDay, r.sowToDay, r.plantFromDay, r.plantToDay, r.harvestFromDay, r.harvestToDay};
  }
  return out;
}();

constexpr auto kTemplateSeeds = [] {
  std::array<TemplateSeed, kTemplateRows.size()> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const TemplateRow& r = kTemplateRows[i];
    // The description goes between title and trigger. All five leading members are string views,
    // so the compiler would not notice a wrong order.
    out[i] = {r.key,        r.species,  r.title,   kTemplateDescriptions[i].text, r.trigger, r.monthFrom, r.monthTo,
              r.offsetFrom, r.offsetTo, r.priority};
  }
  return out;
}();

// The category's id comes from the SELECT, so a category name that matches no row inserts no
// species and returns no id. Sun, soil and reaction are provisional values that
// kCompleteSpeciesSQL overwrites. NULLIF turns the 0 of an absent month into NULL: the carrot's
// planting months of 0 and 0 are stored as two NULLs. The account in $14 is both creator and last
// editor.
constexpr std::string_view kInsertSpeciesSQL =
    "INSERT INTO species (garden_id, category_id, common_name, cultivar, botanical_name, "
    "sun_exposure, soil_condition, soil_reaction, spacing_cm, height_cm_to, "
    "sow_month_from, sow_month_to, planting_month_from, planting_month_to, "
    "harvest_month_from, harvest_month_to, notes, created_by, updated_by) "
    "SELECT $1, id, $2, $3, $4, 'sunny', 'moist', 'neutral', $5, $6, "
    "NULLIF($7, 0), NULLIF($8, 0), NULLIF($9, 0), NULLIF($10, 0), NULLIF($11, 0), NULLIF($12, 0), "
    "$13, $14, $14 "
    "FROM species_categories WHERE name = $15 "
    "RETURNING id";

// The days get the same NULLIF treatment as the months of the insert. The id is $1 although it
// stands last in the text, so the parameters begin with it.
constexpr std::string_view kCompleteSpeciesSQL =
    "UPDATE species SET sun_exposure=$2, soil_condition=$3, soil_reaction=$4, "
    "winter_protection=$5, attributes=$6::jsonb, image_id=$7, "
    "sow_day_from=NULLIF($8,0), sow_day_to=NULLIF($9,0), "
    "planting_day_from=NULLIF($10,0), planting_day_to=NULLIF($11,0), "
    "harvest_day_from=NULLIF($12,0), harvest_day_to=NULLIF($13,0) "
    "WHERE id=$1";

// $1 tomato, $2 zucchini, $3 lavender, $4 strawberry, $5 basil, $6 apple,
// $7 the demo account.
constexpr std::string_view kInsertCareSQL =
    "INSERT INTO care_instructions (species_id, text, status, created_by, updated_by) VALUES "
    "($1, 'Morgens bodennah gießen und Blätter trocken halten.', 'good', $7, $7), "
    "($1, 'Seitentriebe regelmäßig ausgeizen und locker anbinden.', 'testing', $7, $7), "
    "($2, 'Früchte ab etwa 15 cm Länge laufend ernten.', 'good', $7, $7), "
    "($3, 'Nur bei trockenem Boden gießen; Staunässe vermeiden.', 'good', $7, $7), "
    "($4, 'Nach der Ernte alte Blätter entfernen und mit Kompost versorgen.', 'planned', $7, $7), "
    "($5, 'Nach der Hauptblüte höchstens um ein Drittel einkürzen.', 'untested', $7, $7), "
    "($6, 'In längeren Trockenphasen einmal pro Woche durchdringend wässern.', 'testing', $7, $7)";
// The position in this list decides the parameter number in kInsertCareSQL: "basil" is fifth and
// becomes $5. Reordering it without the statement would attach the texts to the wrong species. The
// tomato is listed once although the statement uses $1 for two rows.
constexpr std::array<std::string_view, 6> kCareSpecies = {"tomato",     "zucchini", "lavender",
                                                          "strawberry", "basil",    "apple"};

// $1 lettuce, $2 carrot, $3 chard, $4 rosemary, $5 currant, $6 sunflower,
// $7 the demo account.
constexpr std::string_view kInsertExtendedCareSQL =
    "INSERT INTO care_instructions (species_id, text, status, created_by, updated_by) VALUES "
    "($1, 'Morgens ernten und bei Hitze mit einem Schattiernetz vor dem Schossen schützen.', 'testing', $7, $7), "
    "($2, 'Saatrillen bis zur Keimung gleichmäßig feucht halten und früh vereinzeln.', 'good', $7, $7), "
    "($3, 'Immer nur die äußeren Blätter abbrechen; das Herz stehen lassen.', 'good', $7, $7), "
    "($4, 'Sparsam gießen und überschüssiges Wasser aus dem Untersetzer entfernen.', 'good', $7, $7), "
    "($5, 'Nach der Ernte alte Fruchttriebe bodennah entfernen.', 'planned', $7, $7), "
    "($6, 'Junge Pflanzen rechtzeitig an einen stabilen Stab anbinden.', 'untested', $7, $7)";
// Bound by position like kCareSpecies. The two lists share no key, and together they cover all
// twelve species.
constexpr std::array<std::string_view, 6> kExtendedCareSpecies = {"lettuce",  "carrot",  "chard",
                                                                  "rosemary", "currant", "sunflower"};

// Two rows in one statement, each a pair of species and image: $2 and $3 for the tomato, $4 and $5
// for the apple. The garden in $1 and the account in $6 serve both.
constexpr std::string_view kInsertSpeciesImagesSQL =
    "INSERT INTO entity_image_history (garden_id, entity_type, entity_id, image_id, changed_by) VALUES "
    "($1, 'species', $2, $3, $6), ($1, 'species', $4, $5, $6)";

// The months and offsets in $5 to $8 arrive as real NULLs where a row has none.
constexpr std::string_view kInsertTemplateSQL =
    "INSERT INTO species_task_templates (species_id, title, description, trigger_type, "
    "month_from, month_to, offset_days_from, offset_days_to, priority) "
    "VALUES ($1, $2, $3, $4::task_trigger_type, $5, $6, $7, $8, $9) RETURNING id";

// Numbers and units alternate here: $4 is the offset and $5 its unit, $6 the duration and $7 its
// unit. TemplateDetails groups them by type instead, so the call has to reorder them.
constexpr std::string_view kCompleteTemplateSQL =
    "UPDATE species_task_templates SET recurrence=$2, recurrence_interval=$3, "
    "trigger_offset=$4, trigger_offset_unit=$5, duration=$6, duration_unit=$7, "
    "interval_days=CASE WHEN $2='weekly' THEN 7 ELSE NULL END "
    "WHERE id=$1";

// Makes an owning copy, so the parameter does not depend on the view it came from.
pg::Param text(std::string_view s) { return std::string(s); }

// Widens to the 64-bit integer that the ids use as well, so the parameters need only one integer
// type.
pg::Param integer(int v) { return int64_t{v}; }

// An absent value becomes an SQL NULL, while a present 0 stays 0. The values of the species tables
// take the other way, through integer() and NULLIF in the statement.
pg::Param optionalInteger(const std::optional<int>& v) {
  if (!v) return pg::Null{};
  return int64_t{*v};
}

// Builds the label of one statement from the action and the row's name, so that a failure among
// many similar statements can be traced to its row. The same label wraps the error of a failed id
// lookup.
std::string quoted(std::string_view prefix, std::string_view name) {
  std::string s(prefix);
  s += ' ';
  s += quote(name);
  return s;
}

// One care statement: the species ids under keys as $1 to $6, the demo
// account as $7.
void addCare(pg::Batch& b, std::string_view sql, const std::array<std::string_view, 6>& keys, const SeedMap& speciesIDs,
             int64_t userID, std::string_view message) {
  // The order in which values are appended is the order of the placeholders, so the six species
  // ids have to come before the account. The fixed array size keeps the account at $7.
  pg::Params params;
  for (std::string_view key : keys) {
    auto id = lookupSeedID(speciesIDs, "species", key);
    // One unknown key gives up the whole statement, as its rows cannot be inserted separately. The
    // error goes to the batch because this function returns nothing.
    if (!id.ok()) return b.fail(Error::wrap(message, id.error()));
    params.emplace_back(*id);
  }
  params.emplace_back(userID);
  b.add(std::string(message), sql, std::move(params));
}

}  // namespace

// Queues one insert per species. Each hands the batch the address of the species' entry in
// speciesIDs, to be filled when the batch runs. The map therefore has to outlive that run, and its
// ids must not be read before it.
void addDemoSpecies(pg::Batch& b, int64_t gardenID, int64_t userID, SeedMap& speciesIDs) {
  for (const SpeciesSeed& s : kSpeciesSeeds) {
    // The category is second in the seed but last among the parameters, as $15. The other values
    // follow the columns of the insert.
    b.addInt64(
        quoted("create demo species", s.commonName), kInsertSpeciesSQL,
        pg::Params{gardenID, text(s.commonName), text(s.cultivar), text(s.botanicalName), integer(s.spacing),
                   integer(s.height), integer(s.sowFrom), integer(s.sowTo), integer(s.plantFrom), integer(s.plantTo),
                   integer(s.harvestFrom), integer(s.harvestTo), text(s.notes), userID, text(s.category)},
        &speciesIDs[std::string(s.key)]);
  }
}

// Reads the species and image ids while it queues, not when the batch runs, so the batches that
// insert those rows must already have run. The ids of the templates it inserts are available only
// after its own batch, which is why addDemoTemplateDetails belongs in a later one.
void addDemoSpeciesDetails(pg::Batch& b, int64_t userID, const SeedMap& speciesIDs, const SeedMap& imageIDs,
                           SeedMap& templateIDs) {
  for (const SpeciesDetails& d : kSpeciesDetailsRows) {
    const std::string message = quoted("complete demo species", d.key);
    auto id = lookupSeedID(speciesIDs, "species", d.key);
    // The first key that cannot be resolved ends the function, so neither the remaining species
    // nor the care instructions and templates are queued.
    if (!id.ok()) return b.fail(Error::wrap(message, id.error()));
    // Ten of the twelve species have an empty image key, so this is the optional lookup; the plain
    // one is used where an id is required.
    auto image = lookupOptionalSeedID(imageIDs, "image", d.imageKey);
    if (!image.ok()) return b.fail(Error::wrap(message, image.error()));
    b.add(message, kCompleteSpeciesSQL,
          pg::Params{*id, text(d.sun), text(d.soil), text(d.reaction), text(d.winter), text(d.attributes), *image,
                     integer(d.sowFromDay), integer(d.sowToDay), integer(d.plantFromDay), integer(d.plantToDay),
                     integer(d.harvestFromDay), integer(d.harvestToDay)});
  }
  // Needs nothing but the species ids, so it can share the batch with the updates above.
  addCare(b, kInsertCareSQL, kCareSpecies, speciesIDs, userID, "create demo care instructions");
  addCare(b, kInsertExtendedCareSQL, kExtendedCareSpecies, speciesIDs, userID,
          "create extended demo care instructions");

  for (const TemplateSeed& t : kTemplateSeeds) {
    const std::string message = quoted("create demo task template", t.title);
    // The owner is found by the species key. The new id is stored under the template's own key, so
    // the tomato's two templates do not overwrite each other.
    auto speciesID = lookupSeedID(speciesIDs, "species", t.species);
    if (!speciesID.ok()) return b.fail(Error::wrap(message, speciesID.error()));
    b.addInt64(message, kInsertTemplateSQL,
               pg::Params{*speciesID, text(t.title), text(t.description), text(t.trigger), optionalInteger(t.monthFrom),
                          optionalInteger(t.monthTo), optionalInteger(t.offsetFrom), optionalInteger(t.offsetTo),
                          integer(t.priority)},
               &templateIDs[std::string(t.key)]);
  }
}

// Records the images of the tomato and the apple in the history; the image_id columns themselves
// are set by addDemoSpeciesDetails. The two species have to be the ones with an image key in
// kDetailsRows, which nothing checks.
void addDemoSpeciesImages(pg::Batch& b, int64_t gardenID, int64_t userID, const SeedMap& speciesIDs,
                          const SeedMap& imageIDs) {
  constexpr std::string_view kMessage = "record demo species images";
  pg::Params params{gardenID};
  // The four entries yield $2 to $5 in this order, each species followed by its image. Both
  // lookups use the same key but different maps. All tuples need the same type for the braced list
  // to form one range, so the maps are passed as pointers.
  for (auto [ids, what, key] : {std::tuple{&speciesIDs, "species", "tomato"}, std::tuple{&imageIDs, "image", "tomato"},
                                std::tuple{&speciesIDs, "species", "apple"}, std::tuple{&imageIDs, "image", "apple"}}) {
    auto id = lookupSeedID(*ids, what, key);
    if (!id.ok()) return b.fail(Error::wrap(kMessage, id.error()));
    params.emplace_back(*id);
  }
  params.emplace_back(userID);
  b.add(std::string(kMessage), kInsertSpeciesImagesSQL, std::move(params));
}

// The ids are read from templateIDs at once, so the batch with the template inserts must have run
// before this is called.
void addDemoTemplateDetails(pg::Batch& b, const SeedMap& templateIDs) {
  for (const TemplateDetails& d : kTemplateDetailsRows) {
    const std::string message = quoted("complete demo task template", d.key);
    auto id = lookupSeedID(templateIDs, "task template", d.key);
    if (!id.ok()) return b.fail(Error::wrap(message, id.error()));
    b.add(message, kCompleteTemplateSQL,
          pg::Params{*id, text(d.recurrence), integer(d.interval), integer(d.triggerOffset), text(d.unit),
                     integer(d.duration), text(d.durationUnit)});
  }
}

// Runs the catalogue alone, in three batches on the caller's connection, while resetDemo spreads
// the same functions over batches it shares with other seeders. The split follows the ids: species
// first, then what refers to them, then what refers to the templates. The images must have been
// inserted beforehand. The lambdas read the maps in out when they are called, so each may be
// called only after the batch before it has run.
Result<SpeciesSeedResult> seedDemoSpecies(const Context& ctx, pg::Querier& tx, int64_t gardenID, int64_t userID,
                                          const SeedMap& imageIDs) {
  SpeciesSeedResult out;
  Error err =
      runBatches(ctx, tx,
                 {[&](pg::Batch& b) { addDemoSpecies(b, gardenID, userID, out.speciesIDs); },
                  [&](pg::Batch& b) { addDemoSpeciesDetails(b, userID, out.speciesIDs, imageIDs, out.templateIDs); },
                  [&](pg::Batch& b) {
                    // Only the template details have to wait for the second batch; the image
                    // history needs no ids later than those of the first.
                    addDemoSpeciesImages(b, gardenID, userID, out.speciesIDs, imageIDs);
                    addDemoTemplateDetails(b, out.templateIDs);
                  }});
  // On an error the ids collected so far are dropped with out. Nothing is rolled back here; that
  // is left to the owner of the transaction.
  if (err) return err;
  return out;
}

}  // namespace verdanel::demo
