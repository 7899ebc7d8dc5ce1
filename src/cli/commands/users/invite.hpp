// "users invite": a new activation token for an account not yet active.
#pragma once

#include "cli/entry/invocation.hpp"
#include "core/error.hpp"

namespace verdanel::cli {

Error inviteUser(const Invocation& call);

}  // namespace verdanel::cli
