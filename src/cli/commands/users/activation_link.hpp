// The link in an invitation that activates the account.
#pragma once

#include <string>

#include "core/error.hpp"

namespace verdanel::cli {

// base without its trailing slashes, then "/activate", with the query
// parameter "token" set to token. Fails with "web base URL must include
// scheme and host" or "invalid web base URL: ...".
Result<std::string> activationLink(const std::string& base, const std::string& token);

}  // namespace verdanel::cli
