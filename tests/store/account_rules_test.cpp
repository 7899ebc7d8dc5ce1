/*
 * Checks the email and name rules separately, each through a table of inputs with the complete
 * error map expected for it. Every row gets a fresh validator, while one further case runs both
 * rules on a shared validator to show that their errors stand side by side. The last case fixes
 * the texts of two store errors and shows that wrapping keeps an error's identity.
 */
#include "store/account_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.hpp"
#include "store/errors.hpp"

namespace verdanel::store {
namespace {

using Map = std::map<std::string, std::string>;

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
      {"alice@", {{"email", "must be a valid email address"}}},
  };
  for (const auto& c : cases) {
    validate::Validator v;
    validateEmail(v, c.email);
    EXPECT_EQ(v.errors, c.want) << '"' << c.email << '"';
  }
}

TEST(ValidateName, Rules) {
  std::string han;
  // Three bytes per character, 600 in all: the name is over the 500-byte limit although it has
  // only 200 characters.
  for (int i = 0; i < 200; ++i) han += "\xe6\xbc\xa2";
  struct Case {
    std::string what, name;
    Map want;
  };
  const std::vector<Case> cases = {
      {"valid", "Alice", {}},
      {"empty", "", {{"name", "must be provided"}}},
      {"500 bytes", std::string(500, 'n'), {}},
      {"501 bytes", std::string(501, 'n'), {{"name", "must not be more than 500 bytes long"}}},
      {"200 three-byte characters", han, {{"name", "must not be more than 500 bytes long"}}},
  };
  for (const auto& c : cases) {
    validate::Validator v;
    validateName(v, c.name);
    EXPECT_EQ(v.errors, c.want) << c.what;
  }
}

TEST(ValidateNameAndEmail, WriteUnderTheirOwnKeys) {
  validate::Validator v;
  validateName(v, "");
  validateEmail(v, "not an address");
  // The map sorts by key, so the order of the two calls does not matter. The outer parentheses
  // keep its commas from splitting the macro's arguments.
  EXPECT_EQ(v.errors, (Map{{"email", "must be a valid email address"}, {"name", "must be provided"}}));
}

TEST(StoreErrors, TextsAndIdentity) {
  Error dup = kErrDuplicateEmail;
  Error missing = kErrRecordNotFound;
  EXPECT_EQ(dup.message(), "models: duplicate email");
  EXPECT_EQ(missing.message(), "record not found");
  // The wrapped error must still match its cause and no other error, since callers tell failures
  // apart by identity.
  Error wrapped = Error::wrap("create user", dup);
  EXPECT_TRUE(wrapped.is(kErrDuplicateEmail));
  EXPECT_FALSE(wrapped.is(kErrRecordNotFound));
}

}  // namespace
}  // namespace verdanel::store
