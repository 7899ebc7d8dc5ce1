// The aligned table of a listing whose rows stream in: each line is
// measured as it is made and kept in a spool as its cells' lengths and
// bytes; once all have arrived, the lines are padded to the final widths in
// one pass. Every line has the same kPadded padded cells and one last cell
// (values in their terminal form hold no tab or line feed), so each column
// is one run of the column aligner: the bytes are those alignLines makes of
// the same lines (cli/output/table.hpp).
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "cli/output/align.hpp"
#include "cli/output/io.hpp"
#include "cli/output/spool.hpp"
#include "core/error.hpp"

namespace verdanel::cli {

namespace streamed_table {

// Each column is as wide as its widest cell plus this.
inline constexpr std::size_t kPadding = 2;
// Output goes to the writer in pieces of about this size.
inline constexpr std::size_t kChunk = std::size_t{1} << 18;

// Bytes a table line may be written past its end, and as many blanks.
inline constexpr std::size_t kSlack = 32;
inline constexpr char kBlanks[kSlack + 1] = "                                ";

inline Error damaged() { return Error::make("read temporary file: damaged record"); }

// The most bytes a number takes.
inline constexpr std::size_t kNumberMax = 10;
inline char* putNumber(char* p, std::size_t n) {
  for (; n >= 0x80; n >>= 7) *p++ = static_cast<char>((n & 0x7F) | 0x80);
  *p++ = static_cast<char>(n);
  return p;
}

inline bool takeNumber(const char*& p, const char* end, std::size_t& n) {
  n = 0;
  for (unsigned shift = 0; p < end && shift < 64; shift += 7) {
    const auto b = static_cast<unsigned char>(*p++);
    n |= static_cast<std::size_t>(b & 0x7F) << shift;
    if (b < 0x80) return true;
  }
  return false;
}

}  // namespace streamed_table

// A table line in the spool: for each padded cell its byte length and the
// bytes it has beyond its characters, as base-128 numbers; then the cells'
// bytes, the time last. The widths are measured as the lines are made, and
// the spool's lines are padded with them once all have arrived.
template <std::size_t kPadded>
class StreamedTable {
 public:
  // The header line: kPadded cells ended by a tab, the last cell, a line
  // feed.
  explicit StreamedTable(std::string_view header) {
    std::size_t start = 0;
    for (std::size_t k = 0; k < kPadded; ++k) {
      const std::size_t tab = header.find('\t', start);
      cells_.append(header.substr(start, tab - start));
      ends_[k] = cells_.size();
      start = tab + 1;
    }
    cells_.append(header.substr(start, header.find('\n', start) - start));
    header_ = std::string(record());
  }

  // A line is made by appending its padded cells to line(), calling
  // endCell() after each, then appending the last cell; record() then
  // measures it and returns it as it goes into the spool.
  std::string& line() {
    cells_.clear();
    cell_ = 0;
    return cells_;
  }
  void endCell() {
    known_[cell_] = false;
    ends_[cell_++] = cells_.size();
  }
  // The same for a cell whose width in characters is known already.
  void endCell(std::size_t width) {
    known_[cell_] = true;
    widths_[cell_] = width;
    ends_[cell_++] = cells_.size();
  }

  // Writes the header and the spool's lines, padded.
  Error write(Writer& out, Spool& records) {
    return writeFrom(out, [&](const std::function<Error(std::string_view)>& put) { return records.each(put); });
  }

  // The same for lines that are not kept: each(put) hands put every
  // record once more, as record() made it when the line was measured (a
  // table whose lines can be made again from what is kept anyway, so that
  // only their widths need to be held).
  template <typename Each>
  Error writeFrom(Writer& out, Each&& each) {
    std::size_t width[kPadded];
    std::size_t line = 1;  // the most a line adds to its record
    for (std::size_t k = 0; k < kPadded; ++k) {
      width[k] = widest_[k] + streamed_table::kPadding;
      line += width[k];
    }
    std::string chunk(streamed_table::kChunk, '\0');
    std::size_t used = 0;
    auto put = [&](std::string_view r) -> Error {
      const char* p = r.data();
      const char* end = p + r.size();
      std::size_t len[kPadded], extra[kPadded];
      for (std::size_t k = 0; k < kPadded; ++k) {
        if (!streamed_table::takeNumber(p, end, len[k]) || !streamed_table::takeNumber(p, end, extra[k]))
          return streamed_table::damaged();
      }
      if (chunk.size() - used < r.size() + line + streamed_table::kSlack) {
        if (Error err = out.write(std::string_view(chunk.data(), used))) return err;
        used = 0;
        if (chunk.size() < r.size() + line + streamed_table::kSlack)
          chunk.resize(r.size() + line + streamed_table::kSlack);
      }
      char* o = chunk.data() + used;
      for (std::size_t k = 0; k < kPadded; ++k) {
        if (len[k] > static_cast<std::size_t>(end - p) || extra[k] > len[k] || len[k] - extra[k] > widest_[k]) {
          return streamed_table::damaged();
        }
        // Cells are short: copied, and padded, streamed_table::kSlack bytes at a time,
        // the excess overwritten by what follows.
        if (len[k] <= streamed_table::kSlack && end - p >= static_cast<std::ptrdiff_t>(streamed_table::kSlack)) {
          std::memcpy(o, p, streamed_table::kSlack);
        } else {
          std::memcpy(o, p, len[k]);
        }
        o += len[k];
        p += len[k];
        const std::size_t pad = width[k] - (len[k] - extra[k]);
        if (pad <= streamed_table::kSlack) {
          std::memcpy(o, streamed_table::kBlanks, streamed_table::kSlack);
        } else {
          std::memset(o, ' ', pad);
        }
        o += pad;
      }
      std::memcpy(o, p, static_cast<std::size_t>(end - p));
      o += end - p;
      *o++ = '\n';
      used = static_cast<std::size_t>(o - chunk.data());
      return {};
    };
    if (Error err = put(header_)) return err;
    if (Error err = each(std::function<Error(std::string_view)>(put))) return err;
    return out.write(std::string_view(chunk.data(), used));
  }

  // The record of the cells in line(), ended where endCell was called;
  // widens the columns.
  std::string_view record() {
    record_.resize(recordBound());
    record_.resize(static_cast<std::size_t>(putRecord(record_.data()) - record_.data()));
    return record_;
  }

  // The same written at p, which has room for recordBound() bytes (a
  // spool's Spool::addMade); returns its end.
  std::size_t recordBound() const { return cells_.size() + kPadded * 2 * streamed_table::kNumberMax; }
  char* putRecord(char* p) {
    std::size_t start = 0;
    for (std::size_t k = 0; k < kPadded; ++k) {
      const std::size_t len = ends_[k] - start;
      const std::size_t w = known_[k] ? widths_[k] : cellWidth(cells_.data() + start, len);
      if (w > widest_[k]) widest_[k] = w;
      p = streamed_table::putNumber(p, len);
      p = streamed_table::putNumber(p, len - w);
      start = ends_[k];
    }
    std::memcpy(p, cells_.data(), cells_.size());
    return p + cells_.size();
  }

 private:
  std::string cells_;
  std::string record_;
  std::size_t cell_ = 0;
  std::size_t ends_[kPadded] = {};
  bool known_[kPadded] = {};
  std::size_t widths_[kPadded] = {};
  std::size_t widest_[kPadded] = {};
  std::string header_;
};

}  // namespace verdanel::cli
