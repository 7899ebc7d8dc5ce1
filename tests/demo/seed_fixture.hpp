// A scratch database holding what the demo reset has written before a given
// seeder runs: the demo account and the example member, the garden, the
// species categories as the reset recreates them, and the images and
// locations of the first two seeders. Seeder tests start from here.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/context.hpp"
#include "demo/seeders.hpp"
#include "pg/pool.hpp"
#include "support/test_db.hpp"

namespace verdanel::demo::seedtest {

class SeedFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    VERDANEL_REQUIRE_DB();
    db_ = std::make_unique<verdanel::testing::TestDatabase>();
    pool_ = std::make_unique<pg::Pool>(db_->dsn());
    auto tx = begin();
    ASSERT_TRUE(tx);
    auto user = tx->queryInt64(ctx_,
                               "INSERT INTO users (name, email, password_hash, activated, color) "
                               "VALUES ('Demo-Besucher', 'demo@example.org', 'hash', true, '#1b9e77') RETURNING id");
    ASSERT_TRUE(user.ok()) << user.error().message();
    userID_ = *user;
    auto member = tx->queryInt64(ctx_,
                                 "INSERT INTO users (name, email, password_hash, activated, color) "
                                 "VALUES ('Mara Beispiel', 'mara@example.org', 'hash', true, '#7570b3') RETURNING id");
    ASSERT_TRUE(member.ok()) << member.error().message();
    memberID_ = *member;
    auto garden =
        tx->queryInt64(ctx_, "INSERT INTO gardens (name, description) VALUES ('Sonnengarten', '') RETURNING id");
    ASSERT_TRUE(garden.ok()) << garden.error().message();
    gardenID_ = *garden;
    Error err = tx->exec(ctx_,
                         "INSERT INTO species_categories (name, sort_order, lifecycle) VALUES "
                         "('Gehölz', 10, 'perennial'), ('Gemüse', 20, 'annual'), ('Kraut', 30, 'annual'), "
                         "('Obst', 40, 'perennial'), ('Staude', 50, 'perennial'), ('Blume', 60, 'annual')");
    ASSERT_FALSE(err) << err.message();
    auto images = seedDemoImages(ctx_, *tx, gardenID_, userID_);
    ASSERT_TRUE(images.ok()) << images.error().message();
    imageIDs_ = *images;
    auto locations = seedDemoLocations(ctx_, *tx, gardenID_, userID_, imageIDs_);
    ASSERT_TRUE(locations.ok()) << locations.error().message();
    locationIDs_ = *locations;
    err = tx->commit(ctx_);
    ASSERT_FALSE(err) << err.message();
  }

  // A new transaction on the scratch database; null (with a test failure)
  // when it cannot begin.
  std::unique_ptr<pg::Tx> begin() {
    auto tx = pool_->begin(ctx_);
    if (!tx.ok()) {
      ADD_FAILURE() << "begin: " << tx.error().message();
      return nullptr;
    }
    return std::move(*tx);
  }

  // Runs the seeder on a transaction of its own and commits it; its result
  // goes to out. A failing step fails the test.
  template <typename T, typename Seeder>
  void seedCommitted(T& out, Seeder&& seeder) {
    auto tx = begin();
    ASSERT_TRUE(tx);
    auto result = seeder(*tx);
    ASSERT_TRUE(result.ok()) << result.error().message();
    out = *result;
    Error err = tx->commit(ctx_);
    ASSERT_FALSE(err) << err.message();
  }

  // The id as the database shows it in query results.
  static std::string str(int64_t id) { return std::to_string(id); }

  Context ctx_ = Context::background().withTimeout(std::chrono::seconds(60));
  std::unique_ptr<verdanel::testing::TestDatabase> db_;
  std::unique_ptr<pg::Pool> pool_;
  int64_t gardenID_ = 0;
  int64_t userID_ = 0;
  int64_t memberID_ = 0;
  SeedMap imageIDs_;
  SeedMap locationIDs_;
};

}  // namespace verdanel::demo::seedtest
