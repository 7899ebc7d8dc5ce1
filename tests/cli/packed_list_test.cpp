// The compact rows of a listing and the JSON array written from them.
#include "cli/output/packed_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/output/io.hpp"
#include "cli/output/spool.hpp"

namespace verdanel {
namespace {

TEST(PackedRows, FieldsComeBackAsTheyWentIn) {
  struct Fields {
    int64_t n;
    bool b;
    std::string text;
    Timestamp t;
  };
  const std::vector<Fields> cases = {
      {0, false, "", Timestamp{0, 0, 0}},
      {INT64_MAX, true, std::string("nul\0inside", 10), Timestamp::infinity()},
      {INT64_MIN, false, std::string(70000, 'x'), Timestamp::minusInfinity()},
      {-1, true, "Zoë", Timestamp{1777629600, 123456789, -34200}},
  };
  for (const Fields& f : cases) {
    std::string record;
    cli::RowPacker p(record);
    p.number(f.n);
    p.text(f.text);
    p.flag(f.b);
    p.time(f.t);
    p.text("");

    cli::RowReader r(record);
    EXPECT_EQ(r.number(), f.n);
    EXPECT_EQ(r.text(), f.text);
    EXPECT_EQ(r.flag(), f.b);
    EXPECT_EQ(r.time(), f.t);
    EXPECT_EQ(r.text(), "");
    EXPECT_TRUE(r.ok());

    // A record cut short, or one with more than its fields, is not read as
    // a row.
    cli::RowReader shorter(std::string_view(record).substr(0, record.size() - 1));
    (void)shorter.number();
    (void)shorter.text();
    (void)shorter.flag();
    (void)shorter.time();
    EXPECT_EQ(shorter.text(), "");
    EXPECT_FALSE(shorter.ok());
    const std::string extra = record + "x";
    cli::RowReader longer(extra);
    (void)longer.number();
    (void)longer.text();
    (void)longer.flag();
    (void)longer.time();
    (void)longer.text();
    EXPECT_FALSE(longer.ok());
  }
}

// The object of a record: its text as a JSON string, in an object.
bool object(std::string& out, std::string_view record) {
  cli::RowReader r(record);
  const std::string_view text = r.text();
  if (!r.ok()) return false;
  out += "{\n    \"text\": \"";
  out.append(text);
  out += "\"\n  }";
  return true;
}

// The array as the records' objects joined, written at once.
std::string expected(const std::vector<std::string>& texts) {
  if (texts.empty()) return "[]\n";
  std::string out = "[\n  ";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i != 0) out += ",\n  ";
    out += "{\n    \"text\": \"" + texts[i] + "\"\n  }";
  }
  return out + "\n]\n";
}

class FailingWriter final : public cli::Writer {
 public:
  explicit FailingWriter(int okWrites) : ok_(okWrites) {}
  Error write(std::string_view) override { return ok_-- > 0 ? Error() : Error::make("write standard output: broken"); }
  Error flush() override { return {}; }

 private:
  int ok_;
};

// Written by several threads, a batch each, the array is byte for byte the
// one made in order, for none, one, and many more records than the threads
// have batches; a record that is not what was packed, or an output that
// fails, ends it with the error.
TEST(PackedRows, TheJSONArrayComesOutInOrder) {
  for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{60000}}) {
    for (std::size_t budget : {std::size_t{64} << 20, std::size_t{1} << 16}) {
      SCOPED_TRACE(std::to_string(count) + " records, budget " + std::to_string(budget));
      std::vector<std::string> texts;
      cli::Spool records(budget);
      std::string record;
      for (std::size_t i = 0; i < count; ++i) {
        texts.push_back("row " + std::to_string(i) + std::string(i % 61, 'r'));
        cli::RowPacker p(record);
        p.text(texts.back());
        ASSERT_FALSE(records.add(record));
      }
      cli::StringWriter out;
      ASSERT_FALSE(cli::writeJSONList(out, records, object));
      EXPECT_TRUE(out.text == expected(texts)) << out.text.substr(0, 300);
      if (count < 60000) continue;

      EXPECT_EQ(cli::writeJSONList(out, records,
                                   [](std::string& o, std::string_view r) {
                                     return r.find("row 55555") == std::string_view::npos && object(o, r);
                                   })
                    .message(),
                "read temporary file: damaged record");
      for (int okWrites : {0, 3}) {
        FailingWriter failing(okWrites);
        EXPECT_EQ(cli::writeJSONList(failing, records, object).message(), "write standard output: broken");
      }
    }
  }
}

}  // namespace
}  // namespace verdanel
