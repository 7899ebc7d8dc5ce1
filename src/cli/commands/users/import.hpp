// "users import": many accounts from a CSV or NDJSON file, every row checked
// before anything is written, all of them in one transaction, their
// passwords hashed on every core.
#pragma once

#include "cli/entry/invocation.hpp"
#include "core/error.hpp"

namespace verdanel::cli {

Error importUsers(const Invocation& call);

}  // namespace verdanel::cli
