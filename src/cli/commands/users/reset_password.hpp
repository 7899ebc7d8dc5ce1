// "users reset-password": a new password for an account.
#pragma once

#include "cli/entry/invocation.hpp"
#include "core/error.hpp"

namespace verdanel::cli {

Error resetPassword(const Invocation& call);

}  // namespace verdanel::cli
