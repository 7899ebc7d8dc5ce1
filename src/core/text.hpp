// Small text helpers shared by every component.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace verdanel {

// Removes leading and trailing white space as Unicode defines it (ASCII
// blanks, NEL, no-break space and the other space separators).
std::string trimSpace(std::string_view s);

// How appendEscaped writes a value. Every style escapes what would drive
// the terminal or hide in it: C0 controls (tab and line feed among them),
// DEL, C1 controls, the bidirectional embeddings, overrides and isolates,
// the invisible format characters (zero-width space, joiners outside an
// emoji sequence, LRM and RLM, the word joiner, the byte order mark, the
// tags, ...) and bytes that are not UTF-8, as "\x1b", "\n", "\u200b",
// "\U000e0041" or "\xff". So a value can neither drive the screen nor span
// two lines or cells, and two values that differ never look the same.
enum class EscapeStyle {
  kText,             // a value shown as text: a backslash is written "\\" too
  kKeepBackslashes,  // a message whose values are quoted already (the error line)
  kQuoted,           // inside double quotes: the quote, the backslash and the
                     // other look-alike characters (the non-ASCII spaces, private
                     // use, non-characters) as well
};
constexpr std::size_t kAllCharacters = static_cast<std::size_t>(-1);
// Appends the escaped form of s, of its first maxChars characters at most;
// returns the number of bytes of s it wrote.
std::size_t appendEscaped(std::string& out, std::string_view s, EscapeStyle style,
                          std::size_t maxChars = kAllCharacters);

// Whether every style escapes the character, wherever it stands (but for
// the joiner inside an emoji sequence): the controls, the bidirectional
// controls and the invisible format characters. JSON output writes these as
// \u escapes too.
bool escapedEverywhere(int32_t cp);

// A value as text output shows it (EscapeStyle::kText).
std::string terminalText(std::string_view s);
// The same, appended to out.
void appendTerminalText(std::string& out, std::string_view s);
// The same, returning the width in characters of what it appended (what a
// column of a table measures); a plain value's is its length, found
// without a second look.
std::size_t appendTerminalTextWidth(std::string& out, std::string_view s);
// The terminal form of an error's message, whose values were quoted when it
// was made: the backslashes of those quotes stay as they are.
std::string errorLineText(std::string_view s);

// How many characters of a value an error message quotes.
constexpr std::size_t kQuotedCharacters = 256;
// The text in double quotes with backslash escapes (EscapeStyle::kQuoted),
// as the messages' %q shows it. A value longer than kQuotedCharacters is cut
// there and the cut marked after the closing quote: "..." (1000 characters).
std::string quote(std::string_view s);
// The same for the whole value, however long (the audit line).
std::string quoteWhole(std::string_view s);

// Lower-case ASCII letters; other bytes unchanged.
std::string asciiLower(std::string_view s);

// Whether s is valid UTF-8 throughout.
bool validUtf8(std::string_view s);

// Number of UTF-8 characters (an invalid byte counts as one).
std::size_t utf8Width(std::string_view s);

// One UTF-8 character decoded at s[i] (i < s.size()): its code point and
// its length in bytes, or code point -1 and length 1 for a byte that does
// not start a valid sequence (an overlong form, a surrogate, a code point
// past U+10FFFF, a stray or missing continuation byte).
struct Utf8Char {
  int32_t cp;
  std::size_t len;
};
Utf8Char decodeUtf8(std::string_view s, std::size_t i);

// The shortest "%g" text that reads back as the same number (for a finite
// one; infinities and NaN give "inf", "-inf" and "nan").
std::string doubleText(double d);

// The text with every occurrence of the secret that stands on its own
// replaced by the mask: one that no letter, digit or other byte of a word
// adjoins where the secret itself begins or ends with one, as a quoted or
// separate word stands. An occurrence inside a longer word ("e" in
// "example") is no quote of the secret and stays, so that ordinary text is
// neither mangled nor made to spell the secret out in masks. An empty
// secret masks nothing.
std::string maskSecret(std::string text, std::string_view secret, std::string_view mask);

// Lowercase hexadecimal digits of the bytes.
std::string hexEncode(std::string_view bytes);

}  // namespace verdanel
