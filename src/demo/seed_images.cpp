// The three demo photographs, stored in the garden's image table.
#include <array>
#include <string>
#include <string_view>

#include "auth/sha256.hpp"
#include "core/text.hpp"
#include "demo/seeders.hpp"

namespace verdanel::demo {

namespace {

struct ImageSeed {
  const char* key;
  const char* fileName;
  const char* source;
  std::string_view data;
};

const char* const kInsertImage =
    "INSERT INTO images (garden_id, file_name, media_type, data, size, checksum, source, created_by) "
    "VALUES ($1, $2, 'image/jpeg', $3, $4, $5, $6, $7) RETURNING id";

// The web application checks stored images against this digest.
std::string sha256Hex(std::string_view data) { return hexEncode(auth::sha256(data)); }

}  // namespace

void addDemoImages(pg::Batch& b, int64_t gardenID, int64_t userID, SeedMap& imageIDs) {
  const std::array<ImageSeed, 3> images{{
      // key       file name                            source  bytes
      {"garden", "sonnengarten-uebersicht.jpg", "demo", demoGardenImage()},
      {"tomato", "tomaten-im-gewaechshaus.jpg", "demo", demoTomatoImage()},
      {"apple", "apfelbaum-auf-der-obstwiese.jpg", "demo", demoAppleImage()},
  }};
  for (const ImageSeed& image : images) {
    b.addInt64(
        "create demo image " + quote(image.fileName), kInsertImage,
        pg::Params{gardenID, std::string(image.fileName), pg::Bytes{std::string(image.data)},
                   static_cast<int64_t>(image.data.size()), sha256Hex(image.data), std::string(image.source), userID},
        &imageIDs[image.key]);
  }
}

Result<SeedMap> seedDemoImages(const Context& ctx, pg::Querier& tx, int64_t gardenID, int64_t userID) {
  SeedMap ids;
  if (Error err = runBatches(ctx, tx, {[&](pg::Batch& b) { addDemoImages(b, gardenID, userID, ids); }})) return err;
  return ids;
}

}  // namespace verdanel::demo
