// The functions that run the commands of the table, one signature for all,
// and the invocation they receive. Each parses its own options and returns
// an error or nothing.
#pragma once

#include <string>
#include <vector>

#include "cli/application.hpp"
#include "cli/config.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "store/admin_store.hpp"

namespace verdanel::cli {

using Words = std::vector<std::string>;

// A row of the command table (cli/command_table.hpp).
struct command;

// Everything one run of a command receives.
struct invocation {
  application& app;
  const Context& ctx;
  const config& cfg;
  const command& cmd;
  // The words after the command's own words.
  Words words;
  // The store, open for every command that needs the database, else none.
  store::adminStore* st = nullptr;

  store::adminStore& store() const { return *st; }
  // "users create": the name of the command's option set and audit record.
  std::string path() const;
};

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
