#include "core/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "support/hidden_text.hpp"
#include "support/joined_pieces.hpp"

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
  EXPECT_EQ(quote("\u200f\u00a0"), "\"\\u200f\\u00a0\"");                 // right-to-left mark, no-break space
  EXPECT_EQ(quote("\U0001fffe\U0001f331"), "\"\\U0001fffe\U0001f331\"");  // a non-character; a seedling stays
  EXPECT_EQ(quote("\a\b\f\r\v"), "\"\\a\\b\\f\\r\\v\"");
}

TEST(Text, EveryTextPathEscapesTheHiddenCharacters) {
  for (const testing::HiddenCharacter& h : testing::hiddenCharacters()) {
    const std::string in = "ali" + h.text + "ce";
    EXPECT_EQ(terminalText(in), "ali" + h.escaped + "ce") << h.escaped;
    EXPECT_EQ(errorLineText(in), "ali" + h.escaped + "ce") << h.escaped;
    EXPECT_EQ(quote(in), "\"ali" + h.escaped + "ce\"") << h.escaped;
  }
  // Their neighbours show as they are.
  for (const char* shown : {"\u00ac", "\u00ae", "\u061b", "\u180f", "\u200a", "\u2027", "\u202f", "\u205f", "\u2070",
                            "\ufefe", "\ufff8", "\ufffc", "\U000dffff", "\U000e0080"}) {
    EXPECT_EQ(terminalText(shown), shown) << quote(shown);
  }
}

TEST(Text, TerminalTextEscapesWhatWouldDriveTheScreen) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      // Ordinary text and the joiners inside emoji sequences stay.
      {"Ada Gärtner", "Ada Gärtner"},
      {"日本語 😀 👩\u200d🌾 ❤\ufe0f\u200d🔥 e\u0301", "日本語 😀 👩\u200d🌾 ❤\ufe0f\u200d🔥 e\u0301"},
      {"", ""},
      // A joiner that binds no emoji is hidden text.
      {"👩\u200d", "👩\\u200d"},
      {"a\u200d🌾", "a\\u200d🌾"},
      {"👩\u200dce", "👩\\u200dce"},
      // A literal backslash is doubled, so that it cannot pass for an escape.
      {"C:\\Gärten\\x", "C:\\\\Gärten\\\\x"},
      {"back\\x1b", "back\\\\x1b"},
      {"abcdefgh\\ijklmnop", "abcdefgh\\\\ijklmnop"},
      // Long plain runs around a control, at and across eight-byte bounds.
      {"abcdefgh~ijklmno\x7fpqrstuvw", "abcdefgh~ijklmno\\x7fpqrstuvw"},
      {"abcdefg\x1bhijklmn\x1fop", "abcdefg\\x1bhijklmn\\x1fop"},
      {"abcdefghijklmnopqrstuvwxyz0123456789 !~", "abcdefghijklmnopqrstuvwxyz0123456789 !~"},
      // C0 controls, DEL, C1 controls.
      {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {"\x1b[0m\r\x1b[2K\x1b[1A7  Zoe", "\\x1b[0m\\r\\x1b[2K\\x1b[1A7  Zoe"},
      {std::string("x\0y\x7f", 4), "x\\x00y\\x7f"},
      {"\a\b\f\v", "\\a\\b\\f\\v"},
      // Bidirectional overrides and isolates.
      {"abc\u202egpj.exe", "abc\\u202egpj.exe"},
      {"\u202a\u202b\u202c\u202d", "\\u202a\\u202b\\u202c\\u202d"},
      {"\u2066x\u2067y\u2068z\u2069", "\\u2066x\\u2067y\\u2068z\\u2069"},
      // The look-alike spaces and private use are escaped only in quotes.
      {"\u00a0\u3000\ue000", "\u00a0\u3000\ue000"},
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
  // The error line keeps the backslashes its quoted values carry.
  EXPECT_EQ(errorLineText("unknown command " + quote("a\\b\x1b") + "\n"), "unknown command \"a\\\\b\\x1b\"\\n");
}

