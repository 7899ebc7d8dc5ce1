#include "core/text.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace verdanel {

Utf8Char decodeUtf8(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return {c, 1};
  std::size_t need;
  int32_t cp;
  int32_t min;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3, cp = c & 0x07, min = 0x10000;
  } else {
    return {-1, 1};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return {-1, 1};
    unsigned char cc = b(i + k);
    if ((cc & 0xC0) != 0x80) return {-1, 1};
    cp = (cp << 6) | (cc & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {-1, 1};
  return {cp, need + 1};
}

std::string doubleText(double d) {
  char buf[32];
  for (int prec = 1; prec <= 17; ++prec) {
    std::snprintf(buf, sizeof buf, "%.*g", prec, d);
    if (std::strtod(buf, nullptr) == d) break;
  }
  return buf;
}

namespace {

bool isUnicodeSpace(int32_t cp) {
  switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Where a character is written as an escape rather than shown.
enum class Reach : uint8_t {
  kEverywhere,  // it drives the terminal, or it is invisible: every text path
  kQuotedOnly,  // valid and harmless, but easy to mistake: only inside quotes
};

struct EscapedRange {
  int32_t first, last;
  Reach reach;
};

// The one table of the characters that text output escapes, in ascending
// order. Controls act on the terminal; the bidirectional embeddings,
// overrides and isolates reorder what follows them on the line; the
// invisible format characters (zero-width space and joiners, the marks, the
// word joiner and invisible operators, the byte order mark, the annotation
// characters, the tags) make two different values print identically.
constexpr EscapedRange kEscaped[] = {
    {0x00, 0x1F, Reach::kEverywhere},        // C0 controls
    {0x7F, 0x9F, Reach::kEverywhere},        // DEL and the C1 controls
    {0xA0, 0xA0, Reach::kQuotedOnly},        // no-break space
    {0xAD, 0xAD, Reach::kEverywhere},        // soft hyphen
    {0x061C, 0x061C, Reach::kEverywhere},    // Arabic letter mark
    {0x1680, 0x1680, Reach::kQuotedOnly},    // Ogham space mark
    {0x180E, 0x180E, Reach::kEverywhere},    // Mongolian vowel separator
    {0x2000, 0x200A, Reach::kQuotedOnly},    // the typographic spaces
    {0x200B, 0x200F, Reach::kEverywhere},    // zero-width space, joiners, LRM, RLM
    {0x2028, 0x202E, Reach::kEverywhere},    // line and paragraph separators, embeddings, overrides
    {0x202F, 0x202F, Reach::kQuotedOnly},    // narrow no-break space
    {0x205F, 0x205F, Reach::kQuotedOnly},    // medium mathematical space
    {0x2060, 0x206F, Reach::kEverywhere},    // word joiner, invisible operators, isolates
    {0x3000, 0x3000, Reach::kQuotedOnly},    // ideographic space
    {0xE000, 0xF8FF, Reach::kQuotedOnly},    // private use
    {0xFEFF, 0xFEFF, Reach::kEverywhere},    // byte order mark
    {0xFFF9, 0xFFFB, Reach::kEverywhere},    // interlinear annotation
    {0xE0000, 0xE007F, Reach::kEverywhere},  // tags
};

// The reach of a character's escape, or nullptr for one shown as it is.
const Reach* escapeReach(int32_t cp) {
  static constexpr Reach kNonCharacter = Reach::kQuotedOnly;
  for (const EscapedRange& r : kEscaped) {
    if (cp < r.first) break;
    if (cp <= r.last) return &r.reach;
  }
  if ((cp & 0xFFFE) == 0xFFFE) return &kNonCharacter;
  return nullptr;
}

// Emoji that a zero-width joiner binds into one picture (a farmer is a
// woman, a joiner and a sheaf of rice), and the variation selector that
// may stand between.
bool isPictograph(int32_t cp) { return (cp >= 0x1F000 && cp <= 0x1FAFF) || (cp >= 0x2600 && cp <= 0x27BF); }

// A byte that is not UTF-8, as "\xff".
void appendByteEscape(std::string& out, unsigned char b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02x", b);
  out += buf;
}

// A character as its C escape ("\n"), or as "\x1b", "\u202e" or
// "\U0001f600".
void appendEscape(std::string& out, int32_t cp) {
  switch (cp) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  char buf[16];
  if (cp < 0x80) {
    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
  } else if (cp < 0x10000) {
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
  } else {
    std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
  }
  out += buf;
}

}  // namespace

namespace {

// Whether eight bytes are all printable ASCII (0x20 to 0x7E) other than the
// backslash: no byte below 0x20, none above 0x7E, none equal to 0x5C.
bool plainASCII(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  const uint64_t below = (w - kOnes * 0x20) & ~w & kHigh;
  const uint64_t above = ((w + kOnes * (0x7F - 0x7E)) | w) & kHigh;
  const uint64_t slash = w ^ (kOnes * '\\');
  const uint64_t backslash = (slash - kOnes) & ~slash & kHigh;
  return (below | above | backslash) == 0;
}

// How many bytes at the start of s are plain eight at a time, or all of
// them when s is plain throughout (its last eight bytes, or the few there
// are, counting as one more block).
std::size_t plainPrefix(std::string_view s) {
  const std::size_t n = s.size();
  std::size_t i = 0;
  for (uint64_t w; i + 8 <= n; i += 8) {
    std::memcpy(&w, s.data() + i, 8);
    if (!plainASCII(w)) return i;
  }
  uint64_t w = 0x2020202020202020ULL;
  std::memcpy(&w, s.data() + (n >= 8 ? n - 8 : 0), n >= 8 ? 8 : n);
  return plainASCII(w) ? n : i;
}

// How one character is written by appendEscaped: its own bytes, or an escape.
bool shownAsIs(std::string_view s, std::size_t i, Utf8Char d, int32_t previous, EscapeStyle style) {
  const Reach* reach = escapeReach(d.cp);
  if (reach == nullptr) return true;
  if (*reach == Reach::kQuotedOnly) return style != EscapeStyle::kQuoted;
  // A joiner inside an emoji sequence draws nothing of its own.
  if (d.cp == 0x200D && (isPictograph(previous) || previous == 0xFE0F) && i + d.len < s.size()) {
    return isPictograph(decodeUtf8(s, i + d.len).cp);
  }
  return false;
}

}  // namespace

std::size_t appendEscaped(std::string& out, std::string_view s, EscapeStyle style, std::size_t maxChars) {
  const bool quoted = style == EscapeStyle::kQuoted;
  const bool backslashes = style != EscapeStyle::kKeepBackslashes;
  std::size_t plain = 0;  // start of the run not yet copied
  std::size_t chars = 0;
  std::size_t i = 0;
  // Names and addresses are mostly plain ASCII: eight bytes at a time, as
  // far as that goes, the last eight (or the few there are) as one more
  // block. A value that is plain throughout is appended at once.
  const bool blocks = !quoted && maxChars == kAllCharacters;
  if (blocks) {
    if (s.empty()) return 0;
    i = plainPrefix(s);
    if (i == s.size()) {
      out.append(s);
      return i;
    }
  }
  int32_t previous = -1;
  for (; i < s.size() && chars < maxChars; ++chars) {
    if (blocks) {
      // Past a character that needed a look, plain runs are skipped again.
      std::size_t j = i;
      for (uint64_t w; j + 8 <= s.size(); j += 8) {
        std::memcpy(&w, s.data() + j, 8);
        if (!plainASCII(w)) break;
      }
      if (j != i) {
        previous = static_cast<unsigned char>(s[j - 1]);
        i = j;
        if (i == s.size()) break;
      }
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F) {
      if ((c == '\\' && backslashes) || (c == '"' && quoted)) {
        out.append(s.substr(plain, i - plain));
        out += '\\';
        out += static_cast<char>(c);
        plain = i + 1;
      }
      previous = c;
      ++i;
      continue;
    }
    Utf8Char d = decodeUtf8(s, i);
    if (d.cp >= 0 && shownAsIs(s, i, d, previous, style)) {
      previous = d.cp;
      i += d.len;
      continue;
    }
    out.append(s.substr(plain, i - plain));
    if (d.cp < 0) {
      appendByteEscape(out, c);
    } else {
      appendEscape(out, d.cp);
    }
    previous = d.cp;
    i += d.len;
    plain = i;
  }
  out.append(s.substr(plain, i - plain));
  return i;
}

bool escapedEverywhere(int32_t cp) {
  const Reach* reach = escapeReach(cp);
  return reach != nullptr && *reach == Reach::kEverywhere;
}

void appendTerminalText(std::string& out, std::string_view s) { appendEscaped(out, s, EscapeStyle::kText); }

std::size_t appendTerminalTextWidth(std::string& out, std::string_view s) {
  // Plain printable ASCII is shown as it is, one character a byte.
  if (plainPrefix(s) == s.size()) {
    out.append(s);
    return s.size();
  }
  const std::size_t at = out.size();
  appendEscaped(out, s, EscapeStyle::kText);
  return utf8Width(std::string_view(out).substr(at));
}

std::string terminalText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  appendTerminalText(out, s);
  return out;
}

std::string errorLineText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  appendEscaped(out, s, EscapeStyle::kKeepBackslashes);
  return out;
}

