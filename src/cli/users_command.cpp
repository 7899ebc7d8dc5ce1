/*
 * Matches roles exactly, so callers trim blanks off first.
 */
#include "cli/users_command.hpp"

namespace verdanel::cli {

bool isApplicationRole(const std::string& role) { return role == "application:user" || role == "application:admin"; }

}  // namespace verdanel::cli
