// "users create": an account activated at once, or inactive with an
// activation token and optionally a welcome mail.
#pragma once

#include "cli/entry/invocation.hpp"
#include "core/error.hpp"

namespace verdanel::cli {

Error createUser(const Invocation& call);

}  // namespace verdanel::cli
