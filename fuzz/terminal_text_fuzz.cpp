// The terminal form of a value against a re-computation from the table of
// well-formed UTF-8: every control character (C0, DEL, C1), bidirectional
// override and isolate, and every byte that starts no well-formed sequence
// becomes a visible escape, and everything else is copied. The result is
// well-formed UTF-8 without any such character, a second pass changes
// nothing, and values in a table row keep that row one line with one cell
// per value.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "cli/output/align.hpp"
#include "core/text.hpp"
#include "support.hpp"

using fuzzsupport::show;

namespace {

unsigned codePoint(std::string_view s, std::size_t i, std::size_t len) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  switch (len) {
    case 1: return b(0);
    case 2: return (b(0) & 0x1Fu) << 6 | (b(1) & 0x3Fu);
    case 3: return (b(0) & 0x0Fu) << 12 | (b(1) & 0x3Fu) << 6 | (b(2) & 0x3Fu);
    default: return (b(0) & 0x07u) << 18 | (b(1) & 0x3Fu) << 12 | (b(2) & 0x3Fu) << 6 | (b(3) & 0x3Fu);
  }
}

bool actsOnTerminal(unsigned cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// Invisible and bidirectional marks that would make two different values
// print alike.
bool hidden(unsigned cp) {
  return cp == 0xAD || cp == 0x61C || cp == 0x180E || (cp >= 0x200B && cp <= 0x200F) || cp == 0x2028 || cp == 0x2029 ||
         (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB) ||
         (cp >= 0xE0000 && cp <= 0xE007F);
}

std::string reference(std::string_view s) {
  std::string out;
  char buf[16];
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = fuzzsupport::wellFormedLength(s, i);
    if (len == 0) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += buf;
      ++i;
      continue;
    }
    const unsigned cp = codePoint(s, i, len);
    if (cp == '\\') {
      out += "\\\\";
    } else if (!actsOnTerminal(cp) && !hidden(cp)) {
      out.append(s.substr(i, len));
    } else if (cp > 0xFFFF) {
      std::snprintf(buf, sizeof buf, "\\U%08x", cp);
      out += buf;
    } else if (cp == '\t' || cp == '\n' || cp == '\r' || cp == '\a' || cp == '\b' || cp == '\f' || cp == '\v') {
      out += '\\';
      out += "tnrabfv"[std::string_view("\t\n\r\a\b\f\v").find(static_cast<char>(cp))];
    } else if (cp < 0x80) {
      std::snprintf(buf, sizeof buf, "\\x%02x", cp);
      out += buf;
    } else {
      std::snprintf(buf, sizeof buf, "\\u%04x", cp);
      out += buf;
    }
    i += len;
  }
  return out;
}

void check(std::string_view in) {
  const std::string got = verdanel::terminalText(in);
  const std::string want = reference(in);
  // A zero-width joiner inside an emoji sequence is kept so that the picture
  // stays whole; the unit tests cover that rule, the reference does not.
  const bool joiner = in.find("\xe2\x80\x8d") != std::string_view::npos;
  FUZZ_CHECK(joiner || got == want, "terminal form of %s\ngot  %s\nwant %s", show(in).c_str(), show(got).c_str(),
             show(want).c_str());

  for (std::size_t i = 0; i < got.size();) {
    const std::size_t len = fuzzsupport::wellFormedLength(got, i);
    FUZZ_CHECK(len > 0, "not UTF-8 at byte %zu of %s", i, show(got).c_str());
    FUZZ_CHECK(!actsOnTerminal(codePoint(got, i, len)), "a control at byte %zu of %s", i, show(got).c_str());
    i += len;
  }
  // The terminal form holds nothing that acts on the screen, so a second pass
  // changes only its backslashes, which it writes twice.
  std::string twice;
  for (char c : got) twice += c == '\\' ? std::string("\\\\") : std::string(1, c);
  FUZZ_CHECK(verdanel::terminalText(got) == twice, "a second pass changed more than the backslashes of %s",
             show(got).c_str());

  std::string appended = "ID\t";
  verdanel::appendTerminalText(appended, in);
  FUZZ_CHECK(appended == "ID\t" + got, "appending differs for %s", show(in).c_str());

  // The input as three values of a table row under a header: two lines
  // come out, the row's cells in their places.
  const std::size_t third = in.size() / 3;
  const std::string a = verdanel::terminalText(in.substr(0, third));
  const std::string b = verdanel::terminalText(in.substr(third, third));
  const std::string c = verdanel::terminalText(in.substr(2 * third));
  const std::string table = verdanel::cli::alignColumns("A\tB\tC\n" + a + "\t" + b + "\t" + c + "\n");
  std::size_t lines = 0;
  for (char ch : table) lines += ch == '\n';
  FUZZ_CHECK(lines == 2, "%zu lines from %s", lines, show(table).c_str());
  const std::size_t row = table.find('\n') + 1;
  FUZZ_CHECK(table.compare(row, a.size(), a) == 0, "first cell of %s", show(table).c_str());
  FUZZ_CHECK(table.size() >= c.size() + 1 && table.compare(table.size() - 1 - c.size(), c.size(), c) == 0,
             "last cell of %s", show(table).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  check(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
