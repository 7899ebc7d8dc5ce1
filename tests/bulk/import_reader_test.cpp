// The import file reader: both formats, the header rules and the malformed
// records it must report instead of misreading.
#include "bulk/import_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace verdanel::bulk {
namespace {

// Each row as one line: its line number, then the values it has as
// column=value, or its problems after "!".
Result<std::vector<std::string>> readAll(const std::string& text, Format format = Format::kAuto) {
  // A failure of open() and one of next() come back alike, so the tests using this helper don't
  // depend on which of the two calls finds a bad header.
  auto reader = ImportReader::open(ByteSource::fromText(text), format);
  if (!reader.ok()) return reader.error();
  std::vector<std::string> out;
  // One row object serves all records, so next() has to clear what the record before left in it.
  // Otherwise the problems of a bad record would show up again on the good one after it.
  RawRow row;
  for (;;) {
    // There are three outcomes: an error, false at the end of the input, or true with the row
    // filled. The error has to be ruled out before the value is looked at.
    auto more = (*reader)->next(row);
    if (!more.ok()) return more.error();
    if (!*more) break;
    std::string s = std::to_string(row.line);
    // A record with problems is shown by them alone; values it may still hold are not compared.
    if (!row.problems.empty()) {
      for (const auto& p : row.problems) s += " ! " + p;
    } else {
      // Goes by column number, not by file order, so a file headed "email,name" still prints the
      // name first. An unset column is left out while an empty one prints as "role=", which keeps
      // an empty CSV field apart from a JSON null.
      for (std::size_t c = 0; c < kColumnCount; ++c) {
        if (row.values[c]) s += " " + std::string(columnName(static_cast<Column>(c))) + "=" + *row.values[c];
      }
    }
    out.push_back(s);
  }
  return out;
}

struct Case {
  const char* what;
  std::string in;
  std::vector<std::string> rows;  // empty with an error
  std::string error = "";
};

TEST(ImportReader, ReadsBothFormats) {
  const Case cases[] = {
      {"csv with LF",
       "name,email\nAda,ada@example.org\nBea,bea@example.org\n",
       {"2 name=Ada email=ada@example.org", "3 name=Bea email=bea@example.org"}},
      {"csv with CRLF and no final line end",
       "email,name\r\nada@example.org,Ada\r\nbea@example.org,Bea",
       {"2 name=Ada email=ada@example.org", "3 name=Bea email=bea@example.org"}},
      {"quoted comma, quote and line break; the next record's line counts them",
       "name,email,role\n\"Gärtner, Ada \"\"A\"\"\nzwei\",ada@example.org,\nBea,bea@example.org,application:admin\n",
       {"2 name=Gärtner, Ada \"A\"\nzwei email=ada@example.org role=",
        "4 name=Bea email=bea@example.org "
        "role=application:admin"}},
      {"quoted line break with CRLF inside stays as it is",
       "name,email\r\n\"a\r\nb\",x@example.org\r\n",
       {"2 name=a\r\nb email=x@example.org"}},
      {"a byte-order mark and blank lines are skipped",
       "\xEF\xBB\xBF\nname,email\n\nAda,ada@example.org\n\n",
       {"4 name=Ada email=ada@example.org"}},
      {"header names are trimmed; every column",
       " email , name,role,garden_id,garden_role\nx@example.org,X,,7,admin\n",
       {"2 name=X email=x@example.org role= garden_id=7 garden_role=admin"}},
      {"the export's extra columns are read and left out",
       "id,name,email,activated,created_at\n3,X,x@example.org,true,2026-01-01T00:00:00Z\n",
       {"2 name=X email=x@example.org"}},
      {"header only", "name,email\n", {}},
      {"empty file", "", {}},
      {"ndjson, with a blank line and CRLF",
       "{\"name\":\"Ada\",\"email\":\"ada@example.org\"}\r\n\n  {\"email\":\"b@example.org\",\"garden_id\":12,"
       "\"garden_role\":\"viewer\",\"role\":null}\n",
       {"1 name=Ada email=ada@example.org", "3 email=b@example.org garden_id=12 garden_role=viewer"}},
      {"ndjson after a byte-order mark and blanks",
       "\xEF\xBB\xBF \n{\"email\":\"a@example.org\"}",
       {"2 email=a@example.org"}},
      {"csv forced although it starts with a brace",
       "{name},email\n",
       {},
       "line 1: header: unknown column \"{name}\" (known: name, email, role, garden_id, garden_role)"},
  };
  for (const auto& c : cases) {
    // The text is compared through std::string, since two char pointers would be compared by
    // address. This case needs the format forced, because automatic detection takes a leading
    // brace for NDJSON.
    auto got = readAll(
        c.in, c.what == std::string("csv forced although it starts with a brace") ? Format::kCsv : Format::kAuto);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.ok()) << c.what;
      EXPECT_EQ(got.error().message(), c.error) << c.what;
      // A failed result holds no rows to compare.
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.what << ": " << got.error().message();
    EXPECT_EQ(*got, c.rows) << c.what;
  }
}

