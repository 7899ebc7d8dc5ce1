#include "cli/output/align.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/text.hpp"

namespace verdanel::cli {

namespace {

constexpr std::size_t kPadding = 2;
// Aligned output is handed to the writer in pieces of about this size.
constexpr std::size_t kChunk = 1 << 16;

// Calls cell(k, begin, length, width) for each tab-ended cell of the line
// and returns the number of such cells; rest is the text after the last tab.
template <class Cell>
std::size_t cells(std::string_view line, std::string_view& rest, Cell&& cell) {
  const char* p = line.data();
  const char* end = p + line.size();
  std::size_t k = 0;
  while (const char* tab = static_cast<const char*>(std::memchr(p, '\t', static_cast<std::size_t>(end - p)))) {
    const auto len = static_cast<std::size_t>(tab - p);
    cell(k++, p, len, cellWidth(p, len));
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

// A text held in memory, as one piece.
class WholeText final : public LineSource {
 public:
  explicit WholeText(std::string_view text) : text_(text) {}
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

// Plain ASCII (the common case) is told eight bytes at a time.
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

void ColumnMeasure::add(std::string_view piece) {
  // The runs of each column are kept in the order in which they begin. A run
  // of column k ends at the first line with no tab-ended cell k.
  std::string_view rest;
  eachLine(piece, [&](std::string_view line, bool) {
    std::size_t n = cells(line, rest, [&](std::size_t k, const char*, std::size_t, std::size_t w) {
      if (k < open_.size()) {
        if (w > open_[k]) open_[k] = w;
      } else {
        open_.push_back(w);
        if (runs_.size() < open_.size()) runs_.emplace_back();
      }
    });
    while (open_.size() > n) {
      runs_[open_.size() - 1].push_back(open_.back() + kPadding);
      open_.pop_back();
    }
  });
}

std::vector<std::vector<std::size_t>> ColumnMeasure::finish() {
  add("\n");  // an empty line closes every open run
  return std::move(runs_);
}

AlignedWriter::AlignedWriter(Writer& out, std::vector<std::vector<std::size_t>> runs)
    : out_(out), runs_(std::move(runs)), next_(runs_.size(), 0) {
  chunk_.reserve(kChunk + 256);
}

Error AlignedWriter::add(std::string_view piece) {
  std::string_view rest;
  eachLine(piece, [&](std::string_view line, bool newline) {
    std::size_t n = cells(line, rest, [&](std::size_t k, const char* p, std::size_t len, std::size_t w) {
      if (k >= width_.size()) {
        // A source that gave other lines the second time has no measured run here.
        if (k < runs_.size() && next_[k] < runs_[k].size()) {
          width_.push_back(runs_[k][next_[k]++]);
        } else {
          changed_ = true;
          width_.push_back(w + kPadding);
        }
      }
      chunk_.append(p, len);
      chunk_.append(width_[k] > w ? width_[k] - w : 0, ' ');
      if (width_[k] <= w) changed_ = true;
    });
    width_.resize(n);
    chunk_.append(rest);
    if (newline) chunk_.push_back('\n');
  });
  if (chunk_.size() >= kChunk) {
    if (auto err = out_.write(chunk_)) return err;
    chunk_.clear();
  }
  return {};
}

Error AlignedWriter::finish() {
  if (changed_) return Error::make("align: the lines changed between the two passes");
  if (chunk_.empty()) return {};
  Error err = out_.write(chunk_);
  chunk_.clear();
  return err;
}

Error alignLines(Writer& out, LineSource& lines) {
  ColumnMeasure measure;
  std::string_view piece;
  lines.rewind();
  while (lines.next(piece, true)) measure.add(piece);
  AlignedWriter writer(out, measure.finish());
  lines.rewind();
  while (lines.next(piece, false)) {
    if (auto err = writer.add(piece)) return err;
  }
  return writer.finish();
}

Error ColumnAligner::flush() {
  std::string text;
  text.swap(text_);
  WholeText lines(text);
  return alignLines(out_, lines);
}

std::string alignColumns(std::string_view text) {
  StringWriter out;
  WholeText lines(text);
  (void)alignLines(out, lines);
  return out.text;
}

}  // namespace verdanel::cli