TEST(Text, PlainBlocksChangeNothingOfTheEscapes) {
  // A whole value is escaped skipping its plain ASCII eight bytes at a
  // time; a value cut after some characters is looked at one character at
  // a time, as every value was before. The two must agree, also around a
  // joiner inside an emoji sequence (which looks at the character before
  // it) and at every distance from the blocks' edges.
  const std::vector<std::string> pieces = {
      "a",
      "abcdefg",
      "abcdefgh",
      "Benutzer 1234567",
      "\\",
      "\"",
      "\t",
      "\n",
      "\x1b",
      "\x7f",
      "\xc2\x85",
      "\xc2\xa0",
      "ü",
      "\xc2\xad",
      "日本",
      "\xe2\x80\x8b",
      "\xe2\x80\xae",
      "\xef\xbb\xbf",
      "\xf3\xa0\x81\x81",
      "👩",
      "\xe2\x80\x8d",
      "🌾",
      "\xef\xb8\x8f",
      "\xff",
      "\xe2\x82",
      "\xed\xa0\x80",
      " ",
      "@example.org",
  };
  std::vector<std::string> cases = pieces;
  cases.push_back("");
  cases.push_back("👩\u200d🌾 Gärtnerin");
  cases.push_back("abcdefgh👩\u200d🌾");
  for (std::string& v : testing::joinedPieces(pieces, 20000, 7, 0x853C49E6748FEA9BULL)) cases.push_back(std::move(v));
  for (const std::string& v : cases) {
    for (EscapeStyle style : {EscapeStyle::kText, EscapeStyle::kKeepBackslashes}) {
      std::string whole = "kept", stepwise = "kept";
      const std::size_t used = appendEscaped(whole, v, style);
      ASSERT_EQ(appendEscaped(stepwise, v, style, kAllCharacters - 1), used) << v;
      ASSERT_EQ(used, v.size());
      ASSERT_EQ(whole, stepwise) << v;
    }
  }
  EXPECT_EQ(terminalText("👩\u200d🌾 a\\b\u200b"), "👩\u200d🌾 a\\\\b\\u200b");
}

TEST(Text, QuoteCutsALongValueAndSaysSo) {
  const std::string at256(256, 'a');
  EXPECT_EQ(quote(at256), "\"" + at256 + "\"");
  EXPECT_EQ(quote(at256 + "b"), "\"" + at256 + "\"... (257 characters)");
  // Characters are counted, not bytes, and escapes do not count twice.
  std::string umlauts;
  for (int i = 0; i < 300; ++i) umlauts += "ü";
  std::string want = "\"";
  for (int i = 0; i < 256; ++i) want += "ü";
  EXPECT_EQ(quote(umlauts), want + "\"... (300 characters)");
  EXPECT_EQ(
      quote(std::string(1000, '\x1b')), "\"" + [] {
        std::string e;
        for (int i = 0; i < 256; ++i) e += "\\x1b";
        return e;
      }() + "\"... (1000 characters)");
  // The audit line keeps the whole value.
  EXPECT_EQ(quoteWhole(at256 + "b\""), "\"" + at256 + "b\\\"\"");
}

