/*
 * Tests two things: how a validator collects messages under keys, and which strings the email
 * pattern accepts. The validator tests feed one object a sequence of calls and then inspect its
 * public error map. The pattern tests run tables of input and expected verdict through the same
 * matching call, first with short edge cases, then with inputs of about 5 MiB under a time limit.
 */
#include "validate/validator.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace verdanel::validate {
namespace {

using Map = std::map<std::string, std::string>;

TEST(Validator, FreshIsValid) {
  Validator v;
  EXPECT_TRUE(v.valid());
  EXPECT_TRUE(v.errors.empty());
}

TEST(Validator, FirstMessagePerKeyWins) {
  Validator v;
  v.check(true, "name", "never recorded");
  EXPECT_TRUE(v.valid());
  v.addError("name", "must be provided");
  // The key already holds "must be provided", so this failed check must leave that text in place.
  v.check(false, "name", "must not be more than 500 bytes long");
  v.addError("email", "must be a valid email address");
  EXPECT_FALSE(v.valid());
  // Comparing the whole map also proves that the passing check left no entry behind.
  EXPECT_EQ(v.errors, (Map{{"email", "must be a valid email address"}, {"name", "must be provided"}}));
}

struct MatchCase {
  std::string text;
  bool match;
};

TEST(EmailRX, Addresses) {
  // Fatal on purpose: verdicts from a pattern that is not ok would mean nothing.
  ASSERT_TRUE(emailRX().ok());
  // Labels of 63 characters pass and 64 fail. The split literal stops the hex escape from
  // swallowing the "c" of "cher", and the explicit length 18 (5 + 1 + 12) keeps the embedded NUL.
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
      {"alice@b\xc3\xbc"
       "cher.de",
       false},
      {"a\"b@example.com", false},
      {std::string("alice\0@example.com", 18), false},
  };
  for (const auto& c : cases) { EXPECT_EQ(matches(c.text, emailRX()), c.match) << '"' << c.text << '"'; }
}

// Addresses of several megabytes reach the pattern unchecked; they must be
// answered in linear time and without exhausting the matcher.
TEST(EmailRX, MultiMegabyteInputs) {
  constexpr std::size_t kSize = 5 * 1024 * 1024;
  // Each round adds 64 bytes and ends in a dot, so "com" completes the address while "-" or
  // nothing leaves the last label invalid.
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
    // Prints only a 16-byte prefix and the size, since a failure would otherwise dump megabytes.
    EXPECT_EQ(matches(c.text, emailRX()), c.match) << c.text.substr(0, 16) << "... of " << c.text.size();
    auto took = std::chrono::steady_clock::now() - start;
    // Generous enough for a sanitizer build on a slow machine; a backtracking
    // matcher would not finish at all.
    EXPECT_LT(took, std::chrono::seconds(10)) << c.text.substr(0, 16);
  }
}

}  // namespace
}  // namespace verdanel::validate
