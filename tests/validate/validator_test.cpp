#include "validate/validator.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace verdanel::validate {
namespace {

using Map = std::map<std::string, std::string>;

TEST(Validator, FreshIsValid) {
  Validator v = New();
  EXPECT_TRUE(v.Valid());
  EXPECT_TRUE(v.Errors.empty());
  EXPECT_TRUE(v.NonFieldErrors.empty());
  EXPECT_FALSE(v.FieldErrors.has_value());
}

TEST(Validator, FirstMessagePerKeyWins) {
  Validator v = New();
  v.Check(true, "name", "never recorded");
  EXPECT_TRUE(v.Valid());
  v.AddError("name", "must be provided");
  v.Check(false, "name", "must not be more than 500 bytes long");
  v.AddError("email", "must be a valid email address");
  EXPECT_FALSE(v.Valid());
  EXPECT_EQ(v.Errors, (Map{{"email", "must be a valid email address"}, {"name", "must be provided"}}));
}

TEST(Validator, NonFieldErrorsKeepOrderAndDuplicates) {
  Validator v = New();
  v.AddNonFieldError("b");
  v.AddNonFieldError("a");
  v.AddNonFieldError("b");
  EXPECT_EQ(v.NonFieldErrors, (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_TRUE(v.Errors.empty());
  EXPECT_FALSE(v.Valid());
}

TEST(Validator, FieldErrorsAreCreatedOnFirstUse) {
  Validator v = New();
  v.CheckField(true, "color", "ignored");
  EXPECT_FALSE(v.FieldErrors.has_value());
  v.CheckField(false, "color", "first");
  v.AddFieldError("color", "second");
  ASSERT_TRUE(v.FieldErrors.has_value());
  EXPECT_EQ(*v.FieldErrors, (Map{{"color", "first"}}));
  EXPECT_TRUE(v.Errors.empty());
  EXPECT_FALSE(v.Valid());

  // An empty map counts as absent.
  Validator w = New();
  w.FieldErrors.emplace();
  EXPECT_TRUE(w.Valid());
}

TEST(PermittedValue, ExactAndCaseSensitive) {
  std::string list = "list";
  EXPECT_TRUE(PermittedValue(list, "detail", "list", "edit"));
  EXPECT_FALSE(PermittedValue(std::string("List"), "detail", "list", "edit"));
  EXPECT_FALSE(PermittedValue(std::string("list "), "detail", "list", "edit"));
  EXPECT_TRUE(PermittedValue(3, 1, 2, 3));
  EXPECT_FALSE(PermittedValue(std::string("x")));
}

struct MatchCase {
  std::string text;
  bool match;
};

TEST(EmailRX, Addresses) {
  ASSERT_TRUE(EmailRX().ok());
  const std::vector<MatchCase> cases = {
      {"alice@example.com", true},
      {"alice@localhost", true},  // a single label
      {"a.b+tag@sub.example.co", true},
      {".lead..dots.@example.com", true},
      {"!#$%&'*+/=?^_`{|}~-@example.com", true},
      {"x@a-b.c", true},
      {"x@" + std::string(63, 'a') + ".com", true},
      {"x@" + std::string(64, 'a') + ".com", false},
      {"", false},
      {"alice", false},
      {"@example.com", false},
      {"alice@", false},
      {"alice@@example.com", false},
      {"alice@example.com.", false},
      {"alice@example..com", false},
      {"alice@-example.com", false},
      {"alice@example-.com", false},
      {" alice@example.com", false},
      {"alice@example.com ", false},
      {"alice@example.com\n", false},
      {"alice@example.com\nbob@example.com", false},
      {"j\xc3\xbcrgen@example.com", false},
      {"alice@b\xc3\xbc" "cher.de", false},
      {"a\"b@example.com", false},
      {std::string("alice\0@example.com", 18), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Matches(c.text, EmailRX()), c.match) << '"' << c.text << '"';
  }
}

TEST(ColorRX, Colours) {
  ASSERT_TRUE(ColorRX().ok());
  const std::vector<MatchCase> cases = {
      {"#a1B2c3", true}, {"#000000", true},  {"#FFFFFF", true},  {"#abc", false},
      {"a1b2c3", false}, {"#a1b2c3\n", false}, {"#a1b2c3d", false}, {"#a1b2cg", false},
      {"", false},       {" #a1b2c3", false}, {"\n#a1b2c3", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Matches(c.text, ColorRX()), c.match) << '"' << c.text << '"';
  }
}

// Addresses of several megabytes reach the pattern unchecked; they must be
// answered in linear time and without exhausting the matcher.
TEST(EmailRX, MultiMegabyteInputs) {
  constexpr std::size_t kSize = 5 * 1024 * 1024;
  std::string manyLabels = "user@";
  while (manyLabels.size() < kSize) manyLabels += std::string(63, 'a') + ".";
  const std::vector<MatchCase> cases = {
      {std::string(kSize, 'a'), false},
      {std::string(kSize, 'a') + "@example.com", true},
      {std::string(kSize, 'a') + "@example.com\n", false},
      {"user@" + std::string(kSize, 'a'), false},
      {manyLabels + "com", true},
      {manyLabels + "-", false},
      {manyLabels, false},
      {std::string(kSize, '\xff'), false},
      {std::string(kSize / 2, '@') + std::string(kSize / 2, 'a'), false},
  };
  for (const auto& c : cases) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Matches(c.text, EmailRX()), c.match) << c.text.substr(0, 16) << "... of " << c.text.size();
    auto took = std::chrono::steady_clock::now() - start;
    // Generous enough for a sanitizer build on a slow machine; a backtracking
    // matcher would not finish at all.
    EXPECT_LT(took, std::chrono::seconds(10)) << c.text.substr(0, 16);
  }
}

}  // namespace
}  // namespace verdanel::validate
