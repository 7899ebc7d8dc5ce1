// "users delete": soft deletion as the web application sees it.
#pragma once

#include "cli/entry/invocation.hpp"
#include "core/error.hpp"

namespace verdanel::cli {

Error deleteUser(const Invocation& call);

}  // namespace verdanel::cli