TEST(ImportReader, ReportsMalformedRecordsAndGoesOn) {
  // Byte positions count from 1. The broken JSON line is 24 bytes long and lacks its closing
  // brace, so the error is at byte 25, just past its end. Unknown keys are listed in sorted order:
  // "age" comes before "nick" although the line has them the other way round. The text with a NUL
  // byte needs an explicit length, or the string would end at that byte.
  const Case cases[] = {
      {"too many and too few fields",
       "name,email\nA,a@example.org,extra\nB\nC,c@example.org\n",
       {"2 ! 3 fields, but the header has 2", "3 ! 1 field, but the header has 2", "4 name=C email=c@example.org"}},
      {"a quote that is never closed swallows the rest",
       "name,email\nA,\"a@example.org\nB,b@example.org\n",
       {"2 ! a quoted field is not closed before the end of the file"}},
      {"text after a closing quote",
       "name,email\n\"A\"x,a@example.org\n",
       {"2 ! text after the closing quote of a field"}},
      {"a stray quote",
       "name,email\nA\"B,a@example.org\n",
       {"2 ! a quote inside a field that does not begin with one"}},
      {"invalid UTF-8 names the column and the byte",
       "name,email\nAd\xE9,a@example.org\nOk,o@example.org\n",
       {"2 ! name: is not valid UTF-8 (byte 3)", "3 name=Ok email=o@example.org"}},
      {"an overlong form is not UTF-8",
       "name,email\n\xC0\xAF,a@example.org\n",
       {"2 ! name: is not valid UTF-8 (byte 1)"}},
      {"a NUL byte", std::string("name,email\nA\0B,a@example.org\n", 27), {"2 ! name: contains a NUL byte"}},
      {"ndjson: broken JSON, not an object, wrong types, unknown keys",
       "{\"email\":\"a@example.org\"\n[1]\n{\"email\":5,\"name\":\"N\"}\n{\"email\":\"b@example.org\",\"nick\":\"b\","
       "\"age\":3}\n{\"garden_id\":true}\n",
       {"1 ! not valid JSON (at byte 25)", "2 ! not a JSON object", "3 ! email: must be a string",
        "4 ! unknown keys \"age\", \"nick\"", "5 ! garden_id: must be an integer or a string"}},
      {"ndjson: invalid UTF-8 in a line",
       "{\"email\":\"\xFF@example.org\"}\n",
       {"1 ! the line is not valid UTF-8 (byte 11)"}},
  };
  for (const auto& c : cases) {
    auto got = readAll(c.in);
    // A malformed record is data in the row, not an error of next(); an error here would stop the
    // import at the first bad line.
    ASSERT_TRUE(got.ok()) << c.what << ": " << got.error().message();
    EXPECT_EQ(*got, c.rows) << c.what;
  }
}

