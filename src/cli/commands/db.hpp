// The db command group: "db ping" asks the database for an answer, "db
// check" whether it meets everything the tool relies on.
#pragma once

#include "cli/entry/invocation.hpp"
#include "core/error.hpp"

namespace verdanel::cli {

Error pingDatabase(const Invocation& call);

// One line per requirement ("label: ok" or what is wrong) after the line
// naming the settings file; JSON under -json. Fails, after the report, when
// a requirement is not met.
Error checkDatabase(const Invocation& call);

}  // namespace verdanel::cli
