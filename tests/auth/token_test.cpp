/*
 * Checks tokens and the random helpers behind the auth code. An issued token is compared with the
 * arguments it was made from, with clock readings taken around the call and with a digest from the
 * external sha256sum program. Validation runs on tokens filled in by hand, so it is tested apart
 * from issuing. The random helpers are tested for length, alphabet and not repeating themselves.
 */
#include "auth/token.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "auth/random.hpp"
#include "core/text.hpp"
#include "support/child.hpp"

namespace verdanel::auth {
namespace {

using namespace std::chrono_literals;

// An empty string passes too, so callers check the size as well.
bool allBase32(const std::string& s) {
  return s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567") == std::string::npos;
}

// SHA-256 by coreutils, so the digest is not checked against itself.
std::string sha256sumHex(const std::string& ascii) {
  testing::ChildOptions opts;
  opts.stdinData = ascii;
  // sha256sum prints 64 hex digits and then a file name column, which is cut off here.
  return testing::runProgram({"sha256sum"}, std::move(opts)).out.substr(0, 64);
}

TEST(IssueToken, PlaintextHashAndFields) {
  Timestamp before = Timestamp::now();
  Token t = Token::issue(42, 72h, kScopeActivation);
  Timestamp after = Timestamp::now();

  EXPECT_EQ(t.plaintext.size(), 26u);
  EXPECT_TRUE(allBase32(t.plaintext)) << t.plaintext;
  EXPECT_EQ(t.hash.size(), 32u);
  EXPECT_EQ(hexEncode(t.hash), sha256sumHex(t.plaintext));
  EXPECT_EQ(t.userID, 42);
  EXPECT_EQ(t.scope, "activation");

  // The expiry instant can't be known exactly, so it is bracketed: it must lie between the clock
  // readings before and after the call, each moved on by 72 hours.
  const int64_t ttl = std::chrono::nanoseconds(72h).count();
  EXPECT_GE(t.expiry.unixNanos(), before.unixNanos() + ttl);
  EXPECT_LE(t.expiry.unixNanos(), after.unixNanos() + ttl);

  Token u = Token::issue(42, 72h, kScopeActivation);
  EXPECT_NE(u.plaintext, t.plaintext);
}

TEST(ValidateTokenPlaintext, Rules) {
  struct Case {
    std::string plaintext;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", "must be provided"},
      {std::string(25, 'A'), "must be 26 bytes long"},
      {std::string(27, 'A'), "must be 26 bytes long"},
      {std::string(26, 'a'), ""},  // only the length is tested
  };
  for (const auto& c : cases) {
    validate::Validator v;
    Token t;
    t.plaintext = c.plaintext;
    t.validate(v);
    std::map<std::string, std::string> want;
    if (!c.want.empty()) want["token"] = c.want;
    EXPECT_EQ(v.errors, want) << '"' << c.plaintext << '"';
  }
}

TEST(Random, Base32UsesTheWholeAlphabet) {
  auto text = randomBase32(32 * 200);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), 32u * 200);
  EXPECT_TRUE(allBase32(*text));
  // 6400 draws miss one of 32 characters with a chance of about 32 * e^-200.
  std::set<char> seen(text->begin(), text->end());
  EXPECT_EQ(seen.size(), 32u);
}

TEST(Random, BytesOfAnyLength) {
  // Zero must give an empty result, not an error.
  for (std::size_t n : {std::size_t{0}, std::size_t{16}, std::size_t{1} << 20}) {
    auto bytes = randomBytes(n);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), n);
  }
  auto a = randomBytes(16);
  auto b = randomBytes(16);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace verdanel::auth
