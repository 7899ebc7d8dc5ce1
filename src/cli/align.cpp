#include "cli/align.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/text.hpp"

namespace verdanel::cli {

namespace {

constexpr std::size_t kPadding = 2;
// Aligned output is handed to the writer in pieces of about this size.
constexpr std::size_t kChunk = 1 << 16;

// Characters of a cell; plain ASCII (the common case) is its byte count.
std::size_t cellWidth(const char* p, std::size_t n) {
  std::size_t i = 0;
  uint64_t high = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    high |= w;
  }
  for (; i < n; ++i) high |= static_cast<unsigned char>(p[i]);
  if ((high & 0x8080808080808080ULL) == 0) return n;
  return utf8Width(std::string_view(p, n));
}

// Calls cell(k, begin, length) for each tab-ended cell of every line and
// endLine(cells, begin, length, hasNewline) with the line's trailing text.
template <class Cell, class EndLine>
void scan(std::string_view text, Cell&& cell, EndLine&& endLine) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* lineEnd = nl ? nl : end;
    std::size_t k = 0;
    for (;;) {
      const char* tab = static_cast<const char*>(std::memchr(p, '\t', static_cast<std::size_t>(lineEnd - p)));
      if (tab == nullptr) break;
      cell(k++, p, static_cast<std::size_t>(tab - p));
      p = tab + 1;
    }
    endLine(k, p, static_cast<std::size_t>(lineEnd - p), nl != nullptr);
    p = nl ? nl + 1 : end;
  }
}

// The widths of the column runs, in the order in which each column's runs
// begin. A run of column k ends at the first line with no tab-ended cell k.
std::vector<std::vector<std::size_t>> columnRuns(std::string_view text) {
  std::vector<std::vector<std::size_t>> runs;
  std::vector<std::size_t> open;  // widest cell so far of each open run
  auto close = [&](std::size_t keep) {
    while (open.size() > keep) {
      runs[open.size() - 1].push_back(open.back() + kPadding);
      open.pop_back();
    }
  };
  scan(
      text,
      [&](std::size_t k, const char* p, std::size_t n) {
        std::size_t w = cellWidth(p, n);
        if (k < open.size()) {
          if (w > open[k]) open[k] = w;
        } else {
          open.push_back(w);
          if (runs.size() < open.size()) runs.emplace_back();
        }
      },
      [&](std::size_t cells, const char*, std::size_t, bool) { close(cells); });
  close(0);
  return runs;
}

}  // namespace

Error columnAligner::flush() {
  std::string text;
  text.swap(text_);
  const auto runs = columnRuns(text);

  std::vector<std::size_t> next(runs.size(), 0);  // each column's next run
  std::vector<std::size_t> width;                 // width of each open run
  std::string chunk;
  chunk.reserve(kChunk + 256);
  Error failed;
  auto emit = [&](bool last) {
    if (failed) return;
    if (chunk.size() >= kChunk || (last && !chunk.empty())) {
      failed = out_.write(chunk);
      chunk.clear();
    }
  };
  scan(
      text,
      [&](std::size_t k, const char* p, std::size_t n) {
        if (k >= width.size()) width.push_back(runs[k][next[k]++]);
        chunk.append(p, n);
        chunk.append(width[k] - cellWidth(p, n), ' ');
      },
      [&](std::size_t cells, const char* p, std::size_t n, bool newline) {
        width.resize(cells);
        chunk.append(p, n);
        if (newline) chunk.push_back('\n');
        emit(false);
      });
  emit(true);
  return failed;
}

std::string alignColumns(std::string_view text) {
  StringWriter out;
  columnAligner a(out);
  a.write(text);
  (void)a.flush();
  return out.text;
}

}  // namespace verdanel::cli
