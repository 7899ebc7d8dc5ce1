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
struct Command;

// Everything one run of a command receives.
struct Invocation {
  Application& app;
  const Context& ctx;
  const Config& cfg;
  const Command& cmd;
  // The words after the command's own words.
  Words words;
  // The store, open for every command that needs the database, else none.
  store::AdminStore* st = nullptr;

  store::AdminStore& store() const { return *st; }
  // "users create": the name of the command's option set and audit record.
  std::string path() const;
};

Error createUser(const Invocation& call);
Error listUsers(const Invocation& call);
Error showUser(const Invocation& call);
Error activateUser(const Invocation& call);
Error deactivateUser(const Invocation& call);
Error inviteUser(const Invocation& call);
Error resetPassword(const Invocation& call);
Error setUserRole(const Invocation& call);
Error deleteUser(const Invocation& call);
Error addGardenMember(const Invocation& call);
Error listGardens(const Invocation& call);
Error listGardenMembers(const Invocation& call);
Error removeGardenMember(const Invocation& call);
Error pingDatabase(const Invocation& call);
Error resetDemo(const Invocation& call);
Error printVersion(const Invocation& call);
Error testMail(const Invocation& call);

// The program's version string, stamped at build time (empty without one).
extern const char* const kVersion;

}  // namespace verdanel::cli
