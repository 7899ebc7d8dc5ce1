#include "cli/output/json.hpp"

#include <gtest/gtest.h>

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
      {"\x1f\x7f", "\"\\u001f\x7f\""},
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
      {"\"", "\\\""},   {"\\", "\\\\"}, {"\n", "\\n"},       {"\x01", "\\u0001"}, {"\x1f", "\\u001f"},
      {"\x7f", "\x7f"}, {" ", " "},     {"\xff", "\\ufffd"}, {"ü", "ü"},          {"\xe2\x80\xa8", "\\u2028"},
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
