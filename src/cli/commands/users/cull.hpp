// "users cull": soft-deletes the accounts whose invitations lapsed long ago,
// each as "users delete" would.
#pragma once

#include "cli/entry/invocation.hpp"
#include "core/error.hpp"

namespace verdanel::cli {

Error cullUsers(const Invocation& call);

}  // namespace verdanel::cli
