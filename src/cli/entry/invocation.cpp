/*
 * Defines path() here, where command_table.hpp has made Command complete.
 */
#include "cli/entry/invocation.hpp"

#include "cli/entry/command_table.hpp"

namespace verdanel::cli {

std::string Invocation::path() const { return cmd.path(); }

}  // namespace verdanel::cli
