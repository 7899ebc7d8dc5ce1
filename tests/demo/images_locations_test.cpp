/*
 * Checks the demo's built-in photographs and the image, location and image history rows made from
 * them. The first tests need no database: they read the JPEG headers of the embedded bytes and
 * compare these with the files in the source tree. The others run resetDemo on a new database for
 * each test and read the rows back as text. photos() is the shared list of names and bytes that
 * both groups compare with.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.hpp"
#include "demo/reset_demo.hpp"
#include "demo/seeders.hpp"
#include "pg/pool.hpp"
#include "support/test_db.hpp"

namespace verdanel::demo {
namespace {

using testing::TestDatabase;
using Rows = std::vector<std::vector<std::string>>;

// The bytes are only viewed, not owned.
struct Photo {
  const char* fileName;
  std::string_view bytes;
};

// The order matters: the rows of the images table, sorted by id, are compared with this list
// position by position.
std::vector<Photo> photos() {
  return {{"sonnengarten-uebersicht.jpg", demoGardenImage()},
          {"tomaten-im-gewaechshaus.jpg", demoTomatoImage()},
          {"apfelbaum-auf-der-obstwiese.jpg", demoAppleImage()}};
}

// Opens at the end so that tellg() gives the size, then goes back to read. A missing file and a
// failed read both return an empty string, which callers have to check.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return "";
  std::string data(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  return in ? data : "";
}

// The defaults mean "not found", so a text that is no JPEG fails the checks without a separate
// error.
struct JpegInfo {
  bool jfif = false;
  bool baseline = false;
  int width = 0;
  int height = 0;
  int components = 0;
  bool endsWithEOI = false;
};

// Walks the marker segments up to the start of the scan.
JpegInfo inspectJPEG(std::string_view b) {
  // char may be signed, and 0xFF would then turn into a negative number; going through unsigned
  // char keeps values between 0 and 255.
  auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(b[i])); };
  JpegInfo info;
  if (b.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return info;
  info.endsWithEOI = byte(b.size() - 2) == 0xFF && byte(b.size() - 1) == 0xD9;
  std::size_t i = 2;
  while (i + 4 <= b.size() && byte(i) == 0xFF) {
    unsigned marker = byte(i + 1);
    // The length is stored high byte first and counts its own two bytes but not the marker's two,
    // hence the 2 added at the end of the loop: bytes 00 10 mean 16, and i moves on by 18.
    std::size_t length = byte(i + 2) << 8 | byte(i + 3);
    // The explicit length 5 is needed because the identifier ends in a zero byte, where a plain
    // literal would be cut.
    if (marker == 0xE0 && b.substr(i + 4, 5) == std::string_view("JFIF\0", 5)) info.jfif = true;
    // These are the frame headers. C4, C8 and CC lie in the same range but carry no picture size.
    if (marker == 0xC0 || (marker >= 0xC1 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)) {
      info.baseline = marker == 0xC0;
      // Height comes before width: 03 55 is 3 * 256 + 85 = 853.
      info.height = static_cast<int>(byte(i + 5) << 8 | byte(i + 6));
      info.width = static_cast<int>(byte(i + 7) << 8 | byte(i + 8));
      info.components = static_cast<int>(byte(i + 9));
    }
    // Compressed data follows the scan header, without segment lengths to step over.
    if (marker == 0xDA) break;
    i += 2 + length;
  }
  return info;
}

TEST(DemoPhotos, AreBaselineColourJPEGsOf1280By853) {
  for (const Photo& p : photos()) {
    SCOPED_TRACE(p.fileName);
    JpegInfo info = inspectJPEG(p.bytes);
    EXPECT_TRUE(info.jfif);
    EXPECT_TRUE(info.baseline);
    EXPECT_EQ(info.width, 1280);
    EXPECT_EQ(info.height, 853);
    EXPECT_EQ(info.components, 3);
    EXPECT_TRUE(info.endsWithEOI);
    // A real photograph's weight, not a placeholder.
    EXPECT_GT(p.bytes.size(), 150000u);
  }
}

TEST(DemoPhotos, AreTheFilesOfTheSourceTree) {
  for (const Photo& p : photos()) {
    SCOPED_TRACE(p.fileName);
    std::string file = readFile(std::string(VERDANEL_SOURCE_DIR) + "/src/demo/photos/" + p.fileName);
    ASSERT_FALSE(file.empty());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole photographs.
    EXPECT_TRUE(file == p.bytes);
  }
}

// Gives each test its own database, filled by resetDemo. The ids are kept as text, ready to be
// compared with query results or put into SQL.
class DemoSeedRows : public ::testing::Test {
 protected:
  void SetUp() override {
    VERDANEL_REQUIRE_DB();
    db_ = std::make_unique<TestDatabase>();
    // Only the reset uses this pool; it ends with SetUp, and the tests query through db_.
    pg::Pool pool(db_->dsn());
    auto res = resetDemo(
        Context::background(), pool,
        {"Demo-Besucher", "demo@example.com", "$2a$12$R9h/cIPz0gi.URNNX3kh2OPST9/PgBkqquzi.Ss7KIUgO2t0jWMUW"});
    ASSERT_TRUE(res.ok()) << res.error().message();
    gardenID_ = db_->scalar("SELECT id FROM gardens");
    userID_ = db_->scalar("SELECT id FROM users WHERE email = 'demo@example.com'");
  }
  TestDatabase& db() { return *db_; }

  std::unique_ptr<TestDatabase> db_;
  std::string gardenID_, userID_;
};

TEST_F(DemoSeedRows, ImagesHoldTheBuiltInPhotographs) {
  Rows rows = db().query(
      "SELECT file_name, media_type, source, size, octet_length(data), checksum, "
      "encode(sha256(data), 'hex'), garden_id, created_by, encode(data, 'hex') "
      "FROM images ORDER BY id");
  std::vector<Photo> expected = photos();
  // Has to hold before the loop, which uses one index for both lists.
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].fileName);
    const auto& row = rows[i];
    const std::string size = std::to_string(expected[i].bytes.size());
    EXPECT_EQ(row[0], expected[i].fileName);
    EXPECT_EQ(row[1], "image/jpeg");
    EXPECT_EQ(row[2], "demo");
    EXPECT_EQ(row[3], size);
    EXPECT_EQ(row[4], size);
    EXPECT_EQ(row[5], row[6]);  // the stored checksum is the digest of the stored bytes
    EXPECT_EQ(row[5].size(), 64u);
    EXPECT_EQ(row[7], gardenID_);
    EXPECT_EQ(row[8], userID_);
    // The size and checksum columns could agree with each other and still describe another
    // picture, so the bytes themselves are compared, as hex.
    EXPECT_TRUE(row[9] == hexEncode(expected[i].bytes));
  }
}

TEST_F(DemoSeedRows, LocationsFormTheTreeWithTheirAttributes) {
  // Attributes are compared as JSON values, so that a number stored as text
  // or a missing member shows.
  Rows rows = db().query(R"sql(
    SELECT l.name, coalesce(p.name, '-'), l.kind, l.area_sqm::text, l.sun_exposure, l.soil_condition,
           l.soil_reaction, coalesce(i.file_name, '-'),
           l.attributes = CASE l.name
             WHEN 'Gemüsegarten' THEN '{"bewässerung":"Tropfschlauch","mulch":"Rasenschnitt","bodenprobe":"2026-03-18"}'
             WHEN 'Hochbeet Süd' THEN '{"baujahr":2024,"material":"Lärche","füllung":"Kompost und Gartenerde"}'
             WHEN 'Beet Nord' THEN '{"reihen":4,"fruchtfolge":"Blattgemüse","netz_vorhanden":true}'
             WHEN 'Gewächshaus' THEN '{"temperatur_sensor":"GH-01","bewässerung":"Tropfer","fensterheber":true}'
             WHEN 'Kräuterecke' THEN '{"substrat":"sandig-kiesig","trockenmauer":true}'
             WHEN 'Obstwiese' THEN '{"mahd":"zweimal jährlich","nistkästen":2,"bewässerung":"Gießringe"}'
             WHEN 'Kompostplatz' THEN '{"kammern":3,"letztes_umsetzen":"2026-05-02","thermometer":true}'
             WHEN 'Miniteich' THEN '{"tiefe_cm":55,"regenwasser":true,"fischfrei":true}'
           END::jsonb,
           l.garden_id::text = $g$)sql" +
                         gardenID_ + R"sql($g$,
           l.created_by::text = $u$)sql" +
                         userID_ + R"sql($u$ AND l.updated_by = l.created_by
      FROM locations l
      LEFT JOIN locations p ON p.id = l.parent_id
      LEFT JOIN images i ON i.id = l.image_id
     ORDER BY l.id)sql");
  // A "-" stands for no parent or no image. The last three columns are the comparisons made in
  // SQL: the attributes, the garden, and the user as both creator and last editor. A location
  // whose name the CASE does not list would get NULL there instead of "t".
  EXPECT_EQ(rows,
            (Rows{
                {"Gemüsegarten", "-", "Bereich", "42", "sunny", "moist", "neutral", "-", "t", "t", "t"},
                {"Hochbeet Süd", "Gemüsegarten", "Hochbeet", "6.5", "sunny", "moist", "neutral", "-", "t", "t", "t"},
                {"Beet Nord", "Gemüsegarten", "Beet", "9.75", "partial_shade", "moist", "neutral", "-", "t", "t", "t"},
                {"Gewächshaus", "-", "Gewächshaus", "12", "sunny", "moist", "alkaline", "tomaten-im-gewaechshaus.jpg",
                 "t", "t", "t"},
                {"Kräuterecke", "-", "Beet", "5", "sunny", "dry", "alkaline", "-", "t", "t", "t"},
                {"Obstwiese", "-", "Wiese", "85", "partial_shade", "moist", "neutral",
                 "apfelbaum-auf-der-obstwiese.jpg", "t", "t", "t"},
                {"Kompostplatz", "-", "Arbeitsbereich", "7.2", "partial_shade", "moist", "neutral", "-", "t", "t", "t"},
                {"Miniteich", "-", "Wasserstelle", "3.4", "sunny", "boggy", "acidic", "-", "t", "t", "t"},
            }));
  // Non-ASCII text arrives as it was written.
  EXPECT_EQ(db().scalar("SELECT description FROM locations WHERE name = 'Gewächshaus'"),
            "Geschützt für Tomaten und wärmeliebende Kulturen. Automatische Fensterheber lüften ab 24 °C.");
  // The ->> operator returns plain text without JSON quotes; the key itself holds an umlaut too.
  EXPECT_EQ(db().scalar("SELECT attributes ->> 'füllung' FROM locations WHERE name = 'Hochbeet Süd'"),
            "Kompost und Gartenerde");
}

TEST_F(DemoSeedRows, ImageHistoryStartsWithTheGardenGreenhouseAndOrchard) {
  // entity_id points to a different table for each entity_type, so the name is looked up by type.
  // The filter leaves out species, whose images are recorded in the same table.
  Rows rows = db().query(R"sql(
    SELECT h.entity_type,
           CASE h.entity_type WHEN 'garden' THEN (SELECT name FROM gardens WHERE id = h.entity_id)
                              ELSE (SELECT name FROM locations WHERE id = h.entity_id) END,
           i.file_name, h.changed_by::text, h.garden_id::text
      FROM entity_image_history h JOIN images i ON i.id = h.image_id
     WHERE h.entity_type IN ('garden', 'location')
     ORDER BY h.id)sql");
  EXPECT_EQ(rows, (Rows{{"garden", "Sonnengarten", "sonnengarten-uebersicht.jpg", userID_, gardenID_},
                        {"location", "Gewächshaus", "tomaten-im-gewaechshaus.jpg", userID_, gardenID_},
                        {"location", "Obstwiese", "apfelbaum-auf-der-obstwiese.jpg", userID_, gardenID_}}));
}

}  // namespace
}  // namespace verdanel::demo
