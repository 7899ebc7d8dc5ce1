// The one object every command receives: the injected streams, the two
// factories through which commands reach the store and the mailer, and the
// command table the run dispatches over.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audit/record.hpp"
#include "cli/entry/config.hpp"
#include "cli/output/io.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "mailer/mailer.hpp"
#include "store/admin_store.hpp"

namespace verdanel::cli {

// A row of the command table (cli/entry/command_table.hpp).
struct Command;

// The message of a run that ran out of memory.
inline constexpr const char* kOutOfMemory = "out of memory";

struct Application {
  Reader* stdIn = nullptr;
  Writer* stdOut = nullptr;
  Writer* stdErr = nullptr;
  std::function<Result<std::unique_ptr<store::AdminStore>>(const std::string& dsn)> openStore;
  std::function<Result<std::unique_ptr<mailer::Mailer>>(const mailer::Config&)> newMailer;
  // Receives the audit line of a command that changes the database or
  // sends a mail, and whether it succeeded; at start the system log.
  std::function<void(bool ok, const std::string& line)> writeAudit;
  // Every command, in the order of the usage text (cli/commands/table.hpp).
  std::span<const Command> commands;

  // Begun by the dispatcher for such a command, which adds what it touched.
  audit::Record audit;

  // The whole run: configuration, global options, help, version, store,
  // dispatch.
  Error run(const Context& ctx, const std::vector<std::string>& words);

  // Logs the audit line of a command that began a record, then returns its
  // outcome unchanged.
  Error recordOutcome(const Config& cfg, const Error& outcome);
};

// The process entry's application over the standard streams, running the
// commands of the table.
Application defaultApplication(Reader& in, Writer& out, Writer& err, std::span<const Command> commands);

}  // namespace verdanel::cli
