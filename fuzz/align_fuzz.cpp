// The column aligner against a plain re-computation of the layout: for each
// column, the runs of consecutive lines that have a tab-ended cell there,
// each cell padded to the widest of its run plus two, widths in characters.
// Text fed in pieces, or from a line source, gives the same result as text
// fed at once, and a writer's failure is reported.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/output/align.hpp"
#include "cli/output/io.hpp"
#include "support.hpp"

using fuzzsupport::show;

namespace {

struct Line {
  std::vector<std::string_view> cells;  // the tab-ended cells
  std::string_view rest;                // after the last tab
  bool newline = false;
};

std::vector<Line> splitLines(std::string_view text) {
  std::vector<Line> lines;
  while (!text.empty()) {
    Line line;
    std::size_t nl = text.find('\n');
    std::string_view body = text.substr(0, nl);
    line.newline = nl != std::string_view::npos;
    text = line.newline ? text.substr(nl + 1) : std::string_view();
    for (std::size_t tab; (tab = body.find('\t')) != std::string_view::npos;) {
      line.cells.push_back(body.substr(0, tab));
      body = body.substr(tab + 1);
    }
    line.rest = body;
    lines.push_back(line);
  }
  return lines;
}

std::string referenceAlign(const std::vector<Line>& lines) {
  // For every column the lines that have a cell in it, in order.
  std::vector<std::vector<std::size_t>> columns;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].cells.size() > columns.size()) columns.resize(lines[i].cells.size());
    for (std::size_t k = 0; k < lines[i].cells.size(); ++k) columns[k].push_back(i);
  }
  std::vector<std::vector<std::size_t>> width(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) width[i].resize(lines[i].cells.size());
  for (std::size_t k = 0; k < columns.size(); ++k) {
    const auto& in = columns[k];
    for (std::size_t a = 0; a < in.size();) {
      std::size_t b = a;
      std::size_t widest = 0;
      while (b < in.size() && in[b] == in[a] + (b - a)) {
        widest = std::max(widest, fuzzsupport::characters(lines[in[b]].cells[k]));
        ++b;
      }
      for (std::size_t m = a; m < b; ++m) width[in[m]][k] = widest + 2;
      a = b;
    }
  }

  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (std::size_t k = 0; k < lines[i].cells.size(); ++k) {
      const auto cell = lines[i].cells[k];
      out.append(cell);
      out.append(width[i][k] - fuzzsupport::characters(cell), ' ');
    }
    out.append(lines[i].rest);
    if (lines[i].newline) out += '\n';
  }
  return out;
}

class FailingWriter final : public verdanel::cli::Writer {
 public:
  verdanel::Error write(std::string_view) override {
    ++writes;
    return verdanel::Error::make("disk full");
  }
  verdanel::Error flush() override { return {}; }
  int writes = 0;
};

// The text in pieces of one to three whole lines. Each piece is handed out
// in a buffer of its own that the next call frees, so that a view kept past
// its time is a use after free. While measuring, every other piece comes
// without the text after the last tab of its last line, as a source may
// leave it out then.
class OwnPieces final : public verdanel::cli::LineSource {
 public:
  OwnPieces(std::string_view text, uint32_t seed) {
    while (!text.empty()) {
      seed = seed * 1103515245u + 12345u;
      std::size_t end = 0;
      for (uint32_t lines = 1 + (seed >> 16) % 3; lines > 0 && end < text.size(); --lines) {
        const std::size_t nl = text.find('\n', end);
        end = nl == std::string_view::npos ? text.size() : nl + 1;
      }
      pieces_.emplace_back(text.substr(0, end));
      text.remove_prefix(end);
    }
  }
  void rewind() override { pos_ = 0; }
  bool next(std::string_view& text, bool measuring) override {
    current_.reset();
    if (pos_ >= pieces_.size()) return false;
    std::string piece = pieces_[pos_];
    if (measuring && pos_ % 2 == 1) {
      std::size_t end = piece.size();
      if (end > 0 && piece[end - 1] == '\n') --end;
      const std::size_t nl = end == 0 ? std::string::npos : piece.rfind('\n', end - 1);
      const std::size_t start = nl == std::string::npos ? 0 : nl + 1;
      const std::size_t tab = end == start ? std::string::npos : piece.rfind('\t', end - 1);
      if (tab != std::string::npos && tab >= start) piece.erase(tab + 1);
    }
    current_ = std::make_unique<std::string>(std::move(piece));
    text = *current_;
    ++pos_;
    return true;
  }

 private:
  std::vector<std::string> pieces_;
  std::size_t pos_ = 0;
  std::unique_ptr<std::string> current_;
};

uint32_t hash(std::string_view s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

void check(std::string_view text) {
  const std::vector<Line> lines = splitLines(text);
  const std::string want = referenceAlign(lines);
  const std::string got = verdanel::cli::alignColumns(text);
  FUZZ_CHECK(got == want, "aligned %s\ngot  %s\nwant %s", show(text).c_str(), show(got).c_str(), show(want).c_str());
  FUZZ_CHECK(got.find('\t') == std::string::npos, "a tab survived");

  // The same text in pieces of zero to eight bytes.
  verdanel::cli::StringWriter out;
  verdanel::cli::ColumnAligner aligner(out);
  uint32_t h = hash(text);
  for (std::size_t i = 0; i < text.size();) {
    h = h * 1103515245u + 12345u;
    const std::size_t n = std::min<std::size_t>(text.size() - i, (h >> 16) % 9);
    aligner.write(text.substr(i, n));
    i += n;
  }
  FUZZ_CHECK(out.text.empty(), "output before the flush");
  FUZZ_CHECK(!aligner.flush(), "flush failed");
  FUZZ_CHECK(out.text == want, "pieces gave %s", show(out.text).c_str());
  FUZZ_CHECK(!aligner.flush() && out.text == want, "a second flush wrote again");

  OwnPieces source(text, hash(text));
  verdanel::cli::StringWriter fromSource;
  FUZZ_CHECK(!verdanel::cli::alignLines(fromSource, source), "alignLines failed");
  FUZZ_CHECK(fromSource.text == want, "a line source gave %s", show(fromSource.text).c_str());

  FailingWriter failing;
  verdanel::cli::ColumnAligner broken(failing);
  broken.write(text);
  const verdanel::Error err = broken.flush();
  FUZZ_CHECK(bool(err) == !want.empty(), "writer failure %s for output of %zu bytes", err ? "reported" : "lost",
             want.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(text);
  // Now and then the text as lines repeated past the size of the pieces in
  // which the aligner hands its output to the writer (it cuts them at line
  // ends), with runs that span pieces.
  if (size > 0 && hash(text) % 256 == 0) {
    std::string line(text);
    if (line.back() != '\n') line += '\n';
    std::string big;
    while (big.size() < (1u << 16) + 4096) big.append(line);
    check(big);
  }
  return 0;
}
