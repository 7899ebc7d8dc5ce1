#include "cli/output/json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "support/hidden_text.hpp"
#include "support/joined_pieces.hpp"

namespace verdanel::cli {
namespace {

TEST(Json, StringEscapes) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"plain", "\"plain\""},
      {"<a href=\"x\">&</a>", "\"<a href=\\\"x\\\">&</a>\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"line\nfeed\r\ttab", "\"line\\nfeed\\r\\ttab\""},
      {std::string("nul\0bell\x07", 9), "\"nul\\u0000bell\\u0007\""},
      {"\x1f\x7f", "\"\\u001f\\u007f\""},
      {"\u0085\u009b2J\u202e", "\"\\u0085\\u009b2J\\u202e\""},
      {"a\U000e0041b", "\"a\\udb40\\udc41b\""},  // beyond U+FFFF: a surrogate pair
      {"Gemüse °C ß", "\"Gemüse °C ß\""},
      {"\u2028\u2029", "\"\\u2028\\u2029\""},
      {"bad\xff\xfe"
       "end",
       "\"bad\\ufffd\\ufffdend\""},
      {"cut\xe2\x82", "\"cut\\ufffd\\ufffd\""},       // truncated sequence: each byte replaced
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // a surrogate is not UTF-8
      {"\xf0\x9f\x8c\xbb", "\"\xf0\x9f\x8c\xbb\""},
  };
  for (const auto& c : cases) {
    std::string out;
    json::appendString(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(Json, EscapesAtEveryPlaceOfALongString) {
  // Plain runs are scanned eight bytes at a time: a byte that needs care is
  // found wherever it stands in such a block, and so is the end.
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"\"", "\\\""},      {"\\", "\\\\"}, {"\n", "\\n"},       {"\x01", "\\u0001"}, {"\x1f", "\\u001f"},
      {"\x7f", "\\u007f"}, {" ", " "},     {"\xff", "\\ufffd"}, {"ü", "ü"},          {"\xe2\x80\xa8", "\\u2028"},
  };
  for (const auto& c : cases) {
    for (std::size_t at = 0; at <= 17; ++at) {
      const std::string before(at, 'a'), after(17 - at, 'z');
      std::string out;
      json::appendString(out, before + c.in + after);
      EXPECT_EQ(out, "\"" + before + c.out + after + "\"") << c.out << " at " << at;
    }
  }
}

// Every character text output escapes is a \u escape in JSON too, and a
// JSON parser reads the value back unchanged.
TEST(Json, HiddenCharactersAreEscapesThatEveryParserReads) {
  const testing::HiddenValue v = testing::hiddenValue();
  std::string out;
  json::appendString(out, v.stored);
  for (const testing::HiddenCharacter& h : testing::hiddenCharacters()) {
    EXPECT_EQ(out.find(h.text), std::string::npos) << h.escaped;
  }
  EXPECT_NE(out.find("v\\u001bi\\u007fi\\u0085i\\u009bi\\u00adi"), std::string::npos) << out;
  EXPECT_NE(out.find("\\u200bi\\u200ci\\u200di"), std::string::npos) << out;
  EXPECT_EQ(nlohmann::json::parse(out).get<std::string>(), v.stored);
  // Whole records too, and text the escapes leave alone.
  const std::string plain = "Gärtner 日本 😀 👩\u200d🌾";
  const std::string record = json::encode(json::Object{{"name", v.stored}, {"plain", plain}});
  const auto parsed = nlohmann::json::parse(record);
  EXPECT_EQ(parsed["name"].get<std::string>(), v.stored);
  EXPECT_EQ(parsed["plain"].get<std::string>(), plain);
}

