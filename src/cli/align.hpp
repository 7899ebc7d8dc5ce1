// The column aligner behind every text table of the tool. Text is split into
// cells at tab characters; within a run of consecutive lines that all have a
// tab-ended cell in a column, each such cell is padded with blanks to the
// width of the widest of them plus two. The text after a line's last tab is
// written unchanged. Widths count characters, not bytes.
//
// The whole text is kept in one buffer and nothing reaches the writer before
// flush: the widths of a column are known only once its run has ended. The
// layout is worked out from the buffer itself, so even a table of a million
// lines costs little more than its text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "cli/io.hpp"
#include "core/error.hpp"

namespace verdanel::cli {

class columnAligner {
 public:
  explicit columnAligner(Writer& out) : out_(out) {}

  // Appends text; lines may arrive in any pieces.
  void write(std::string_view text) { text_.append(text); }
  void write(char c) { text_.push_back(c); }

  // Room for this many bytes of text, so that a large table is not copied
  // while it grows.
  void reserve(std::size_t bytes) { text_.reserve(bytes); }

  // Writes the aligned text and empties the buffer; the writer's error.
  Error flush();

 private:
  Writer& out_;
  std::string text_;
};

// The aligned form of a whole text.
std::string alignColumns(std::string_view text);

}  // namespace verdanel::cli
