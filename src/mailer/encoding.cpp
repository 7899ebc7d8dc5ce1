/*
 * Encodes text as pure ASCII for mail bodies and headers. quotedPrintable works byte by byte and
 * tracks the output column, while encodeWords works character by character, because each encoded
 * word must be decodable alone. Both write a byte that may not appear literally as "=" and two hex
 * digits.
 */
#include "mailer/encoding.hpp"

#include <algorithm>

namespace verdanel::mailer {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void appendHex(std::string& out, unsigned char b) {
  out += '=';
  out += kHex[b >> 4];
  out += kHex[b & 0x0f];
}

// Length of the UTF-8 sequence starting with lead byte b; invalid bytes
// count as sequences of one.
std::size_t sequenceLength(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = 1;
  if (b >= 0xf0 && b < 0xf8) {
    n = 4;
  } else if (b >= 0xe0) {
    n = b < 0xf0 ? 3 : 1;
  } else if (b >= 0xc2) {
    n = 2;
  }
  // A sequence cut off by the end of the text counts as single bytes, which also keeps the loop
  // below within bounds.
  if (i + n > s.size()) return 1;
  for (std::size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return 1;
  }
  return n;
}

}  // namespace

std::string quotedPrintable(std::string_view text) {
  constexpr std::size_t kMaxLine = 76;  // including the "=" of a soft break
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t col = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    // A carriage return without a line feed is not a line break; it falls through and becomes
    // "=0D".
    if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      out += "\r\n";
      col = 0;
      i += c == '\n' ? 1 : 2;
      continue;
    }
    auto b = static_cast<unsigned char>(c);
    bool lineEnds = i + 1 == text.size() || text[i + 1] == '\n' ||
                    (text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n');
    bool literal = (b >= 33 && b <= 126 && c != '=') || ((c == ' ' || c == '\t') && !lineEnds);
    std::size_t width = literal ? 1 : 3;
    // The last token of a line may use the full width; any other needs room
    // for the soft break after it.
    std::size_t limit = lineEnds ? kMaxLine : kMaxLine - 1;
    // An encoded byte is never split. At column 73 its three characters fit if they end the line
    // (76), but otherwise a soft break comes first, as only 75 are available.
    if (col + width > limit) {
      out += "=\r\n";
      col = 0;
    }
    if (literal) {
      out += c;
    } else {
      appendHex(out, b);
    }
    col += width;
    ++i;
  }
  return out;
}

std::string encodeWords(std::string_view text, std::size_t firstLineUsed) {
  constexpr std::string_view kPrefix = "=?UTF-8?q?";
  constexpr std::string_view kSuffix = "?=";
  constexpr std::size_t kMaxWord = 75;
  constexpr std::size_t kMaxLine = 78;
  // With "Subject: " before it (9 characters) the first word may take 69. The floor of 20 keeps
  // some room for text, and avoids unsigned underflow, when the header name is very long.
  std::size_t budget = std::min(kMaxWord, kMaxLine > firstLineUsed + 20 ? kMaxLine - firstLineUsed : 20);
  std::string out;
  std::string word;
  auto flush = [&] {
    // Decoders drop the white space between adjacent encoded words, so the fold adds no blank to
    // the text.
    if (!out.empty()) out += "\r\n ";
    out += kPrefix;
    out += word;
    out += kSuffix;
    word.clear();
    budget = kMaxWord;  // continuation lines: one blank and the word
  };
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t n = sequenceLength(text, i);
    std::string piece;
    for (std::size_t k = 0; k < n; ++k) {
      auto b = static_cast<unsigned char>(text[i + k]);
      bool safe = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '!' || b == '*' ||
                  b == '+' || b == '-' || b == '/';
      if (b == ' ') {
        // The underscore stands for a blank in Q encoding, so a real underscore is not in the safe
        // set and becomes "=5F".
        piece += '_';
      } else if (safe) {
        piece += static_cast<char>(b);
      } else {
        appendHex(piece, b);
      }
    }
    // A piece is one whole character and is never divided. If it exceeds the budget on its own, it
    // still goes into an empty word.
    if (!word.empty() && kPrefix.size() + word.size() + piece.size() + kSuffix.size() > budget) flush();
    word += piece;
    i += n;
  }
  // Empty text still yields one word, with nothing between prefix and suffix.
  if (!word.empty() || out.empty()) flush();
  return out;
}

}  // namespace verdanel::mailer
