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

// Lowercase hexadecimal digits of the bytes.
std::string hexEncode(std::string_view bytes);

}  // namespace verdanel
