// What one run of a command receives: the application, the context, the
// configuration, its row of the command table, the remaining words and the
// store. Each command parses its own options and returns an error or nothing.
#pragma once

#include <string>
#include <vector>

#include "cli/entry/application.hpp"
#include "cli/entry/config.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "store/admin_store.hpp"

namespace verdanel::cli {

using Words = std::vector<std::string>;

// A row of the command table (cli/entry/command_table.hpp).
struct Command;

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

using RunFunction = Error (*)(const Invocation&);

}  // namespace verdanel::cli
