#include "auth/password.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "auth/bcrypt.hpp"
#include "core/text.hpp"
#include "support/child.hpp"

namespace verdanel::auth {
namespace {

using Map = std::map<std::string, std::string>;

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ValidatePasswordPlaintext, Rules) {
  struct Case {
    std::string what;
    std::string plaintext;
    std::string want;  // empty: valid
  };
  const std::string ue = "\xc3\xbc";  // two bytes
  const std::vector<Case> cases = {
      {"empty", "", "must be provided"},
      {"7 bytes", "1234567", "must be at least 8 bytes long"},
      {"8 bytes", "12345678", ""},
      {"72 bytes", std::string(72, 'p'), ""},
      {"73 bytes", std::string(73, 'p'), "must not be more than 72 bytes long"},
      {"8 two-byte characters", repeat(ue, 8), ""},
      {"37 two-byte characters", repeat(ue, 37), "must not be more than 72 bytes long"},
      {"trailing blank counts", "1234567 ", ""},
      {"NUL byte", std::string("pass\0word", 9), "must not contain a NUL byte"},
      {"short with NUL byte", std::string("pa\0ss", 5), "must be at least 8 bytes long"},
  };
  for (const auto& c : cases) {
    validate::Validator v;
    validatePasswordPlaintext(v, c.plaintext);
    Map want;
    if (!c.want.empty()) want["password"] = c.want;
    EXPECT_EQ(v.errors, want) << c.what;
  }
}

TEST(Password, SetStoresA2aCost12Hash) {
  Password a;
  ASSERT_FALSE(a.setPlaintext("correct horse battery"));
  const std::string& hash = a.hash();
  EXPECT_EQ(hash.size(), 60u);
  EXPECT_EQ(hash.substr(0, 7), "$2a$12$");

  Password b;
  ASSERT_FALSE(b.setPlaintext("correct horse battery"));
  EXPECT_NE(b.hash(), hash);  // a fresh salt each time
  EXPECT_NE(b.hash().substr(7, 22), hash.substr(7, 22));

  // Set keeps the plaintext, so validation applies the plaintext rules.
  validate::Validator v;
  a.validate(v);
  EXPECT_TRUE(v.valid());
}

TEST(Password, FailedSetLeavesThePasswordAsItWas) {
  Password p = Password::fromHash("existing-hash");
  Error err = p.setPlaintext(std::string(73, 'x'));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "bcrypt: password length exceeds 72 bytes");
  EXPECT_EQ(p.hash(), "existing-hash");

  err = p.setPlaintext(std::string("12345678\0tail", 13));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "bcrypt: password contains a NUL byte");
  EXPECT_EQ(p.hash(), "existing-hash");

  // Still no plaintext: validation of a hash-only password adds nothing.
  validate::Validator v;
  p.validate(v);
  EXPECT_TRUE(v.valid());
}

TEST(PasswordDeathTest, ValidateWithoutHashAborts) {
  Password p;
  validate::Validator v;
  EXPECT_DEATH(p.validate(v), "missing password hash for user");
}

// Hashes computed by an independent bcrypt (Perl's Crypt::Eksblowfish) with
// the salt bytes 00 01 .. 0f at cost 5. The high-bit password is one for
// which a bcrypt that sign-extends bytes, or libxcrypt's own "2a" variant,
// gives a different hash.
TEST(Bcrypt, KnownVectors) {
  std::string salt;
  for (int i = 0; i < 16; ++i) salt += static_cast<char>(i);
  struct Case {
    std::string password;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"\xff\xa3"
       "34"
       "\xff\xff\xff\xa3"
       "345",
       "$2a$05$..CA.uOD/eaGAOmJB.yMBuwg52xj7gFOudW5xXoUwFzu/cHlvZGPm"},
      {"correct horse battery staple", "$2a$05$..CA.uOD/eaGAOmJB.yMBu2NOdFRYV4ZXZ5Sq1lPuk2tVBVZv.ULO"},
  };
  for (const auto& c : cases) {
    auto got = bcryptHashWithSalt(c.password, salt, 5);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got.value(), c.want) << hexEncode(c.password);
  }
}

// bcrypt(password, hash) by Perl's Crypt::Eksblowfish; the password travels
// hex-encoded so that no byte needs quoting.
std::string perlBcrypt(const std::string& password, const std::string& settings) {
  auto r = testing::runProgram({"perl", "-MCrypt::Eksblowfish::Bcrypt=bcrypt", "-e",
                                "print bcrypt(pack(\"H*\", $ARGV[0]), $ARGV[1])", hexEncode(password), settings});
  if (r.status != 0) return "perl failed: " + r.out + r.err;
  return r.out;
}

TEST(Bcrypt, IndependentImplementationAcceptsOurCost12Hashes) {
  const std::vector<std::string> passwords = {
      "\xff\xa3"
      "34"
      "\xff\xff\xff\xa3"
      "345",
      "correct horse battery staple",
      std::string(72, 'z'),
  };
  for (const auto& pw : passwords) {
    Password p;
    ASSERT_FALSE(p.setPlaintext(pw));
    EXPECT_EQ(perlBcrypt(pw, p.hash()), p.hash()) << hexEncode(pw);
    // And the check can fail: a password differing in its last byte does
    // not verify.
    std::string other = pw;
    other.back() ^= 1;
    EXPECT_NE(perlBcrypt(other, p.hash()), p.hash()) << hexEncode(other);
  }
}

}  // namespace
}  // namespace verdanel::auth
