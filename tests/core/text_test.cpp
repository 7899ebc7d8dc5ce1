#include "core/text.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"

namespace verdanel {
namespace {

TEST(Text, TrimSpace) {
  EXPECT_EQ(trimSpace("  a b \t\n"), "a b");
  EXPECT_EQ(trimSpace("\u00a0\u2003x\u3000\u0085"), "x");  // no-break, em and ideographic space, NEL
  EXPECT_EQ(trimSpace(" \v\f\r "), "");
  EXPECT_EQ(trimSpace("\xff "), "\xff");  // invalid bytes are not space
  EXPECT_EQ(trimSpace("ü"), "ü");
}

TEST(Text, Quote) {
  EXPECT_EQ(quote("frobnicate"), "\"frobnicate\"");
  EXPECT_EQ(quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quote("tab\there\nnl"), "\"tab\\there\\nnl\"");
  EXPECT_EQ(quote(std::string("\x01\x7f", 2)), "\"\\x01\\x7f\"");
  EXPECT_EQ(quote("Gemüse"), "\"Gemüse\"");
  EXPECT_EQ(quote("\xff"), "\"\\xff\"");
  EXPECT_EQ(quote("\u200f\u00a0"), "\"\\u200f\\u00a0\"");  // right-to-left mark, no-break space
}

TEST(Text, Utf8Width) {
  EXPECT_EQ(utf8Width("Jürgen"), 6u);
  EXPECT_EQ(utf8Width("日本"), 2u);
  EXPECT_EQ(utf8Width("\xff\xfe"), 2u);
}

const ErrorKind errSample{"sample"};

TEST(Error, WrappingKeepsIdentityAndDetail) {
  Error base = Error::withDetail("ERROR: boom (SQLSTATE 23505)", std::string("23505"));
  Error wrapped = Error::wrap("reset demo data", Error::wrap("create demo account", base));
  EXPECT_EQ(wrapped.message(), "reset demo data: create demo account: ERROR: boom (SQLSTATE 23505)");
  ASSERT_NE(wrapped.detail<std::string>(), nullptr);
  EXPECT_EQ(*wrapped.detail<std::string>(), "23505");
  EXPECT_FALSE(wrapped.is(errSample));

  Error sentinel = Error::wrapWith("user was created, but sending invitation failed: sample", errSample);
  EXPECT_TRUE(sentinel.is(errSample));
  EXPECT_TRUE(Error(errSample).is(errSample));
  EXPECT_EQ(Error(errSample).message(), "sample");
  EXPECT_FALSE(Error::make("sample").is(errSample));  // same text, other identity
  EXPECT_TRUE(Error().ok());
}

}  // namespace
}  // namespace verdanel
