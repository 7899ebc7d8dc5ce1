// Small text helpers shared by every component.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace verdanel {

// Removes leading and trailing white space as Unicode defines it (ASCII
// blanks, NEL, no-break space and the other space separators).
std::string trimSpace(std::string_view s);

// The text in double quotes with backslash escapes for quotes, backslashes,
// control characters and invalid UTF-8, as the messages' %q shows it.
std::string quote(std::string_view s);

// The form of a value that is safe to show on a terminal: C0 controls (tab
// and line feed among them), DEL, C1 controls, the bidirectional overrides
// and isolates, and bytes that are not UTF-8 become visible escapes ("\x1b",
// "\n", "\u202e", "\xff"); everything else, backslashes included, stays as
// it is. So a value can neither drive the screen nor span two lines or cells.
std::string terminalText(std::string_view s);
// The same, appended to out.
void appendTerminalText(std::string& out, std::string_view s);

// Lower-case ASCII letters; other bytes unchanged.
std::string asciiLower(std::string_view s);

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
