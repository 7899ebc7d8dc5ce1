// A row of the command table and what the entry reads from the rows: the
// words that select each command, its usage line, what it needs, whether it
// changes something and what it asks first in production, and the function
// that runs it. The dispatcher, the usage text of `verdanel help`, the
// "missing ... command" answers, the option set names and the audit record
// all come from the rows (cli/commands/table.cpp), so a new command is one
// row and its function.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "cli/entry/application.hpp"
#include "cli/entry/config.hpp"
#include "cli/entry/invocation.hpp"
#include "core/error.hpp"
#include "store/admin_store.hpp"

namespace verdanel::cli {

// What the command needs before it runs. Every word that names no command
// of the table opens the store too, so that a missing DSN is reported first.
enum class Needs { kDatabase, kNothing };

// How the group word alone, or followed by a word that names none of its
// commands, is answered.
enum class Missing {
  kNamed,  // "missing users command: create, ...", naming every command of the group
  kUsage,  // the group has this one command: its usage line is the answer
};

// Whether "<path> -help" lists an option set of the command's own.
enum class Options { kOwn, kNone };

// What the command does. Every command that changes the database or sends
// a mail is audited: the entry begins its record, named after the path,
// before the command runs, and logs the line once it has returned.
enum class Effect {
  kReads,    // changes nothing; no audit record
  kChanges,  // audited; asks nothing
  kHarms,    // audited; in production without --yes the operator confirms the row's action first
};

struct Command {
  std::string_view group;  // the first word: "users"
  std::string_view name;   // the second word: "create"; empty for a one-word command
  // The usage line after "verdanel "; empty where another row's line covers
  // the command.
  std::string_view synopsis;
  // None for a row that only adds a usage line to the command of the same
  // words above it.
  RunFunction run;
  Needs needs;
  Missing missing;
  Options options;
  Effect effect;
  // For kHarms: what the production question names, "delete user {email}";
  // each {key} is replaced by the value the command recorded for the audit
  // under that key (cli/commands/prompts.hpp, confirmChange). Empty otherwise.
  std::string_view confirm;

  std::string path() const;
  bool audited() const { return effect != Effect::kReads; }
};

// The head of `verdanel help`: the title, the usage lines and the line that
// introduces the global options' listing (without a newline after it).
std::string usageText(std::span<const Command> table);

// "usage: verdanel db ping": the command's usage line as an error, without
// the placeholder for the global options.
Error usageError(const Command& cmd);

// What a command of the group word needs; a word that names no group needs
// the database.
Needs needsOf(std::span<const Command> table, std::string_view group);

// Runs the command of app.commands that words select (from the group word
// on), with the store st where it needs one; begins the audit record of a
// command that changes something.
Error dispatch(Application& app, const Context& ctx, const Config& cfg, store::AdminStore* st, const Words& words);

}  // namespace verdanel::cli
