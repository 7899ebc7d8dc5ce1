// A scratch database with the PostgreSQL store on it, and small helpers to
// make accounts and read tokens back with SQL of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/context.hpp"
#include "store/postgres_store.hpp"
#include "support/test_db.hpp"

namespace verdanel::store::storetest {

// Any 60 bytes do for the store; it never looks inside a hash.
inline const std::string kHash = "$2a$12$abcdefghijklmnopqrstuuABCDEFGHIJKLMNOPQRSTUVWXYZ012345";

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VERDANEL_REQUIRE_DB();
    db_ = std::make_unique<verdanel::testing::TestDatabase>();
    st_ = std::make_unique<PostgresStore>(db_->dsn());
  }

  // A new account through the store; a failure fails the test.
  CreateUserResult create(const std::string& email, bool activated, bool invite, const std::string& name = "Ann") {
    CreateUserInput in;
    in.name = name;
    in.email = email;
    in.passwordHash = kHash;
    in.activated = activated;
    in.role = "application:user";
    in.invite = invite;
    in.tokenTTL = std::chrono::hours(72);
    auto r = st_->createUser(ctx_, in);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? std::move(r).value() : CreateUserResult{};
  }

  // The user's tokens as "scope:hex digest" lines in a fixed order.
  std::string tokens(int64_t userID) {
    return db_->scalar(
        "SELECT coalesce(string_agg(scope || ':' || encode(hash, 'hex'), ',' ORDER BY scope, hash), '') "
        "FROM tokens WHERE user_id = " +
        std::to_string(userID));
  }

  // Adds a token row of the scope directly; returns its hex digest.
  std::string addToken(int64_t userID, const std::string& scope) {
    return db_->scalar(
        "INSERT INTO tokens (hash, user_id, expiry, scope) VALUES (sha256(gen_random_uuid()::text::bytea), " +
        std::to_string(userID) + ", now() + interval '1 day', '" + scope + "') RETURNING encode(hash, 'hex')");
  }

  std::string version(int64_t userID) {
    return db_->scalar("SELECT version FROM users WHERE id = " + std::to_string(userID));
  }

  // The hex SHA-256 digest of a token plaintext, computed by the database.
  std::string digest(const std::string& plaintext) {
    return db_->scalar("SELECT encode(sha256(convert_to('" + plaintext + "', 'UTF8')), 'hex')");
  }

  Context ctx_ = Context::background();
  std::unique_ptr<verdanel::testing::TestDatabase> db_;
  std::unique_ptr<PostgresStore> st_;
};

}  // namespace verdanel::store::storetest