TEST(Text, ValidUtf8) {
  for (const char* ok : {"", "plain", "Gärtner 日本 😀", "\xf4\x8f\xbf\xbf"}) EXPECT_TRUE(validUtf8(ok)) << quote(ok);
  for (const char* bad : {"G\xe4rtner", "ok\xc3", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80", "\x80"}) {
    EXPECT_FALSE(validUtf8(bad)) << quote(bad);
  }
}

TEST(Text, Utf8Width) {
  EXPECT_EQ(utf8Width("Jürgen"), 6u);
  EXPECT_EQ(utf8Width("日本"), 2u);
  EXPECT_EQ(utf8Width("\xff\xfe"), 2u);
}

TEST(Text, DecodeUtf8) {
  struct Case {
    std::string in;
    int32_t cp;
    std::size_t len;
  };
  const std::vector<Case> cases = {
      {"a", 'a', 1},
      {std::string(1, '\0'), 0, 1},
      {"\xc2\x80", 0x80, 2},
      {"\xdf\xbf", 0x7ff, 2},
      {"\xe0\xa0\x80", 0x800, 3},
      {"\xef\xbf\xbd", 0xfffd, 3},
      {"\xf0\x90\x80\x80", 0x10000, 4},
      {"\xf4\x8f\xbf\xbf", 0x10ffff, 4},
      {"\xc0\x80", -1, 1},          // overlong
      {"\xe0\x9f\xbf", -1, 1},      // overlong
      {"\xed\xa0\x80", -1, 1},      // surrogate
      {"\xf4\x90\x80\x80", -1, 1},  // past U+10FFFF
      {"\x80", -1, 1},              // continuation without a start
      {"\xe2\x82", -1, 1},          // cut short
      {"\xe2(\xac", -1, 1},         // not a continuation
      {"\xff", -1, 1},
  };
  for (const auto& c : cases) {
    const Utf8Char d = decodeUtf8(c.in, 0);
    EXPECT_EQ(d.cp, c.cp) << quote(c.in);
    EXPECT_EQ(d.len, c.len) << quote(c.in);
  }
  // Decoding starts at the given offset and never reads past the end.
  EXPECT_EQ(decodeUtf8("x\xc3\xbc", 1).cp, 0xfc);
  EXPECT_EQ(decodeUtf8(std::string_view("\xc3\xbc", 1), 0).cp, -1);
}

TEST(Text, DoubleTextIsTheShortestThatReadsBack) {
  struct Case {
    double in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {0, "0"},
      {-0.0, "-0"},
      {6.5, "6.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1e+21"},
      {123456789012345680.0, "1.2345678901234568e+17"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(doubleText(c.in), c.want) << c.want;
    if (std::isfinite(c.in)) { EXPECT_EQ(std::strtod(doubleText(c.in).c_str(), nullptr), c.in) << c.want; }
  }
}

const ErrorKind kErrSample{"sample"};

TEST(Text, MaskSecretOnlyWhereTheSecretStandsOnItsOwn) {
  struct Case {
    std::string text, secret, want;
  };
  const std::vector<Case> cases = {
      {"password e refused", "e", "password * refused"},
      // Inside longer words: no quote of the secret, nothing changes.
      {"redact@example.com was not found", "e", "redact@example.com was not found"},
      {"user pw12 unknown", "pw1", "user pw12 unknown"},
      {"login \"s3cr3t\" refused, s3cr3t again", "s3cr3t", "login \"*\" refused, * again"},
      {"s3cr3t", "s3cr3t", "*"},
      // A secret ending in punctuation ends where it ends.
      {"key=pw!x here", "pw!", "key=*x here"},
      {"postgresql://u:pw@db/x", "pw", "postgresql://u:*@db/x"},
      // Beyond ASCII a byte continues the word.
      {"Gärtner", "G", "Gärtner"},
      {"nothing here", "", "nothing here"},
  };
  for (const Case& c : cases) EXPECT_EQ(maskSecret(c.text, c.secret, "*"), c.want) << c.text << " / " << c.secret;
}

TEST(Error, WrappingKeepsIdentityAndDetail) {
  Error base = Error::withDetail("ERROR: boom (SQLSTATE 23505)", std::string("23505"));
  Error wrapped = Error::wrap("reset demo data", Error::wrap("create demo account", base));
  EXPECT_EQ(wrapped.message(), "reset demo data: create demo account: ERROR: boom (SQLSTATE 23505)");
  ASSERT_NE(wrapped.detail<std::string>(), nullptr);
  EXPECT_EQ(*wrapped.detail<std::string>(), "23505");
  EXPECT_FALSE(wrapped.is(kErrSample));

  Error sentinel = Error::wrapWith("user was created, but sending invitation failed: sample", kErrSample);
  EXPECT_TRUE(sentinel.is(kErrSample));
  EXPECT_TRUE(Error(kErrSample).is(kErrSample));
  EXPECT_EQ(Error(kErrSample).message(), "sample");
  EXPECT_FALSE(Error::make("sample").is(kErrSample));  // same text, other identity
  EXPECT_TRUE(Error().ok());
}

const ErrorKind kErrMissing{"missing", ErrorClass::kNotFound};

// The class a caller branches on is the outermost one along the chain, and
// marking an error keeps everything else about it.
TEST(Error, ClassIsTheOutermostAlongTheChain) {
  Error timeout = Error::make("timeout expired").classed(ErrorClass::kUnavailable);
  Error unknown = Error::wrap("the change may have been committed", timeout).classed(ErrorClass::kOutcomeUnknown);
  struct Case {
    const char* name;
    Error err;
    ErrorClass want;
  } cases[] = {
      {"no error", Error(), ErrorClass::kNone},
      {"plain", Error::make("boom"), ErrorClass::kNone},
      {"kind", Error(kErrMissing), ErrorClass::kNotFound},
      {"kind wrapped", Error::wrapWith("no user found with email a@b", kErrMissing), ErrorClass::kNotFound},
      {"marked, then wrapped", Error::wrap("set role", timeout), ErrorClass::kUnavailable},
      {"outer mark wins", Error::wrap("commit", unknown), ErrorClass::kOutcomeUnknown},
  };
  for (const auto& c : cases) EXPECT_EQ(c.err.errorClass(), c.want) << c.name;

  Error marked = Error::wrap("look up user", Error::withDetail("boom", 7)).classed(ErrorClass::kConflict);
  EXPECT_EQ(marked.message(), "look up user: boom");
  ASSERT_NE(marked.detail<int>(), nullptr);
  EXPECT_EQ(*marked.detail<int>(), 7);
  Error markedKind = Error(kErrMissing).classed(ErrorClass::kConflict);
  EXPECT_TRUE(markedKind.is(kErrMissing));
  EXPECT_EQ(markedKind.errorClass(), ErrorClass::kConflict);
  EXPECT_TRUE(Error().classed(ErrorClass::kUsage).ok());
}

}  // namespace
TEST(Text, AWidthComesWithTheTerminalForm) {
  // The width that comes with a value's terminal form is what the table
  // measures of those bytes, and the bytes are the terminal form's: plain
  // values around the eight-byte blocks, and values with a character that
  // needs a look at every distance from the blocks' edges.
  const std::vector<std::string> pieces = {
      "a", "abcdefg",     "Benutzer 1234567", "\\", "\t",           "\x1b", "\x7f", "\xc2\x85",
      "ü", "日本",        "\xe2\x80\x8b",     "👩",  "\xe2\x80\x8d", "🌾",    "\xff", "\xe2\x82",
      " ", "@example.org"};
  std::vector<std::string> cases = pieces;
  for (const char* v : {"", "abcdefgh", "abcdefghi", "Jürgen Größe 7", "application:user", "👩\u200d🌾 Gärtnerin",
                        "user123456@example.org\\"})
    cases.emplace_back(v);
  for (std::string& v : testing::joinedPieces(pieces, 5000, 5, 0x9E3779B97F4A7C15ULL)) cases.push_back(std::move(v));
  for (const std::string& v : cases) {
    std::string got = "kept", want = "kept";
    const std::size_t width = appendTerminalTextWidth(got, v);
    appendTerminalText(want, v);
    ASSERT_EQ(got, want) << v;
    ASSERT_EQ(width, utf8Width(std::string_view(want).substr(4))) << v;
  }
  std::string out;
  EXPECT_EQ(appendTerminalTextWidth(out, "Zoë \\ 日本"), 9u);
  EXPECT_EQ(out, "Zoë \\\\ 日本");
}

}  // namespace verdanel
