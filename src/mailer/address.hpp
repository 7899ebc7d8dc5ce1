// Mail addresses as message headers write them: a bare address
// ("ada@example.org") or a display name with an angle address
// ("Ada Lovelace <ada@example.org>"), with the quoting, comments and folding
// white space that the internet message format allows. The bare address itself
// must be ASCII; the display name may hold any UTF-8 text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace verdanel::mailer {

struct Address {
  std::string name;     // display name, unquoted; empty when none
  std::string address;  // bare address without comments or white space, e.g. ada@example.org
};

// Parses one address; fails with the reason when text is not exactly one
// well-formed address.
Result<Address> parseAddress(std::string_view text);

// The address in header form: the bare address alone, or the display name
// (as an atom sequence, a quoted string, or encoded words when it is not
// ASCII) followed by the bare address in angle brackets. firstLineUsed is the
// length of the header name and ": " before it, for folding encoded words.
std::string formatAddress(const Address& a, std::size_t firstLineUsed = 0);

}  // namespace verdanel::mailer
