// The demo garden's pinboard and diary: six entries by the demo account and
// the example member, their tags, the tags of seven species, and the
// greenhouse photograph attached to one entry.
#include <string>

#include "demo/seed_lookup.hpp"
#include "demo/seeders.hpp"

namespace verdanel::demo {

namespace {

// Queues the demo journal as four statements: the entries, their tags, the species tags and one
// photo attachment. No entry ids come back to the program; the later statements find the entries
// on the server by garden and exact title, so the entries have to be inserted first. The garden's
// tags and species must already be in the database, and the image ids come from the caller's map.
// seedDemoJournal runs it all as one batch and returns the number of entries and attachments.
constexpr int64_t kJournalCount = 6;
// Both counts are written by hand and never compared with the database. They have to be changed
// together with the rows of kInsertEntries and the attachment statement.
constexpr int64_t kAttachmentCount = 1;

// One row per entry: author ($2 demo account, $3 example member), type,
// title, body, created, updated. The bodies are light Markdown; paragraphs
// are separated by an empty line, list items by a line feed.
constexpr const char* kInsertEntries = R"sql(
INSERT INTO journal_entries (garden_id, author_id, entry_type, title, body, created_at, updated_at) VALUES
($1, $2, 'pinboard', 'Willkommen im Sonnengarten',
 E'Diese Demo zeigt einen vollständig gepflegten Gemeinschaftsgarten.\n\n**Zum Ausprobieren:** Aufgaben filtern, Pflanzen nach Standort öffnen, Pflegehinweise bewerten und im Tagebuch stöbern. Die Daten werden stündlich zurückgesetzt.',
 CURRENT_TIMESTAMP - interval '21 days', CURRENT_TIMESTAMP - interval '20 days'),
($1, $3, 'pinboard', 'Gießdienst am Wochenende',
 E'Für Samstag sind **28 °C** angekündigt. Bitte zuerst Gewächshaus und Hochbeet versorgen, danach die Gießringe auf der Obstwiese.\n\nDie Kräuterecke nur gießen, wenn Rosmarin und Lavendel deutlich schlapp wirken.',
 CURRENT_TIMESTAMP - interval '3 days', CURRENT_TIMESTAMP - interval '2 days'),
($1, $3, 'journal', 'Die ersten Erdbeeren',
 E'Heute konnten wir die ersten reifen Erdbeeren probieren. Das Stroh hält die Früchte sauber.\n\n- Ernte: 620 g\n- Geschmack: sehr aromatisch\n- Beobachtung: zwei Früchte mit Vogelfraß\n\nDas Netz bringen wir erst an, wenn der Schaden zunimmt.',
 CURRENT_TIMESTAMP - interval '12 days', CURRENT_TIMESTAMP - interval '12 days'),
($1, $2, 'journal', 'Tomaten wachsen gut an',
 E'Alle vier Pflanzen haben neue Blätter und kräftige Seitentriebe gebildet. Pflanze zwei trägt den ersten Fruchtstand.\n\nDie Tropfbewässerung läuft morgens für zwanzig Minuten. Beim nächsten Termin werden die Schnüre nachgespannt und die unteren Blätter ausgelichtet.',
 CURRENT_TIMESTAMP - interval '7 days', CURRENT_TIMESTAMP - interval '6 days'),
($1, $3, 'journal', 'Nützlinge an der Johannisbeere',
 E'Am befallenen Strauch wurden heute **vier Marienkäferlarven** und mehrere Schwebfliegen beobachtet. Deshalb verzichten wir vorerst auf eine Behandlung.\n\nIn zwei Tagen vergleichen wir Fotos derselben markierten Triebspitze.',
 CURRENT_TIMESTAMP - interval '2 days', CURRENT_TIMESTAMP - interval '2 days'),
($1, $2, 'journal', 'Komposttemperatur steigt',
 E'Kammer zwei erreicht nach dem Umsetzen 54 °C. Das Material ist feucht wie ein ausgedrückter Schwamm und riecht angenehm erdig.\n\nBeim nächsten Umsetzen trockenes Häckselmaterial aus Kammer eins beimischen.',
 CURRENT_TIMESTAMP - interval '1 day', CURRENT_TIMESTAMP - interval '1 day'))sql";

// Entry title and tag names; nine links.
constexpr const char* kTagEntries =
    "INSERT INTO journal_entry_tags (journal_entry_id, tag_id) "
    "SELECT journal_entries.id, tags.id FROM journal_entries JOIN tags ON tags.garden_id = journal_entries.garden_id "
    "WHERE journal_entries.garden_id = $1 AND ("
    "   (journal_entries.title = 'Die ersten Erdbeeren'           AND tags.name = 'Ernte')"
    " OR (journal_entries.title = 'Tomaten wachsen gut an'         AND tags.name IN ('Beobachtung', 'Gewächshaus'))"
    " OR (journal_entries.title = 'Willkommen im Sonnengarten'     AND tags.name = 'Gemeinschaft')"
    " OR (journal_entries.title = 'Gießdienst am Wochenende'       AND tags.name IN ('Gemeinschaft', 'Bewässerung'))"
    " OR (journal_entries.title = 'Nützlinge an der Johannisbeere' AND tags.name IN ('Beobachtung', 'Nützlinge'))"
    " OR (journal_entries.title = 'Komposttemperatur steigt'       AND tags.name = 'Beobachtung'))";

// Species common names and tag name; seven links.
constexpr const char* kTagSpecies =
    "INSERT INTO species_tags (species_id, tag_id) "
    "SELECT species.id, tags.id FROM species JOIN tags ON tags.garden_id = species.garden_id "
    "WHERE species.garden_id = $1 AND ("
    "   (species.common_name IN ('Tomate', 'Basilikum')                       AND tags.name = 'Gewächshaus')"
    " OR (species.common_name IN ('Erdbeere', 'Zucchini', 'Rote Johannisbeere') AND tags.name = 'Ernte')"
    " OR (species.common_name IN ('Lavendel', 'Sonnenblume')                   AND tags.name = 'Nützlinge'))";

// The attachment keeps its own copy of the photograph's bytes.
constexpr const char* kInsertAttachment =
    "INSERT INTO journal_attachments (journal_entry_id, image_id, file_name, media_type, data, size) "
    "SELECT id, $2, 'tomaten-gewaechshaus.jpg', 'image/jpeg', $3, $4 "
    "FROM journal_entries WHERE garden_id = $1 AND title = 'Tomaten wachsen gut an'";

}  // namespace

