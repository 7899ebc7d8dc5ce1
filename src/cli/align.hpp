// The column aligner behind every text table of the tool. Text is split into
// cells at tab characters; within a run of consecutive lines that all have a
// tab-ended cell in a column, each such cell is padded with blanks to the
// width of the widest of them plus two. The text after a line's last tab is
// written unchanged. Widths count characters, not bytes.
//
// Nothing reaches the writer before the end: the widths of a column are
// known only once its run has ended. The lines are therefore read twice,
// once to measure the columns and once to write them, and only the widths of
// the runs are kept in between.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "cli/io.hpp"
#include "core/error.hpp"

namespace verdanel::cli {

// The text of a table in pieces, read from the start by each pass. Each
// piece holds one or more whole lines; a line feed ends a line wherever it
// stands, also inside a piece, and a piece without a final line feed ends
// its last line all the same.
class lineSource {
 public:
  virtual ~lineSource() = default;
  // Starts again at the first piece.
  virtual void rewind() = 0;
  // The next piece; false after the last one. The text stays valid until
  // the next call. While measuring, the text after the last tab of a
  // piece's last line may be left out: it never counts towards a width.
  virtual bool next(std::string_view& text, bool measuring) = 0;
};

// Aligns the lines and writes them; the writer's error.
Error alignLines(Writer& out, lineSource& lines);

// Collects a table's text and aligns it on flush.
class columnAligner {
 public:
  explicit columnAligner(Writer& out) : out_(out) {}

  // Appends text; lines may arrive in any pieces.
  void write(std::string_view text) { text_.append(text); }

  // Writes the aligned text and empties the buffer; the writer's error.
  Error flush();

 private:
  Writer& out_;
  std::string text_;
};

// The aligned form of a whole text.
std::string alignColumns(std::string_view text);

}  // namespace verdanel::cli
