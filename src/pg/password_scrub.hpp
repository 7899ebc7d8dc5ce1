// Keeping the password of a connection string out of libpq's messages.
// libpq quotes parts of a connection string it cannot use (a host name, a
// port, a word it cannot parse, at times the whole URI); when the operator's
// password holds a character that ends it early for libpq ("@" or "/" in a
// URI, a blank in the keyword form), parts of it end up in such a quote,
// and from there on standard error, in cron mail and in CI logs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace verdanel::pg {

// The password texts of a connection string as the operator may have meant
// them, in every form a message could quote: as written, percent-decoded or
// unquoted, as libpq reads it, and the pieces each splits into where libpq
// would cut it.
struct PasswordTexts {
  std::vector<std::string> whole;   // replaced wherever they appear
  std::vector<std::string> pieces;  // a quoted text holding one is replaced whole
};
PasswordTexts passwordsIn(std::string_view conninfo);

// The message with every password text of the connection string replaced
// by "xxxxx": each whole form wherever it stands, and each double-quoted
// text that holds a piece of one or is itself part of one.
std::string withoutPasswords(std::string msg, std::string_view conninfo);

}  // namespace verdanel::pg
