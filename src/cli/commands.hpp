// The functions that run the commands of the table, one signature for all.
// Each parses its own options and returns an error or nothing.
#pragma once

#include "cli/command_table.hpp"
#include "core/error.hpp"

namespace verdanel::cli {

Error createUser(const invocation& call);
Error listUsers(const invocation& call);
Error showUser(const invocation& call);
Error activateUser(const invocation& call);
Error deactivateUser(const invocation& call);
Error inviteUser(const invocation& call);
Error resetPassword(const invocation& call);
Error setUserRole(const invocation& call);
Error deleteUser(const invocation& call);
Error addGardenMember(const invocation& call);
Error listGardens(const invocation& call);
Error listGardenMembers(const invocation& call);
Error removeGardenMember(const invocation& call);
Error pingDatabase(const invocation& call);
Error resetDemo(const invocation& call);
Error printVersion(const invocation& call);
Error testMail(const invocation& call);

// The program's version string, stamped at build time (empty without one).
extern const char* const kVersion;

}  // namespace verdanel::cli