// The escapes as they were made before the strings were written in place
// (appended a run at a time): every listing's bytes must stay the same.
std::string formerString(std::string_view s) {
  std::string out = "\"";
  auto hex4 = [&out](unsigned v) {
    static const char* kHex = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 15];
  };
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: hex4(c);
      }
      ++i;
      continue;
    }
    const Utf8Char d = decodeUtf8(s, i);
    if (d.cp < 0) {
      out += "\\ufffd";
      ++i;
    } else if (!escapedEverywhere(d.cp)) {
      out.append(s.substr(i, d.len));
      i += d.len;
    } else if (d.cp < 0x10000) {
      hex4(static_cast<unsigned>(d.cp));
      i += d.len;
    } else {
      const auto v = static_cast<unsigned>(d.cp - 0x10000);
      hex4(0xD800 + (v >> 10));
      hex4(0xDC00 + (v & 0x3FF));
      i += d.len;
    }
  }
  return out + "\"";
}

TEST(Json, StringsWrittenInPlaceAreTheFormerEscapes) {
  // Strings drawn from pieces that each take another path: plain runs of
  // every length around the eight-byte blocks, the quote and the backslash,
  // controls, DEL and C1, characters of two, three and four bytes (shown
  // and escaped), a joiner, invalid and cut sequences; the empty string.
  const std::vector<std::string> pieces = {
      "",
      "a",
      "abcdefg",
      "abcdefgh",
      "abcdefghijklmnop",
      "\"",
      "\\",
      "\n",
      "\t",
      "\r",
      std::string(1, '\0'),
      "\x1f",
      "\x7f",
      "\xc2\x85",
      "\xc2\xa0",
      "ü",
      "\xc2\xad",
      "\xd8\x9c",
      "日本",
      "\xe2\x80\xae",
      "\xef\xbb\xbf",
      "\xf0\x9f\x8c\xbb",
      "\xf3\xa0\x81\x81",
      "\xe2\x80\x8d",
      "\xff",
      "\xe2\x82",
      "\xed\xa0\x80",
      "\xc0\xaf",
      "\xf4\x90\x80\x80",
      "\x80",
      "~ <>&",
  };
  std::vector<std::string> cases = pieces;
  for (std::string& s : testing::joinedPieces(pieces, 20000, 8, 0x2545F4914F6CDD1DULL)) cases.push_back(std::move(s));
  for (const std::string& s : cases) {
    std::string out = "kept";
    json::appendString(out, s);
    ASSERT_EQ(out, "kept" + formerString(s)) << s;
    std::string room(json::stringBound(s.size()), '\0');
    ASSERT_EQ(std::string(room.data(), json::putString(room.data(), s)), formerString(s)) << s;
  }
  // The bound holds where every byte takes the most room.
  const std::string worst(64, '\x01');
  std::string room(json::stringBound(worst.size()), '\0');
  EXPECT_EQ(static_cast<std::size_t>(json::putString(room.data(), worst) - room.data()), room.size());
}

TEST(Json, Layout) {
  json::Object inner{{"b", int64_t{2}}, {"a", true}};
  json::Value v = json::Object{
      {"list", json::Array{int64_t{1}, "x"}},
      {"empty_list", json::Array{}},
      {"empty_object", json::Object{}},
      {"record", inner},
      {"sorted", json::Value::fromMap({{"z", 1}, {"a", 2}})},
      {"nothing", nullptr},
      {"area", 6.5},
  };
  EXPECT_EQ(json::encode(v),
            "{\n"
            "  \"list\": [\n"
            "    1,\n"
            "    \"x\"\n"
            "  ],\n"
            "  \"empty_list\": [],\n"
            "  \"empty_object\": {},\n"
            "  \"record\": {\n"
            "    \"b\": 2,\n"
            "    \"a\": true\n"
            "  },\n"
            "  \"sorted\": {\n"
            "    \"a\": 2,\n"
            "    \"z\": 1\n"
            "  },\n"
            "  \"nothing\": null,\n"
            "  \"area\": 6.5\n"
            "}\n");
  EXPECT_EQ(json::encode(json::Array{}), "[]\n");
}

}  // namespace
}  // namespace verdanel::cli
