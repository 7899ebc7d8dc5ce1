// The two transfer encodings of the mail builder: quoted-printable for
// bodies and RFC 2047 encoded words (Q encoding, UTF-8) for header texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace verdanel::mailer {

// The text quoted-printable encoded: every line break ("\n" or "\r\n")
// becomes CRLF, no line is longer than 76 characters (longer ones end in a
// soft break "="), and blanks at the end of a line are encoded so that they
// survive transport.
std::string quotedPrintable(std::string_view text);

// The text as UTF-8 encoded words in Q encoding, split on character
// boundaries into words of at most 75 characters and folded: the words are
// joined by CRLF and a blank. firstLineUsed is the number of characters
// already on the first line (for "Subject: "), so that it stays within 78.
std::string encodeWords(std::string_view text, std::size_t firstLineUsed);

}  // namespace verdanel::mailer
