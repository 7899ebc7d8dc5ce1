/*
 * Runs email addresses and whole user records through the validators and compares the complete
 * error map, so a stray key fails a case as surely as a wrong text. Each user case starts from a
 * valid record, applies one small change and validates the result in a fresh validator. The
 * remaining cases cover a password set from plaintext, a user without any hash, which ends the
 * process, and the texts and identity of the store's errors.
 */
#include "storage/user.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.hpp"
#include "storage/errors.hpp"

namespace verdanel::storage {
namespace {

using Map = std::map<std::string, std::string>;

// A record that passes every rule; each case changes one thing.
User validUser() {
  User u;
  u.Name = "Alice";
  u.Email = "alice@example.com";
  // Built from a hash alone, so no plaintext is at hand and the password rules add nothing to the
  // expected errors.
  u.Password = auth::NewPassword("$2a$12$placeholderplaceholderplaceholderplaceholderplaceholde");
  return u;
}

TEST(ValidateEmail, Rules) {
  struct Case {
    std::string email;
    Map want;
  };
  const std::vector<Case> cases = {
      {"alice@example.com", {}},
      {"", {{"email", "must be provided"}}},
      {"alice", {{"email", "must be a valid email address"}}},
      {" alice@example.com", {{"email", "must be a valid email address"}}},
      {"alice@example.com ", {{"email", "must be a valid email address"}}},
  };
  for (const auto& c : cases) {
    validate::Validator v;
    ValidateEmail(v, c.email);
    // The quotes make a leading or trailing space visible in the failure message.
    EXPECT_EQ(v.Errors, c.want) << '"' << c.email << '"';
  }
}

TEST(ValidateUser, Rules) {
  struct Case {
    std::string what;
    // The lambdas below capture nothing, so they convert to a plain function pointer.
    void (*change)(User&);
    Map want;
  };
  const std::vector<Case> cases = {
      {"valid", [](User&) {}, {}},
      {"empty name", [](User& u) { u.Name.clear(); }, {{"name", "must be provided"}}},
      {"500-byte name", [](User& u) { u.Name = std::string(500, 'n'); }, {}},
      {"501-byte name", [](User& u) { u.Name = std::string(501, 'n'); },
       {{"name", "must not be more than 500 bytes long"}}},
      {"200 three-byte characters",
       [](User& u) {
         u.Name.clear();
         // Three bytes each: 200 characters make 600 bytes, over the limit of 500, which shows
         // that bytes are counted and not characters.
         for (int i = 0; i < 200; ++i) u.Name += "\xe6\xbc\xa2";
       },
       {{"name", "must not be more than 500 bytes long"}}},
      {"empty email", [](User& u) { u.Email.clear(); }, {{"email", "must be provided"}}},
      {"bad email", [](User& u) { u.Email = "alice@"; }, {{"email", "must be a valid email address"}}},
      {"empty name, bad email, hash only",
       [](User& u) {
         u.Name.clear();
         u.Email = "not an address";
       },
       {{"email", "must be a valid email address"}, {"name", "must be provided"}}},
  };
  for (const auto& c : cases) {
    User u = validUser();
    c.change(u);
    validate::Validator v;
    ValidateUser(v, u);
    EXPECT_EQ(v.Errors, c.want) << c.what;
  }
}

TEST(ValidateUser, AppliesThePlaintextRules) {
  User u = validUser();
  // Set does not validate; it hashes whatever it is given.
  ASSERT_FALSE(u.Password.Set("short"));
  validate::Validator v;
  ValidateUser(v, u);
  // "short" has 5 bytes. The parentheses around the map keep the preprocessor from splitting the
  // macro's arguments at the comma inside the braces.
  EXPECT_EQ(v.Errors, (Map{{"password", "must be at least 8 bytes long"}}));
}

// EXPECT_DEATH runs the statement in a child process and matches its error output, so this process
// survives. GoogleTest runs suites whose names end in DeathTest before the others.
TEST(ValidateUserDeathTest, MissingHashIsAProgrammingError) {
  User u = validUser();
  u.Password = auth::Password();
  validate::Validator v;
  EXPECT_DEATH(ValidateUser(v, u), "missing password hash for user");
}

TEST(StoreErrors, TextsAndIdentity) {
  Error dup = ErrDuplicateEmail;
  Error missing = ErrRecordNotFound;
  EXPECT_EQ(dup.message(), "models: duplicate email");
  EXPECT_EQ(missing.message(), "record not found");
  Error wrapped = Error::wrap("create user", dup);
  EXPECT_TRUE(wrapped.is(ErrDuplicateEmail));
  EXPECT_FALSE(wrapped.is(ErrRecordNotFound));
}

}  // namespace
}  // namespace verdanel::storage
