/*
 * Checks parseAddress and formatAddress against two tables. An accepted input is parsed, its name
 * and address are compared, and the parsed result is formatted again. A refused input must yield
 * one exact error text.
 */
#include "mailer/address.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace verdanel::mailer {
namespace {

struct GoodCase {
  std::string in;
  std::string name;
  std::string address;
  std::string formatted;
};

// Quotes are kept only where the text needs them: "\"ada\"@example.org" loses them, "\"ada
// lovelace\"@example.org" does not, and the bare name J. Smith gains them for its dot. Comments in
// parentheses, nested ones too, are dropped and never become the name.
TEST(ParseAddress, AcceptsAddrSpecsAndNameAddrs) {
  const std::vector<GoodCase> cases = {
      {"ada@example.org", "", "ada@example.org", "ada@example.org"},
      {"  ada@example.org\t", "", "ada@example.org", "ada@example.org"},
      {"ada.lovelace+garden@mail.example.org", "", "ada.lovelace+garden@mail.example.org",
       "ada.lovelace+garden@mail.example.org"},
      {"<ada@example.org>", "", "ada@example.org", "ada@example.org"},
      {"Ada Lovelace <ada@example.org>", "Ada Lovelace", "ada@example.org", "Ada Lovelace <ada@example.org>"},
      {"Verdanel <no-reply@localhost>", "Verdanel", "no-reply@localhost", "Verdanel <no-reply@localhost>"},
      {"\"Lovelace, Ada\" <ada@example.org>", "Lovelace, Ada", "ada@example.org",
       "\"Lovelace, Ada\" <ada@example.org>"},
      {"\"Ada \\\"the first\\\"\" <ada@example.org>", "Ada \"the first\"", "ada@example.org",
       "\"Ada \\\"the first\\\"\" <ada@example.org>"},
      {"J. Smith <js@example.org>", "J. Smith", "js@example.org", "\"J. Smith\" <js@example.org>"},
      {"ada@example.org (Ada at home)", "", "ada@example.org", "ada@example.org"},
      {"Ada (the (first)) <ada@example.org>", "Ada", "ada@example.org", "Ada <ada@example.org>"},
      {"\"ada\"@example.org", "", "ada@example.org", "ada@example.org"},
      {"\"ada lovelace\"@example.org", "", "\"ada lovelace\"@example.org", "\"ada lovelace\"@example.org"},
      {"ada@[192.0.2.1]", "", "ada@[192.0.2.1]", "ada@[192.0.2.1]"},
      {"Jürgen Müller <j@example.org>", "Jürgen Müller", "j@example.org",
       "=?UTF-8?q?J=C3=BCrgen_M=C3=BCller?= <j@example.org>"},
  };
  for (const auto& c : cases) {
    auto a = parseAddress(c.in);
    // Stops the test before `a` is dereferenced without a value; the rows after a failing one are
    // then not checked.
    ASSERT_TRUE(a.ok()) << c.in << ": " << a.error().message();
    EXPECT_EQ(a->name, c.name) << c.in;
    EXPECT_EQ(a->address, c.address) << c.in;
    EXPECT_EQ(formatAddress(*a), c.formatted) << c.in;
  }
}

// `why` is compared with the whole message, so rewording an error in the parser means changing it
// here too.
struct BadCase {
  std::string in;
  std::string why;
};

TEST(ParseAddress, RefusesMalformedAddresses) {
  const std::vector<BadCase> cases = {
      {"", "missing local part"},
      {"ada", "missing \"@\""},
      {"ada@", "missing domain"},
      {"@example.org", "missing local part"},
      {"ada@@example.org", "missing domain"},
      {"ada..lovelace@example.org", "empty label in dotted atom"},
      {"ada@example..org", "empty label in dotted atom"},
      {"ada lovelace@example.org", "missing \"@\""},
      {"ada@example.org other", "unexpected text after the address"},
      {"ada@example.org, bob@example.org", "unexpected text after the address"},
      {"Ada <ada@example.org", "expected \">\""},
      {"<ada@example.org> Ada", "unexpected text after the address"},
      {"Ada, Bob <ada@example.org>", "expected \"<\""},
      {"\"unclosed@example.org", "unclosed quoted string"},
      {"ada@example.org (unclosed", "unclosed comment"},
      {"jürgen@example.org", "non-ASCII character in address"},
      {"ada@example.org\r\nBcc: eve@example.org", "control character in address"},
      {"ada@exa\nmple.org", "control character in address"},
  };
  for (const auto& c : cases) {
    auto a = parseAddress(c.in);
    // The text after << is evaluated only when the assertion fails, which is when `a` does hold an
    // address.
    ASSERT_FALSE(a.ok()) << c.in << " parsed as " << a->address;
    EXPECT_EQ(a.error().message(), c.why) << c.in;
  }
}

}  // namespace
}  // namespace verdanel::mailer
