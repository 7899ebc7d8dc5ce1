// The db command group: "db ping" asks the database for an answer.
#pragma once

#include "cli/entry/invocation.hpp"
#include "core/error.hpp"

namespace verdanel::cli {

Error pingDatabase(const Invocation& call);

}  // namespace verdanel::cli
