// Shared by the fuzz targets: a failed property aborts with a message (the
// fuzzer then keeps the input), and a UTF-8 reader written from the table of
// well-formed byte sequences, independent of the tool's own decoder.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#define FUZZ_CHECK(cond, ...)                                                          \
  do {                                                                                 \
    if (!(cond)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond); \
      std::fprintf(stderr, __VA_ARGS__);                                               \
      std::fprintf(stderr, "\n");                                                      \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)

namespace fuzzsupport {

// The length of the well-formed UTF-8 sequence that starts at s[i], or 0
// when the byte there starts none (overlong forms, surrogates, code points
// above U+10FFFF, stray continuation bytes and cut-off sequences).
inline std::size_t wellFormedLength(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) -> int { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : -1; };
  auto in = [](int b, int lo, int hi) { return b >= lo && b <= hi; };
  const int b0 = at(0);
  if (b0 < 0) return 0;
  if (b0 < 0x80) return 1;
  if (in(b0, 0xC2, 0xDF)) return in(at(1), 0x80, 0xBF) ? 2 : 0;
  int lo1 = 0x80, hi1 = 0xBF;
  std::size_t len = 0;
  if (b0 == 0xE0) lo1 = 0xA0, len = 3;
  else if (in(b0, 0xE1, 0xEC) || in(b0, 0xEE, 0xEF)) len = 3;
  else if (b0 == 0xED) hi1 = 0x9F, len = 3;
  else if (b0 == 0xF0) lo1 = 0x90, len = 4;
  else if (in(b0, 0xF1, 0xF3)) len = 4;
  else if (b0 == 0xF4) hi1 = 0x8F, len = 4;
  else return 0;
  if (!in(at(1), lo1, hi1)) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if (!in(at(k), 0x80, 0xBF)) return 0;
  }
  return len;
}

// The text with each byte that starts no well-formed sequence replaced by
// U+FFFD, one replacement per byte.
inline std::string replaceInvalid(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = wellFormedLength(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// Characters, counting each byte that starts no well-formed sequence as one.
inline std::size_t characters(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    std::size_t len = wellFormedLength(s, i);
    i += len == 0 ? 1 : len;
  }
  return n;
}

// Appends the UTF-8 form of a code point (no surrogates).
inline void appendUTF8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A printable rendering of bytes for failure messages.
inline std::string show(std::string_view s) {
  std::string out = "\"";
  char buf[8];
  for (unsigned char c : s.substr(0, 200)) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  out += s.size() > 200 ? "\"..." : "\"";
  return out;
}

}  // namespace fuzzsupport
