/*
 * Pins down the checks that commands make on names, addresses and passwords, and the wording of
 * the errors they produce. The validators return an Error that tests false when the input is fine;
 * failed fields are joined into one message in a fixed order. Trimming differs between them:
 * validateEmail strips blanks first, while validateIdentity and validatePassword take the text as
 * given. The last test covers userError, which puts the address into some store errors and passes
 * others through.
 */
#include "cli/commands/checks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands/prompts.hpp"
#include "store/admin_store.hpp"
#include "store/errors.hpp"

namespace verdanel::cli {
namespace {

// The keys are given out of order on purpose. Upper case sorts first because 'Z' is byte 90 and
// 'a' is 97. Entries are joined by "; ", and a single one carries no separator.
TEST(ValidationError, KeysInAscendingByteOrder) {
  Error err = validationError({{"name", "must be provided"},
                               {"email", "must be a valid email address"},
                               {"Zeta", "upper case sorts first"},
                               {"after_save", "must be one of detail, list or edit"}});
  EXPECT_EQ(err.message(),
            "Zeta upper case sorts first; after_save must be one of detail, list or edit; "
            "email must be a valid email address; name must be provided");
  EXPECT_EQ(validationError({{"password", "must be provided"}}).message(), "password must be provided");
}

// Both fields are checked even when the first fails, so one message can name two faults. The
// 501-byte name is one over the limit.
TEST(ValidateIdentity, Cases) {
  struct Case {
    std::string name;
    std::string email;
    std::string want;  // empty: valid
  };
  const std::vector<Case> cases = {
      {"Alice", "alice@example.com", ""},
      {"", "", "email must be provided; name must be provided"},
      {std::string(501, 'n'), "alice@example.com", "name must not be more than 500 bytes long"},
      {"Alice", " alice@example.com", "email must be a valid email address"},  // not trimmed here
      {"", "alice", "email must be a valid email address; name must be provided"},
  };
  for (const auto& c : cases) {
    Error err = validateIdentity(c.name, c.email);
    // The name is cut to ten characters to keep the long one from flooding a failure message.
    EXPECT_EQ(err.message(), c.want) << c.name.substr(0, 10) << " / " << c.email;
  }
}

TEST(ValidateEmail, TrimsBeforeChecking) {
  EXPECT_FALSE(validateEmail("  alice@example.com\t\n"));
  EXPECT_EQ(validateEmail("   ").message(), "email must be provided");
  EXPECT_EQ(validateEmail("alice@example..com").message(), "email must be a valid email address");
}

// Length is counted in bytes with blanks included: " 123456" has seven and is one short. An empty
// password gets its own message instead of the one about length.
TEST(ValidatePassword, TakesThePasswordAsItIs) {
  EXPECT_FALSE(validatePassword("1234567 "));  // the blank makes 8 bytes
  EXPECT_EQ(validatePassword(" 123456").message(), "password must be at least 8 bytes long");
  EXPECT_EQ(validatePassword("").message(), "password must be provided");
}

TEST(HashPassword, WebApplicationsHash) {
  auto good = hashPassword("12345678");
  ASSERT_TRUE(good) << good.error().message();
  // A bcrypt hash is 60 characters long; its prefix names the variant 2a and the cost 12, which
  // means 2^12 = 4096 rounds.
  EXPECT_EQ(good->size(), 60u);
  EXPECT_EQ(good->substr(0, 7), "$2a$12$");
}

// Errors are recognised through added context too: a wrapped "not found" gives the same message as
// the bare one. Those without a wording of their own, such as the timeout, keep their text.
TEST(UserError, MapsTheStoresUserErrors) {
  const Error timeout = Error::make("get user: context deadline exceeded");
  struct Case {
    Error err;
    std::string want;
  };
  const std::vector<Case> cases = {
      {Error(store::kErrUserNotFound), "no user found with email a@b.c"},
      {Error::wrap("set activated", store::kErrUserNotFound), "no user found with email a@b.c"},
      {Error(store::kErrUserAlreadyActive), "user a@b.c is already active"},
      {Error::wrap("issue invitation", store::kErrUserAlreadyActive), "user a@b.c is already active"},
      {timeout, "get user: context deadline exceeded"},
      {Error(store::kErrDuplicateEmail), "models: duplicate email"},
      {Error(store::kErrRecordNotFound), "record not found"},
  };
  for (const auto& c : cases) { EXPECT_EQ(userError("a@b.c", c.err).message(), c.want) << c.err.message(); }
  // The passed-through error keeps its identity as well as its text, so a caller can still test
  // for a duplicate address.
  EXPECT_TRUE(userError("a@b.c", Error(store::kErrDuplicateEmail)).is(store::kErrDuplicateEmail));
}

}  // namespace
}  // namespace verdanel::cli
