// A fixture that runs one complete demo reset per test suite into a scratch
// database; the suite's tests then query its rows.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "demo/reset_demo.hpp"
#include "pg/pool.hpp"
#include "support/test_db.hpp"

namespace verdanel::demo {

// The reset stores the hash as given; no one logs in here.
inline constexpr const char* kResetOnceHash = "$2a$12$abcdefghijklmnopqrstuuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0";

// Suite may define `static void prepare(testing::TestDatabase&)`, run before
// the reset (to set the database's time zone, say).
template <class Suite>
class ResetOnce : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::haveTestServer()) return;
    db_ = std::make_unique<testing::TestDatabase>();
    Suite::prepare(*db_);
    resetStart_ = db_->scalar("SELECT clock_timestamp()");
    pg::Pool pool(db_->dsn());
    auto r = resetDemo(Context::background(), pool, {"Demo-Besucher", "demo@example.org", kResetOnceHash});
    if (r.ok()) {
      result_ = *r;
    } else {
      resetError_ = r.error().message();
    }
    resetEnd_ = db_->scalar("SELECT clock_timestamp()");
  }
  static void TearDownTestSuite() { db_.reset(); }

  void SetUp() override {
    VERDANEL_REQUIRE_DB();
    ASSERT_EQ(resetError_, "");
  }

  static void prepare(testing::TestDatabase&) {}

  // A transaction on the suite's database for a seeder run that is meant
  // to fail; it is rolled back when it goes. Null (with a test failure)
  // when it cannot begin.
  std::unique_ptr<pg::Tx> begin() {
    if (!pool_) pool_ = std::make_unique<pg::Pool>(db_->dsn());
    auto tx = pool_->begin(ctx_);
    if (!tx.ok()) {
      ADD_FAILURE() << "begin: " << tx.error().message();
      return nullptr;
    }
    return std::move(*tx);
  }

  const Context ctx_ = Context::background().withTimeout(std::chrono::seconds(10));
  std::unique_ptr<pg::Pool> pool_;

  static inline std::unique_ptr<testing::TestDatabase> db_;
  static inline std::string resetError_, resetStart_, resetEnd_;
  static inline demo::DemoResetResult result_;
};

}  // namespace verdanel::demo
