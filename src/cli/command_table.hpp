// The commands of the tool as one table: the words that select each, its
// usage line, what it needs and the function that runs it. The dispatcher,
// the usage text of `verdanel help`, the "missing ... command" messages and
// the option set names are all read from it, so a new command is one row.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.hpp"
#include "core/error.hpp"

namespace verdanel::cli {

using RunFunction = Error (*)(const Invocation&);

// What the command needs before it runs. Every word that names no command
// of the table opens the store too, so that a missing DSN is reported first.
enum class Needs { kDatabase, kNothing };

// How the group word alone, or followed by a word that names none of its
// commands, is answered.
enum class Missing {
  kNamed,    // "missing users command: create, ..." names this command
  kUnnamed,  // that message does not name it
  kUsage,    // the group has this one command: its usage line is the answer
};

// Whether "<path> -help" lists an option set of the command's own.
enum class Options { kOwn, kNone };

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

  std::string path() const;
};

// Every row, in the order of the usage text.
std::span<const Command> commandTable();

// The head of `verdanel help`: the title, the usage lines and the line that
// introduces the global options' listing (without a newline after it).
std::string usageText();

// "usage: verdanel db ping": the command's usage line as an error, without
// the placeholder for the global options.
Error usageError(const Command& cmd);

// What a command of the group word needs; a word that names no group needs
// the database.
Needs needsOf(std::string_view group);

// Runs the command that words select (from the group word on), with the
// store st where it needs one.
Error dispatch(Application& app, const Context& ctx, const Config& cfg, store::AdminStore* st, const Words& words);

}  // namespace verdanel::cli
