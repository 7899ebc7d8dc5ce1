// Placeholder until the users and gardens command groups land: DELETE THIS
// FILE when src/cli/users_command.cpp and src/cli/gardens_command.cpp define
// runUsers and runGardens.
#include "cli/commands.hpp"

namespace verdanel::cli {

Error runUsers(application&, const Context&, const config&, store::adminStore&, const Words&) {
  return Error::make("users: not implemented yet");
}

Error runGardens(application&, const Context&, const config&, store::adminStore&, const Words&) {
  return Error::make("gardens: not implemented yet");
}

}  // namespace verdanel::cli
