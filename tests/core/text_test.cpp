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

TEST(Text, TerminalTextEscapesWhatWouldDriveTheScreen) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      // Ordinary text, backslashes and the marks emoji sequences need stay.
      {"Ada Gärtner", "Ada Gärtner"},
      {"日本語 😀 👩\u200d🌾 e\u0301", "日本語 😀 👩\u200d🌾 e\u0301"},
      {"C:\\Gärten\\x", "C:\\Gärten\\x"},
      {"", ""},
      // Long plain runs around a control, at and across eight-byte bounds.
      {"abcdefgh~ijklmno\x7fpqrstuvw", "abcdefgh~ijklmno\\x7fpqrstuvw"},
      {"abcdefg\x1bhijklmn\x1fop", "abcdefg\\x1bhijklmn\\x1fop"},
      {"abcdefghijklmnopqrstuvwxyz0123456789 !~", "abcdefghijklmnopqrstuvwxyz0123456789 !~"},
      // C0 controls, DEL, C1 controls.
      {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {"\x1b[8m", "\\x1b[8m"},
      {"\x1b[0m\r\x1b[2K\x1b[1A7  Zoe", "\\x1b[0m\\r\\x1b[2K\\x1b[1A7  Zoe"},
      {std::string("x\0y\x7f", 4), "x\\x00y\\x7f"},
      {"\a\b\f\v", "\\a\\b\\f\\v"},
      {"\u0085\u009b2J", "\\u0085\\u009b2J"},
      // Bidirectional overrides and isolates; the plain marks stay.
      {"abc\u202egpj.exe", "abc\\u202egpj.exe"},
      {"\u202a\u202b\u202c\u202d", "\\u202a\\u202b\\u202c\\u202d"},
      {"\u2066x\u2067y\u2068z\u2069", "\\u2066x\\u2067y\\u2068z\\u2069"},
      {"\u200f\u2029", "\u200f\u2029"},
      // Bytes that are not UTF-8: stray, overlong, surrogate, cut short.
      {"\xff", "\\xff"},
      {"\xc0\xaf", "\\xc0\\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"G\xc3", "G\\xc3"},
      {"\xc3\xbc\xc3", "ü\\xc3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(terminalText(c.in), c.want) << quote(c.in);
    std::string appended = "> ";
    appendTerminalText(appended, c.in);
    EXPECT_EQ(appended, "> " + c.want) << quote(c.in);
  }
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
