// The aligned tables of the tool: a header line and one line per row, made
// one at a time from the rows (cells separated by tabs, the line ended by a
// line feed) and padded by the column aligner, which reads them twice; the
// text is never held whole. A listing whose rows stream in uses
// StreamedTable (cli/output/streamed_table.hpp) instead, which writes the
// same bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cli/output/align.hpp"
#include "cli/output/io.hpp"
#include "core/error.hpp"

namespace verdanel::cli {

// Appends a row's line to out. While measuring, the last cell may be left
// out: it never counts towards a width.
template <class Row>
using RowFormat = void (*)(std::string& out, const Row& row, bool measuring);

template <class Row>
class RowLines final : public LineSource {
 public:
  RowLines(std::string_view header, const std::vector<Row>& rows, RowFormat<Row> format)
      : header_(header), rows_(rows), format_(format) {}
  void rewind() override { next_ = 0; }
  bool next(std::string_view& line, bool measuring) override {
    if (next_ > rows_.size()) return false;
    if (next_++ == 0) {
      line = header_;
      return true;
    }
    buf_.clear();
    format_(buf_, rows_[next_ - 2], measuring);
    line = buf_;
    return true;
  }

 private:
  std::string_view header_;
  const std::vector<Row>& rows_;
  RowFormat<Row> format_;
  std::size_t next_ = 0;
  std::string buf_;
};

// Writes the header ("ID\tNAME\n") and the rows' lines, aligned.
template <class Row>
Error writeTable(Writer& out, std::string_view header, const std::vector<Row>& rows, RowFormat<Row> format) {
  RowLines<Row> lines(header, rows, format);
  return alignLines(out, lines);
}

}  // namespace verdanel::cli
