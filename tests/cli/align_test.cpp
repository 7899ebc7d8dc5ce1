// The column aligner of the text tables.
#include <gtest/gtest.h>

#include "cli/output/align.hpp"
#include "cli/output/io.hpp"

namespace verdanel::cli {
namespace {

TEST(ColumnAligner, Cases) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"no tabs", "plain\nlines\n", "plain\nlines\n"},
      {"widest cell plus two", "a\tb\nccc\td\n", "a    b\nccc  d\n"},
      {"trailing cell never padded", "x\tshort\nx\ta much longer tail\n", "x  short\nx  a much longer tail\n"},
      {"cell ended by a tab at the line end is padded", "a\tb\t\nccc\td\t\n", "a    b  \nccc  d  \n"},
      // Widths count characters: "ü" and "€" are one column each.
      {"multi-byte widths", "Jürgen\t1\nAl\t2\n€€€€€€€\t3\n", "Jürgen   1\nAl       2\n€€€€€€€  3\n"},
      {"invalid byte counts as one", "\xff\xfe\tx\nabc\ty\n", "\xff\xfe   x\nabc  y\n"},
      // A line without the column ends the run: the lines after it are
      // aligned among themselves.
      {"runs end at a line without the column", "a\tb\nno tab here\nlonger\tc\nx\td\n",
       "a  b\nno tab here\nlonger  c\nx       d\n"},
      {"second column has its own runs", "a\tb\tc\naa\tbbbbbb\nx\ty\tz\n", "a   b  c\naa  bbbbbb\nx   y  z\n"},
      {"empty cells", "\tb\nlong\t\n", "      b\nlong  \n"},
      {"last line without line feed", "ab\tc\nd\te", "ab  c\nd   e"},
      {"the five account labels", "ID:\t7\nName:\tA\nEmail:\ta@b.c\nActive:\ttrue\nRole:\tx\n",
       "ID:      7\nName:    A\nEmail:   a@b.c\nActive:  true\nRole:    x\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(alignColumns(c.in), c.want);
  }
}

TEST(ColumnAligner, NothingReachesTheWriterBeforeFlush) {
  StringWriter out;
  ColumnAligner a(out);
  a.write("ID\tNAME\n");
  a.write("1\tAnna");  // a line may arrive in pieces
  a.write(" Berg\n22\tBo\n");
  EXPECT_EQ(out.text, "");
  EXPECT_FALSE(a.flush());
  EXPECT_EQ(out.text, "ID  NAME\n1   Anna Berg\n22  Bo\n");
  // The buffer starts empty again.
  EXPECT_FALSE(a.flush());
  EXPECT_EQ(out.text, "ID  NAME\n1   Anna Berg\n22  Bo\n");
}

// Hands out a table one piece at a time and leaves out the trailing cells
// while the aligner measures, as the account table does.
class Pieces final : public LineSource {
 public:
  explicit Pieces(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
  void rewind() override { next_ = 0; }
  bool next(std::string_view& text, bool measuring) override {
    if (next_ == pieces_.size()) return false;
    buf_ = pieces_[next_++];
    if (measuring) {
      std::size_t tab = buf_.rfind('\t');
      if (tab != std::string::npos) buf_ = buf_.substr(0, tab + 1) + (buf_.back() == '\n' ? "\n" : "");
    }
    text = buf_;
    return true;
  }

 private:
  std::vector<std::string> pieces_;
  std::size_t next_ = 0;
  std::string buf_;
};

TEST(ColumnAligner, PiecesAlignAsTheWholeText) {
  // A line feed inside a piece (a name holding one) ends a line there.
  const std::vector<std::string> pieces = {"ID\tNAME\tCREATED\n", "1\tAnna\t2026-05-01T10:00:00Z\n",
                                           "2\tZeile eins\nZeile zwei\tx\t2026-05-02T10:00:00Z\n",
                                           "333\tÜberlänge Ü\t2026-05-03T10:00:00Z\n", "4\tno line feed"};
  std::string whole;
  for (const auto& p : pieces) whole += p;
  Pieces source(pieces);
  StringWriter out;
  ASSERT_FALSE(alignLines(out, source));
  EXPECT_EQ(out.text, alignColumns(whole));
  EXPECT_EQ(out.text,
            "ID          NAME  CREATED\n"
            "1           Anna  2026-05-01T10:00:00Z\n"
            "2           Zeile eins\n"
            "Zeile zwei  x            2026-05-02T10:00:00Z\n"
            "333         Überlänge Ü  2026-05-03T10:00:00Z\n"
            "4           no line feed");
}

class FailingWriter final : public Writer {
 public:
  Error write(std::string_view) override { return Error::make("write standard output: No space left on device"); }
  Error flush() override { return {}; }
};

TEST(ColumnAligner, FlushReturnsTheWritersError) {
  FailingWriter out;
  ColumnAligner a(out);
  a.write("a\tb\n");
  EXPECT_EQ(a.flush().message(), "write standard output: No space left on device");
}

TEST(ColumnAligner, LargeTableInPieces) {
  // More output than one piece handed to the writer; every line aligned to
  // the widest id of the whole run.
  std::string in, want;
  for (int i = 1; i <= 20000; ++i) {
    in += std::to_string(i) + "\tn\n";
    std::string id = std::to_string(i);
    want += id + std::string(5 + 2 - id.size(), ' ') + "n\n";
  }
  EXPECT_EQ(alignColumns(in), want);
}

}  // namespace
}  // namespace verdanel::cli
