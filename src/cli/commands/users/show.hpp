// "users show": one account.
#pragma once

#include "cli/entry/invocation.hpp"
#include "core/error.hpp"

namespace verdanel::cli {

Error showUser(const Invocation& call);

}  // namespace verdanel::cli
