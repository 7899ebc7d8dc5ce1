// The three demo photographs, stored in the garden's image table.
#include <array>
#include <string>
#include <string_view>

#include "auth/sha256.hpp"
#include "core/text.hpp"
#include "demo/seeders.hpp"

namespace verdanel::demo {

namespace {

// Queues one insert per demo photograph and collects the new ids under short keys such as
// "tomato", by which the journal and location seeders look the images up. addDemoImages only fills
// a batch, while seedDemoImages has it run and hands back the map. The digests are computed once
// and shared by later calls.
struct ImageSeed {
  const char* key;
  const char* fileName;
  const char* source;
  std::string_view data;
};

const char* const kInsertImage =
    "INSERT INTO images (garden_id, file_name, media_type, data, size, checksum, source, created_by) "
    "VALUES ($1, $2, 'image/jpeg', $3, $4, $5, $6, $7) RETURNING id";

// The web application checks stored images against these digests, one per
// photograph in the order of addDemoImages.
const std::array<std::string, 3>& photoDigests() {
  // A function-local static is initialised on first use, once even with concurrent callers, so
  // later calls skip the hashing.
  static const std::array<std::string, 3> digests{hexEncode(auth::sha256(demoGardenImage())),
                                                  hexEncode(auth::sha256(demoTomatoImage())),
                                                  hexEncode(auth::sha256(demoAppleImage()))};
  return digests;
}

}  // namespace

// Calling this early moves the hashing out of the first seeding call.
void prepareDemoImages() { (void)photoDigests(); }

void addDemoImages(pg::Batch& b, int64_t gardenID, int64_t userID, SeedMap& imageIDs) {
  const std::array<ImageSeed, 3> images{{
      // key       file name                            source  bytes
      {"garden", "sonnengarten-uebersicht.jpg", "demo", demoGardenImage()},
      {"tomato", "tomaten-im-gewaechshaus.jpg", "demo", demoTomatoImage()},
      {"apple", "apfelbaum-auf-der-obstwiese.jpg", "demo", demoAppleImage()},
  }};
  const auto& digests = photoDigests();
  // Rows and digests pair up by index: i = 1 joins the tomato row to digests[1], so both arrays
  // have to change order together.
  for (std::size_t i = 0; i < images.size(); ++i) {
    const ImageSeed& image = images[i];
    // The map entry is created here, but its id arrives only when the batch runs, so the map has
    // to outlive the batch.
    b.addInt64("create demo image " + quote(image.fileName), kInsertImage,
               pg::Params{gardenID, std::string(image.fileName), pg::Bytes{std::string(image.data)},
                          static_cast<int64_t>(image.data.size()), digests[i], std::string(image.source), userID},
               &imageIDs[image.key]);
  }
}

Result<SeedMap> seedDemoImages(const Context& ctx, pg::Querier& tx, int64_t gardenID, int64_t userID) {
  SeedMap ids;
  if (Error err = runBatches(ctx, tx, {[&](pg::Batch& b) { addDemoImages(b, gardenID, userID, ids); }})) return err;
  return ids;
}

}  // namespace verdanel::demo