std::string trimSpace(std::string_view s) {
  std::size_t start = std::string_view::npos;
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    Utf8Char d = decodeUtf8(s, i);
    if (d.cp < 0 || !isUnicodeSpace(d.cp)) {
      if (start == std::string_view::npos) start = i;
      end = i + d.len;
    }
    i += d.len;
  }
  if (start == std::string_view::npos) return std::string();
  return std::string(s.substr(start, end - start));
}

std::string quoteWhole(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  appendEscaped(out, s, EscapeStyle::kQuoted);
  out += '"';
  return out;
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(std::min(s.size(), 4 * kQuotedCharacters) + 2);
  out += '"';
  const std::size_t used = appendEscaped(out, s, EscapeStyle::kQuoted, kQuotedCharacters);
  out += '"';
  if (used < s.size()) out += "... (" + std::to_string(utf8Width(s)) + " characters)";
  return out;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool validUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Char d = decodeUtf8(s, i);
    if (d.cp < 0) return false;
    i += d.len;
  }
  return true;
}

std::size_t utf8Width(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) i += decodeUtf8(s, i).len;
  return n;
}

std::string hexEncode(std::string_view bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

namespace {

// A byte that continues a word: an ASCII letter or digit, or any byte of a
// character beyond ASCII.
bool wordByte(char c) {
  auto b = static_cast<unsigned char>(c);
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b >= 0x80;
}

}  // namespace

std::string maskSecret(std::string text, std::string_view secret, std::string_view mask) {
  if (secret.empty()) return text;
  const bool wordStart = wordByte(secret.front());
  const bool wordEnd = wordByte(secret.back());
  std::size_t at = text.find(secret);
  while (at != std::string::npos) {
    const std::size_t end = at + secret.size();
    const bool standsAlone =
        (!wordStart || at == 0 || !wordByte(text[at - 1])) && (!wordEnd || end == text.size() || !wordByte(text[end]));
    if (standsAlone) {
      text.replace(at, secret.size(), mask);
      at = text.find(secret, at + mask.size());
    } else {
      at = text.find(secret, at + 1);
    }
  }
  return text;
}

}  // namespace verdanel
