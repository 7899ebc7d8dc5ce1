// "version": the version text stamped into the binary at build time.
#pragma once

#include "cli/entry/invocation.hpp"
#include "core/error.hpp"

namespace verdanel::cli {

Error printVersion(const Invocation& call);

// The program's version string, stamped at build time (empty without one).
extern const char* const kVersion;

}  // namespace verdanel::cli
