#include "cli/output/json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/hidden_text.hpp"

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
