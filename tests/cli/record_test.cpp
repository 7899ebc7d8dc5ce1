// The output paths of records and tables: one list of fields printed as
// JSON or as text lines, and the two table writers, which print the same
// bytes as the column aligner makes of the same lines.
#include "cli/output/record.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/output/align.hpp"
#include "cli/output/io.hpp"
#include "cli/output/spool.hpp"
#include "cli/output/streamed_table.hpp"
#include "cli/output/table.hpp"

namespace verdanel::cli {
namespace {

TEST(WriteRecord, OneListOfFieldsAsJSONOrAsText) {
  const Fields fields = {
      {"id", "ID", 7},
      {"email", "Email", "ann\x1b[2J@example.org"},  // text from outside
      {"activated", "Active", false},
      {"deleted_at", "Deleted at", Timestamp{1777629600, 123456789, 7200}},
      {"created_at", "", Timestamp{1767323045, 0, 0}},  // JSON only
      {"", "Note", "text only"},
      {"nested", json::Object{{"a", 1}}},
  };
  struct Case {
    bool json;
    Layout layout;
    std::string heading;
    std::string want;
  };
  const std::vector<Case> cases = {
      {false, Layout::kAligned, "",
       "ID:          7\n"
       "Email:       ann\\x1b[2J@example.org\n"
       "Active:      false\n"
       "Deleted at:  2026-05-01T12:00:00+02:00\n"
       "Note:        text only\n"},
      {false, Layout::kPlain, "Done.",
       "Done.\n"
       "ID: 7\n"
       "Email: ann\\x1b[2J@example.org\n"
       "Active: false\n"
       "Deleted at: 2026-05-01T12:00:00+02:00\n"
       "Note: text only\n"},
      // The heading and the layout are the text's alone.
      {true, Layout::kPlain, "Done.",
       "{\n"
       "  \"id\": 7,\n"
       "  \"email\": \"ann\\u001b[2J@example.org\",\n"
       "  \"activated\": false,\n"
       "  \"deleted_at\": \"2026-05-01T12:00:00.123456789+02:00\",\n"
       "  \"created_at\": \"2026-01-02T03:04:05Z\",\n"
       "  \"nested\": {\n"
       "    \"a\": 1\n"
       "  }\n"
       "}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    StringWriter out;
    ASSERT_FALSE(writeRecord(out, fields, c.json, c.layout, c.heading));
    EXPECT_EQ(out.text, c.want);
  }
}

struct Row {
  std::string name;
  std::string place;
  std::string note;
};

void rowLine(std::string& out, const Row& r, bool measuring) {
  out += r.name + "\t" + r.place + "\t";
  if (!measuring) out += r.note;
  out += '\n';
}

// Both table writers against the aligner over the whole text: cells of
// several widths, characters of more than one byte, an empty table.
TEST(Tables, BothWritersMatchTheAligner) {
  const std::string header = "NAME\tPLACE\tNOTE\n";
  const std::vector<std::vector<Row>> tables = {
      {{"Ann", "Beet 1", "ok"}, {"Bärbel Größe", "", "last cell"}, {"", "Gewächshaus Süd", ""}},
      {},
  };
  for (const auto& rows : tables) {
    std::string whole = header;
    for (const Row& r : rows) rowLine(whole, r, false);
    const std::string want = alignColumns(whole);
    SCOPED_TRACE(want);

    StringWriter table;
    ASSERT_FALSE(writeTable<Row>(table, header, rows, rowLine));
    EXPECT_EQ(table.text, want);

    for (std::size_t budget : {std::size_t{64} << 20, std::size_t{16}}) {
      Spool records(budget);
      StreamedTable<2> streamed(header);
      for (const Row& r : rows) {
        std::string& cells = streamed.line();
        cells += r.name;
        streamed.endCell();
        cells += r.place;
        streamed.endCell();
        cells += r.note;
        ASSERT_FALSE(records.add(streamed.record()));
      }
      StringWriter out;
      ASSERT_FALSE(streamed.write(out, records));
      EXPECT_EQ(out.text, want) << "budget " << budget;
    }
  }
}

}  // namespace
}  // namespace verdanel::cli