TEST(ImportReader, RefusesAHeaderItCannotUse) {
  // Unlike a bad record, a bad header fails the whole file, as no later row could be matched to
  // its columns.
  const Case cases[] = {
      {"no email column", "name,role\nA,application:user\n", {}, "line 1: header: the column email is missing"},
      {"unknown columns are named",
       "name,email,password,Nick\n",
       {},
       "line 1: header: unknown columns \"password\", "
       "\"Nick\" (known: name, email, role, garden_id, "
       "garden_role)"},
      {"a column twice", "email,name,email\n", {}, "line 1: header: column email appears twice"},
      {"a broken header",
       "\"email,name\n",
       {},
       "line 1: header: a quoted field is not closed before the end of the file"},
      {"UTF-16", "\xFF\xFEn\0a\0", {}, "line 1: the file is not UTF-8 (it looks like UTF-16)"},
  };
  for (const auto& c : cases) {
    auto got = readAll(c.in);
    ASSERT_FALSE(got.ok()) << c.what;
    EXPECT_EQ(got.error().message(), c.error) << c.what;
  }
}

TEST(ImportReader, AHugeFieldIsRefusedWithoutBeingKept) {
  // 10 MB in one field, then a good row: the reader refuses the record,
  // finds the next one and never holds more than its limit.
  std::string big(10 << 20, 'x');
  // The field is 10,485,760 bytes, ten times the limit, and sits in the first record of either
  // format.
  for (const Format f : {Format::kCsv, Format::kNdjson}) {
    std::string text = f == Format::kCsv
                           ? "name,email\n" + big + ",a@example.org\nB,b@example.org\n"
                           : "{\"name\":\"" + big + "\",\"email\":\"a@example.org\"}\n{\"email\":\"b@example.org\"}\n";
    auto reader = ImportReader::open(ByteSource::fromText(text), Format::kAuto);
    ASSERT_TRUE(reader.ok()) << reader.error().message();
    // The format was left to detection, so this also proves that each text runs through the parser
    // it is meant for.
    EXPECT_EQ((*reader)->format(), f);
    RawRow row;
    // The inner dereference takes the reader out of its result, the outer one the bool out of
    // next()'s. A refused record still counts as a row, so the bool is true.
    ASSERT_TRUE(*(*reader)->next(row));
    ASSERT_EQ(row.problems, std::vector<std::string>{"the record is longer than 1048576 bytes"});
    // Whatever part of the refused record is still in the row must stay within the limit; an unset
    // value counts as zero.
    for (const auto& v : row.values) EXPECT_LE(v ? v->size() : 0, kMaxRecordBytes);
    ASSERT_TRUE(*(*reader)->next(row));
    // The same row object was refused just before, so this shows that its problems were cleared.
    EXPECT_TRUE(row.problems.empty());
    EXPECT_EQ(row.value(Column::kEmail), std::optional<std::string>("b@example.org"));
    EXPECT_FALSE(*(*reader)->next(row));
  }
}

TEST(ImportReader, AReadErrorIsAnErrorNotTheEnd) {
  // A source that delivers its text on the first call and fails on each later one. It never
  // reports an end, so the reader can't finish normally.
  class Failing final : public ByteSource {
   public:
    Result<std::size_t> read(char* buf, std::size_t n) override {
      if (calls_++ == 0) {
        std::string head = "name,email\nA,a@example.org\n";
        std::copy(head.begin(), head.begin() + static_cast<long>(std::min(n, head.size())), buf);
        return head.size();
      }
      return Error::make("read import file: Input/output error");
    }

   private:
    int calls_ = 0;
  };
  // Opening succeeds because the header arrived with the first read.
  auto reader = ImportReader::open(std::make_unique<Failing>(), Format::kAuto);
  ASSERT_TRUE(reader.ok());
  RawRow row;
  auto first = (*reader)->next(row);
  // The first record ends at its line break, before the failing read.
  ASSERT_TRUE(first.ok());
  auto second = (*reader)->next(row);
  // Were the failure taken for the end of the file, next() would return false and a file cut short
  // would pass for a complete one.
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(), "read import file: Input/output error");
}

TEST(ImportReader, ParseFormat) {
  // Names are matched by exact case, and the refusal quotes the input as it was given.
  EXPECT_EQ(*parseFormat("csv"), Format::kCsv);
  EXPECT_EQ(*parseFormat("ndjson"), Format::kNdjson);
  EXPECT_EQ(parseFormat("JSON").error().message(), "format must be csv or ndjson, not \"JSON\"");
}

}  // namespace
}  // namespace verdanel::bulk
