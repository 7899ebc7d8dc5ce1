/*
 * Checks the two text encoders, quotedPrintable and encodeWords. Short inputs are compared with
 * exact output; long ones are checked for properties: line length, no blank before a line end, no
 * character cut in two. The helpers here split, decode and validate the output without calling the
 * encoders' own code.
 */
#include "mailer/encoding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace verdanel::mailer {
namespace {

// Splits at CRLF only, so a bare line feed stays inside its line. The piece after the last CRLF is
// kept even when empty: "a\r\n" gives "a" and "", because `pos` may equal the size.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= s.size()) {
    std::size_t end = s.find("\r\n", pos);
    if (end == std::string::npos) {
      out.push_back(s.substr(pos));
      break;
    }
    out.push_back(s.substr(pos, end - pos));
    pos = end + 2;
  }
  return out;
}

struct QPCase {
  std::string in;
  std::string want;
};

// A line holds 76 characters, counting the "=" of a soft break: 76 letters stay whole, while 80
// are cut after 75. After 74 letters "=C3" would reach column 77, so the break comes before it.
TEST(QuotedPrintable, EncodesTable) {
  const std::vector<QPCase> cases = {
      {"plain text", "plain text"},
      {"a=b", "a=3Db"},
      {"Grüße", "Gr=C3=BC=C3=9Fe"},
      {"line\nnext", "line\r\nnext"},
      {"line\r\nnext", "line\r\nnext"},
      {"lone\rcr", "lone=0Dcr"},
      {"blank at end \nx", "blank at end=20\r\nx"},
      {"tab at end\t", "tab at end=09"},
      {"\nstarts and ends with a line feed\n", "\r\nstarts and ends with a line feed\r\n"},
      {std::string(76, 'a'), std::string(76, 'a')},
      {std::string(80, 'a'), std::string(75, 'a') + "=\r\n" + std::string(5, 'a')},
      // An escape is never split by a soft break.
      {std::string(74, 'a') + "ü", std::string(74, 'a') + "=\r\n=C3=BC"},
  };
  for (const auto& c : cases) EXPECT_EQ(quotedPrintable(c.in), c.want) << "input: " << c.in;
}

TEST(QuotedPrintable, LongMixedTextKeepsLinesWithin76) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "Grüße aus dem Garten = schön ";
  // Two hard inputs: every "=" grows to three characters, and a long run of blanks must be broken
  // without leaving one at a line end.
  text += "\n" + std::string(200, '=') + "\n" + std::string(300, ' ') + "\n";
  std::string out = quotedPrintable(text);
  for (const auto& l : lines(out)) {
    EXPECT_LE(l.size(), 76u) << l;
    EXPECT_TRUE(l.empty() || (l.back() != ' ' && l.back() != '\t')) << "blank before a line end: " << l;
  }
  EXPECT_EQ(out.find('\n'), out.find("\r\n") + 1);  // no bare line feed
}

// Decodes the payload of one encoded word (between "=?UTF-8?q?" and "?=").
std::string decodeQ(const std::string& payload) {
  std::string out;
  for (std::size_t i = 0; i < payload.size(); ++i) {
    if (payload[i] == '_') {
      out += ' ';
    } else if (payload[i] == '=') {
      // Two hex digits make one byte, "C3" giving 195; the loop's own step passes the "=" and `i
      // += 2` the digits. std::stoi throws if no digit follows.
      out += static_cast<char>(std::stoi(payload.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += payload[i];
    }
  }
  return out;
}

bool validUTF8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    // The first byte gives the length, 0xC3 meaning 2. A continuation byte, 0x80 to 0xBF, gives 0
    // here, so a word starting in the middle of a character is refused; one ending there fails the
    // size check.
    std::size_t n = b < 0x80 ? 1 : b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc2 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

TEST(EncodedWords, ShortText) {
  EXPECT_EQ(encodeWords("Grüße aus Köln", 9), "=?UTF-8?q?Gr=C3=BC=C3=9Fe_aus_K=C3=B6ln?=");
  // "_" stands for a blank in an encoded word, so a real underscore has to be escaped, as do "="
  // and "?".
  EXPECT_EQ(encodeWords("a=b?c_d", 9), "=?UTF-8?q?a=3Db=3Fc=5Fd?=");
}

TEST(EncodedWords, LongTextIsSplitOnCharactersAndFolded) {
  std::string text;
  // Mixes characters of one to four bytes, and ends in a blank that must survive too.
  for (int i = 0; i < 12; ++i) text += "Bestätigung für Jürgen – ✓ 🌱 ";
  const std::string prefix = "=?UTF-8?q?";
  std::string out = encodeWords(text, 9);
  auto ls = lines(out);
  ASSERT_GT(ls.size(), 3u);
  std::string decoded;
  for (std::size_t i = 0; i < ls.size(); ++i) {
    std::string word = ls[i];
    if (i > 0) {
      ASSERT_EQ(word.substr(0, 1), " ") << "continuation lines are folded with a blank";
      word = word.substr(1);
    }
    EXPECT_LE(word.size(), 75u);
    // The second argument of encodeWords counts the columns already taken on the first line, so
    // with 9 the first word may have at most 69 characters.
    EXPECT_LE(ls[i].size() + (i == 0 ? 9 : 0), 78u);
    ASSERT_EQ(word.substr(0, prefix.size()), prefix);
    ASSERT_EQ(word.substr(word.size() - 2), "?=");
    std::string part = decodeQ(word.substr(prefix.size(), word.size() - prefix.size() - 2));
    // Checked word by word, because the joined text would be valid even if a character had been
    // split between two words.
    EXPECT_TRUE(validUTF8(part)) << "word splits a character: " << word;
    decoded += part;
  }
  EXPECT_EQ(decoded, text);
}

}  // namespace
}  // namespace verdanel::mailer