// Returns the fixed counts at once, before any statement has been executed, so they say nothing
// about success. That answer comes from running the batch.
JournalSeedResult addDemoJournal(pg::Batch& b, int64_t gardenID, int64_t userID, int64_t memberID,
                                 const SeedMap& imageIDs) {
  const JournalSeedResult counts{kJournalCount, kAttachmentCount};
  // Ages are taken from CURRENT_TIMESTAMP, which stays the same throughout a transaction, so the
  // entries keep their distances from each other: the tomato entry is created 7 days back and
  // updated 6 days back. Demo account and member write three entries each, so swapping userID and
  // memberID would exchange the authors without an error.
  b.add("create demo journal entries", kInsertEntries, pg::Params{gardenID, userID, memberID});
  // Titles and tag names are compared literally. If a title is changed in kInsertEntries but not
  // here, its pairs drop out of the join and the statement still succeeds with fewer than the nine
  // rows (1 + 2 + 1 + 2 + 2 + 1).
  b.add("tag demo journal entries", kTagEntries, pg::Params{gardenID});
  // Independent of the entries, but it needs the species and tags of this garden to be present. A
  // missing one only lowers the number of links (2 + 3 + 2 when complete). The join on garden_id
  // keeps tags of other gardens out.
  b.add("tag demo species", kTagSpecies, pg::Params{gardenID});

  // The image's id must already be known at this point, because it is passed as a value and not
  // looked up on the server.
  auto imageID = lookupSeedID(imageIDs, "image", "tomato");
  if (!imageID.ok()) {
    b.fail(Error::wrap("create demo journal attachment", imageID.error()));
    // The counts are returned on this path too; seedDemoJournal drops them when runBatches reports
    // an error.
    return counts;
  }
  // Data and size are taken from the same view, so the stored size matches the stored bytes.
  const std::string_view photo = demoTomatoImage();
  // The entry is selected by title, so the statement adds one attachment per matching entry: none
  // if the title differs, and several if the garden has that title more than once. The count of
  // one relies on the title being unique in the garden.
  b.add("create demo journal attachment", kInsertAttachment,
        pg::Params{gardenID, *imageID, pg::Bytes{std::string(photo)}, static_cast<int64_t>(photo.size())});
  return counts;
}

Result<JournalSeedResult> seedDemoJournal(const Context& ctx, pg::Querier& tx, int64_t gardenID, int64_t userID,
                                          int64_t memberID, const SeedMap& imageIDs) {
  // Assigned inside the lambda while the batch is being filled, and therefore read only after
  // runBatches has returned.
  JournalSeedResult counts;
  Error err =
      runBatches(ctx, tx, {[&](pg::Batch& b) { counts = addDemoJournal(b, gardenID, userID, memberID, imageIDs); }});
  if (err) return err;
  return counts;
}

}  // namespace verdanel::demo
