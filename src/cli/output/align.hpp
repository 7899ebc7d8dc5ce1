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
#include <vector>

#include "cli/output/io.hpp"
#include "core/error.hpp"

namespace verdanel::cli {

// The text of a table in pieces, read from the start by each pass. Each
// piece holds one or more whole lines; a line feed ends a line wherever it
// stands, also inside a piece, and a piece without a final line feed ends
// its last line all the same.
class LineSource {
 public:
  virtual ~LineSource() = default;
  // Starts again at the first piece.
  virtual void rewind() = 0;
  // The next piece; false after the last one. The text stays valid until
  // the next call. While measuring, the text after the last tab of a
  // piece's last line may be left out: it never counts towards a width.
  virtual bool next(std::string_view& text, bool measuring) = 0;
};

// The width the aligner gives a cell of n bytes: its characters.
std::size_t cellWidth(const char* p, std::size_t n);

// Aligns the lines and writes them; the writer's error.
Error alignLines(Writer& out, LineSource& lines);

// The measuring pass on its own, for text that arrives piece by piece (a
// listing measured while its rows stream in). Pieces hold whole lines, as
// a LineSource's do; the text after a piece's last tab may be left out.
class ColumnMeasure {
 public:
  void add(std::string_view piece);
  // The widths of the column runs; the measure is spent afterwards.
  std::vector<std::vector<std::size_t>> finish();

 private:
  std::vector<std::vector<std::size_t>> runs_;
  std::vector<std::size_t> open_;  // widest cell so far of each open run
};

// The writing pass on its own: the same lines again, padded to the measured
// widths and handed to the writer in large pieces.
class AlignedWriter {
 public:
  AlignedWriter(Writer& out, std::vector<std::vector<std::size_t>> runs);
  Error add(std::string_view piece);
  // Writes what is left; an error if the lines differ from those measured.
  Error finish();

 private:
  Writer& out_;
  std::vector<std::vector<std::size_t>> runs_;
  std::vector<std::size_t> next_;   // each column's next run
  std::vector<std::size_t> width_;  // width of each open run
  std::string chunk_;
  bool changed_ = false;
};

// Collects a table's text and aligns it on flush.
class ColumnAligner {
 public:
  explicit ColumnAligner(Writer& out) : out_(out) {}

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
