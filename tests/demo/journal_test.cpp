// The demo journal, its tags and its attachment, checked on the rows of one
// complete reset.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "demo/reset_demo.hpp"
#include "demo/reset_once.hpp"
#include "demo/seeders.hpp"
#include "pg/pool.hpp"
#include "pg/querier.hpp"
#include "support/test_db.hpp"

namespace verdanel::demo {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// The class passes itself to the base, which gives this suite its own instantiation of ResetOnce.
// The database, the reset's result and its start and end times are used from there by all tests,
// so no test may commit a change.
class DemoJournal : public ResetOnce<DemoJournal> {};

TEST_F(DemoJournal, SixEntriesWithAuthorsTypesAndAges) {
  // The counts the reset reports; the rows themselves are compared below and in the attachment
  // test.
  EXPECT_EQ(result_.journal, 6);
  EXPECT_EQ(result_.attachments, 1);
  // Ages in days before the reset, of creation and of the last change.
  const Rows want = {
      {"Willkommen im Sonnengarten", "pinboard", "Demo-Besucher", "t", "t"},
      {"Gießdienst am Wochenende", "pinboard", "Mara Beispiel", "t", "t"},
      {"Die ersten Erdbeeren", "journal", "Mara Beispiel", "t", "t"},
      {"Tomaten wachsen gut an", "journal", "Demo-Besucher", "t", "t"},
      {"Nützlinge an der Johannisbeere", "journal", "Mara Beispiel", "t", "t"},
      {"Komposttemperatur steigt", "journal", "Demo-Besucher", "t", "t"},
  };
  // The exact moment of the reset is unknown, only that it lies between these two times. The query
  // therefore adds the expected age to each timestamp and asks whether the sum falls in that span.
  const std::string during = " BETWEEN '" + resetStart_ + "' AND '" + resetEnd_ + "'";
  // For the first entry, created_at plus 21 days and updated_at plus 20 days must both land within
  // the reset. The addition binds tighter than BETWEEN, so it needs no brackets. A title that is
  // not in the VALUES list gets null ages from the LEFT JOIN and so cannot yield "t".
  EXPECT_EQ(db_->query("SELECT j.title, j.entry_type, u.name, "
                       "j.created_at + make_interval(days => w.created)" +
                       during +
                       ", "
                       "j.updated_at + make_interval(days => w.updated)" +
                       during +
                       " "
                       "FROM journal_entries j LEFT JOIN users u ON u.id = j.author_id "
                       "LEFT JOIN (VALUES ('Willkommen im Sonnengarten', 21, 20), ('Gießdienst am Wochenende', 3, 2), "
                       "('Die ersten Erdbeeren', 12, 12), ('Tomaten wachsen gut an', 7, 6), "
                       "('Nützlinge an der Johannisbeere', 2, 2), ('Komposttemperatur steigt', 1, 1)) "
                       "w(title, created, updated) ON w.title = j.title ORDER BY j.id"),
            want);
}

// One body is compared in full, list and line feeds included. The others are checked by a
// characteristic piece, their number of paragraphs and rules that hold for every body.
TEST_F(DemoJournal, BodiesAreLightMarkdownWithPlainLineFeeds) {
  EXPECT_EQ(db_->scalar("SELECT body FROM journal_entries WHERE title = 'Die ersten Erdbeeren'"),
            "Heute konnten wir die ersten reifen Erdbeeren probieren. Das Stroh hält die Früchte sauber.\n"
            "\n"
            "- Ernte: 620 g\n"
            "- Geschmack: sehr aromatisch\n"
            "- Beobachtung: zwei Früchte mit Vogelfraß\n"
            "\n"
            "Das Netz bringen wir erst an, wenn der Schaden zunimmt.");

  struct Want {
    std::string title;
    std::size_t paragraphs;
    std::string mark;  // a piece of light Markdown the body carries
  };
  // Some marks span a paragraph break, as "sauber.\n\n- Ernte" does, and so also fix where the
  // break stands.
  const std::vector<Want> wants = {
      {"Willkommen im Sonnengarten", 2, "\n\n**Zum Ausprobieren:** Aufgaben"},
      {"Gießdienst am Wochenende", 2, "sind **28 °C** angekündigt"},
      {"Die ersten Erdbeeren", 3, "sauber.\n\n- Ernte"},
      {"Tomaten wachsen gut an", 2, "Fruchtstand.\n\nDie Tropfbewässerung"},
      {"Nützlinge an der Johannisbeere", 2, "**vier Marienkäferlarven**"},
      {"Komposttemperatur steigt", 2, "Umsetzen 54 °C. Das"},
  };
  // Ordered by id, so that row i belongs to wants[i]; the size is asserted before the loop, as
  // both are indexed together.
  const Rows bodies = db_->query("SELECT title, body FROM journal_entries ORDER BY id");
  ASSERT_EQ(bodies.size(), wants.size());
  for (std::size_t i = 0; i < wants.size(); ++i) {
    const std::string& body = bodies[i][1];
    SCOPED_TRACE(bodies[i][0]);
    EXPECT_EQ(bodies[i][0], wants[i].title);
    EXPECT_NE(body.find(wants[i].mark), std::string::npos) << quote(body);
    EXPECT_NE(body.front(), '\n');
    EXPECT_NE(body.back(), '\n');
    // Three line feeds in a row would be a break that is too wide, and would also upset the count
    // of paragraphs below.
    EXPECT_EQ(body.find("\n\n\n"), std::string::npos);
    // Looks for either character: a backslash would point to an escape that was stored as written,
    // a carriage return to a foreign line ending.
    EXPECT_EQ(body.find_first_of("\\\r"), std::string::npos);
    // These two blanks look like ordinary ones in print, so they are searched for by their UTF-8
    // bytes.
    EXPECT_EQ(body.find("\xc2\xa0"), std::string::npos) << "no-break space";
    EXPECT_EQ(body.find("\xe2\x80\xaf"), std::string::npos) << "narrow no-break space";
    std::size_t paragraphs = 1;
    // Each pair of line feeds separates two paragraphs, so the count starts at one. The search
    // goes on behind the pair just found. The strawberry entry has two pairs and gives 3; its list
    // items are parted by single line feeds and count as one paragraph.
    for (std::size_t at = body.find("\n\n"); at != std::string::npos; at = body.find("\n\n", at + 2)) ++paragraphs;
    EXPECT_EQ(paragraphs, wants[i].paragraphs);
  }
}

// Both link tables are read back by name, so the test does not depend on the ids. With COLLATE "C"
// the umlauts sort by their bytes, after the plain letters, on every server.
TEST_F(DemoJournal, NineEntryTagsAndSevenSpeciesTags) {
  const Rows entryTags = {
      {"Die ersten Erdbeeren", "Ernte"},
      {"Gießdienst am Wochenende", "Bewässerung"},
      {"Gießdienst am Wochenende", "Gemeinschaft"},
      {"Komposttemperatur steigt", "Beobachtung"},
      {"Nützlinge an der Johannisbeere", "Beobachtung"},
      {"Nützlinge an der Johannisbeere", "Nützlinge"},
      {"Tomaten wachsen gut an", "Beobachtung"},
      {"Tomaten wachsen gut an", "Gewächshaus"},
      {"Willkommen im Sonnengarten", "Gemeinschaft"},
  };
  EXPECT_EQ(db_->query("SELECT j.title, g.name FROM journal_entry_tags x "
                       "JOIN journal_entries j ON j.id = x.journal_entry_id JOIN tags g ON g.id = x.tag_id "
                       "ORDER BY j.title COLLATE \"C\", g.name COLLATE \"C\""),
            entryTags);

  const Rows speciesTags = {
      {"Basilikum", "Gewächshaus"},    {"Erdbeere", "Ernte"},        {"Lavendel", "Nützlinge"},
      {"Rote Johannisbeere", "Ernte"}, {"Sonnenblume", "Nützlinge"}, {"Tomate", "Gewächshaus"},
      {"Zucchini", "Ernte"},
  };
  EXPECT_EQ(db_->query("SELECT s.common_name, g.name FROM species_tags x JOIN species s ON s.id = x.species_id "
                       "JOIN tags g ON g.id = x.tag_id ORDER BY s.common_name COLLATE \"C\", g.name COLLATE \"C\""),
            speciesTags);
  // The other side of the list above: seven tagged species and these five make up all twelve.
  const Rows untagged = {{"Apfel"}, {"Mangold"}, {"Möhre"}, {"Romanasalat"}, {"Rosmarin"}};
  EXPECT_EQ(db_->query("SELECT common_name FROM species WHERE id NOT IN (SELECT species_id FROM species_tags) "
                       "ORDER BY common_name COLLATE \"C\""),
            untagged);
}

// The attachment has a file name of its own, different from that of the image it was copied from.
TEST_F(DemoJournal, TheAttachmentIsACopyOfTheTomatoPhotograph) {
  const Rows want = {{"Tomaten wachsen gut an", "tomaten-gewaechshaus.jpg", "image/jpeg",
                      std::to_string(demoTomatoImage().size()), "tomaten-im-gewaechshaus.jpg", "t"}};
  // The last column compares the two stored copies with each other. The LEFT JOIN keeps an
  // attachment without an image in the result, where it fails visibly.
  EXPECT_EQ(db_->query("SELECT j.title, a.file_name, a.media_type, a.size, i.file_name, a.data = i.data "
                       "FROM journal_attachments a JOIN journal_entries j ON j.id = a.journal_entry_id "
                       "LEFT JOIN images i ON i.id = a.image_id"),
            want);
  // Two equal copies could both be wrong, so the bytes are also compared with the picture the
  // seeder starts from.
  EXPECT_EQ(db_->scalar("SELECT encode(data, 'hex') FROM journal_attachments"), hexEncode(demoTomatoImage()));
}

// The seeder's own failures name the step and keep the cause recognisable.
TEST_F(DemoJournal, FailuresNameTheStep) {
  // The user and the image are real rows of the reset, so each case fails only for the reason it
  // names.
  const int64_t userID = std::stoll(db_->scalar("SELECT id FROM users WHERE name = 'Demo-Besucher'"));
  const SeedMap images = {
      {"tomato", std::stoll(db_->scalar("SELECT id FROM images WHERE file_name = 'tomaten-im-gewaechshaus.jpg'"))}};
  // An empty wantSQLState means that the failure must not come from the server.
  struct Case {
    const char* name;
    bool gardenExists;
    SeedMap images;
    std::string wantPrefix;
    std::string wantSQLState;
  };
  // The first case fails at the look-up in the map, without an SQL error. The second hands over
  // the image and breaks a foreign key, 23503 in PostgreSQL, already at the entries.
  const std::vector<Case> cases = {
      {"no tomato image", true, {}, "create demo journal attachment: demo image map has no key \"tomato\"", ""},
      {"no such garden", false, images, "create demo journal entries: ERROR: ", "23503"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new transaction for each case, since an SQL error makes the current one unusable.
    auto tx = begin();
    ASSERT_TRUE(tx);
    // A second garden, gone again with the transaction's rollback.
    auto gardenID = tx->queryInt64(ctx_, "INSERT INTO gardens (name) VALUES ('Zweiter Garten') RETURNING id");
    ASSERT_TRUE(gardenID.ok()) << gardenID.error().message();
    // The case without a garden relies on the id after the one just returned being unused: if the
    // new garden got 2, the seeder is called with 3.
    auto r = seedDemoJournal(ctx_, *tx, c.gardenExists ? *gardenID : *gardenID + 1, userID, userID, c.images);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message().rfind(c.wantPrefix, 0), 0u) << r.error().message();
    // Null when the error carries no server detail; the comparison then uses an empty text.
    const auto* server = r.error().detail<pg::ServerError>();
    EXPECT_EQ(server ? server->sqlstate : "", c.wantSQLState);
  }
  // Neither failed call has left an entry in the database that the other tests of this suite read.
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM journal_entries"), "6");
}

}  // namespace
}  // namespace verdanel::demo
