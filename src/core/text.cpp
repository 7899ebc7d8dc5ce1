#include "core/text.hpp"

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

// Characters that %q writes as escapes although they are valid: controls,
// separators other than the ASCII blank, and the common format characters.
bool isUnprintable(int32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  if (cp == 0xAD || cp == 0x061C || cp == 0x180E || cp == 0xFEFF) return true;
  if (cp != ' ' && isUnicodeSpace(cp)) return true;
  if (cp >= 0x200B && cp <= 0x200F) return true;
  if (cp >= 0x202A && cp <= 0x202E) return true;
  if (cp >= 0x2060 && cp <= 0x206F) return true;
  if (cp >= 0xFFF9 && cp <= 0xFFFB) return true;
  if (cp >= 0xE000 && cp <= 0xF8FF) return true;  // private use
  if ((cp & 0xFFFE) == 0xFFFE) return true;       // non-characters
  return false;
}

// Characters that would act on a terminal rather than show: controls, and
// the bidirectional controls that reorder what follows them on the line.
bool drivesTerminal(int32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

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

// Whether eight bytes are all printable ASCII (0x20 to 0x7E): no byte below
// 0x20, none above 0x7E.
bool printableASCII(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  const uint64_t below = (w - kOnes * 0x20) & ~w & kHigh;
  const uint64_t above = ((w + kOnes * (0x7F - 0x7E)) | w) & kHigh;
  return (below | above) == 0;
}

void appendTerminalText(std::string& out, std::string_view s) {
  std::size_t plain = 0;  // start of the run not yet copied
  // Names and addresses are mostly plain ASCII: eight bytes at a time, as
  // far as that goes.
  std::size_t i = 0;
  for (uint64_t w; i + 8 <= s.size(); i += 8) {
    std::memcpy(&w, s.data() + i, 8);
    if (!printableASCII(w)) break;
  }
  for (; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F) {
      ++i;
      continue;
    }
    Utf8Char d = decodeUtf8(s, i);
    if (d.cp >= 0 && !drivesTerminal(d.cp)) {
      i += d.len;
      continue;
    }
    out.append(s.substr(plain, i - plain));
    if (d.cp < 0) {
      appendByteEscape(out, c);
    } else {
      appendEscape(out, d.cp);
    }
    i += d.len;
    plain = i;
  }
  out.append(s.substr(plain));
}

std::string terminalText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  appendTerminalText(out, s);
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

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    Utf8Char d = decodeUtf8(s, i);
    if (d.cp < 0) {
      appendByteEscape(out, static_cast<unsigned char>(s[i]));
      i += 1;
      continue;
    }
    int32_t cp = d.cp;
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        // The C escapes' characters are controls, so unprintable too.
        if (isUnprintable(cp)) {
          appendEscape(out, cp);
        } else {
          out.append(s.substr(i, d.len));
        }
    }
    i += d.len;
  }
  out += '"';
  return out;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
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
