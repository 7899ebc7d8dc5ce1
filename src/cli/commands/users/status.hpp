// "users activate", "users deactivate" and "users set-role": the state and
// the application role of one account.
#pragma once

#include "cli/entry/invocation.hpp"
#include "core/error.hpp"

namespace verdanel::cli {

Error activateUser(const Invocation& call);
Error deactivateUser(const Invocation& call);
Error setUserRole(const Invocation& call);

}  // namespace verdanel::cli
