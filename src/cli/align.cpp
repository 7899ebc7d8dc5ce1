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

// Calls cell(k, begin, length) for each tab-ended cell of the line and
// returns the number of such cells; rest is the text after the last tab.
template <class Cell>
std::size_t cells(std::string_view line, std::string_view& rest, Cell&& cell) {
  const char* p = line.data();
  const char* end = p + line.size();
  std::size_t k = 0;
  while (const char* tab = static_cast<const char*>(std::memchr(p, '\t', static_cast<std::size_t>(end - p)))) {
    cell(k++, p, static_cast<std::size_t>(tab - p));
    p = tab + 1;
  }
  rest = std::string_view(p, static_cast<std::size_t>(end - p));
  return k;
}

// Calls line(text, newline) for each line of a piece.
template <class Line>
void eachLine(std::string_view piece, Line&& line) {
  while (!piece.empty()) {
    const char* nl = static_cast<const char*>(std::memchr(piece.data(), '\n', piece.size()));
    if (nl == nullptr) {
      line(piece, false);
      return;
    }
    std::size_t n = static_cast<std::size_t>(nl - piece.data());
    line(piece.substr(0, n), true);
    piece.remove_prefix(n + 1);
  }
}

// The widths of the column runs, in the order in which each column's runs
// begin. A run of column k ends at the first line with no tab-ended cell k.
std::vector<std::vector<std::size_t>> columnRuns(lineSource& lines) {
  std::vector<std::vector<std::size_t>> runs;
  std::vector<std::size_t> open;  // widest cell so far of each open run
  auto close = [&](std::size_t keep) {
    while (open.size() > keep) {
      runs[open.size() - 1].push_back(open.back() + kPadding);
      open.pop_back();
    }
  };
  std::string_view piece, rest;
  lines.rewind();
  while (lines.next(piece, true)) {
    eachLine(piece, [&](std::string_view line, bool) {
      std::size_t n = cells(line, rest, [&](std::size_t k, const char* p, std::size_t len) {
        std::size_t w = cellWidth(p, len);
        if (k < open.size()) {
          if (w > open[k]) open[k] = w;
        } else {
          open.push_back(w);
          if (runs.size() < open.size()) runs.emplace_back();
        }
      });
      close(n);
    });
  }
  close(0);
  return runs;
}

// A text held in memory, as one piece.
class wholeText final : public lineSource {
 public:
  explicit wholeText(std::string_view text) : text_(text) {}
  void rewind() override { done_ = false; }
  bool next(std::string_view& text, bool) override {
    if (done_ || text_.empty()) return false;
    done_ = true;
    text = text_;
    return true;
  }

 private:
  std::string_view text_;
  bool done_ = false;
};

}  // namespace

Error alignLines(Writer& out, lineSource& lines) {
  const auto runs = columnRuns(lines);
  std::vector<std::size_t> next(runs.size(), 0);  // each column's next run
  std::vector<std::size_t> width;                 // width of each open run
  std::string chunk;
  chunk.reserve(kChunk + 256);
  bool changed = false;
  std::string_view piece, rest;
  lines.rewind();
  while (lines.next(piece, false)) {
    eachLine(piece, [&](std::string_view line, bool newline) {
      std::size_t n = cells(line, rest, [&](std::size_t k, const char* p, std::size_t len) {
        const std::size_t w = cellWidth(p, len);
        if (k >= width.size()) {
          // A source that gave other lines the second time has no measured run here.
          if (k < runs.size() && next[k] < runs[k].size()) {
            width.push_back(runs[k][next[k]++]);
          } else {
            changed = true;
            width.push_back(w + kPadding);
          }
        }
        chunk.append(p, len);
        chunk.append(width[k] > w ? width[k] - w : 0, ' ');
        if (width[k] <= w) changed = true;
      });
      width.resize(n);
      chunk.append(rest);
      if (newline) chunk.push_back('\n');
    });
    if (chunk.size() >= kChunk) {
      if (auto err = out.write(chunk)) return err;
      chunk.clear();
    }
  }
  if (changed) return Error::make("align: the lines changed between the two passes");
  if (chunk.empty()) return {};
  return out.write(chunk);
}

Error columnAligner::flush() {
  std::string text;
  text.swap(text_);
  wholeText lines(text);
  return alignLines(out_, lines);
}

std::string alignColumns(std::string_view text) {
  StringWriter out;
  wholeText lines(text);
  (void)alignLines(out, lines);
  return out.text;
}

}  // namespace verdanel::cli
