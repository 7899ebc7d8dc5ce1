// The one object every command receives: the injected streams, the two
// factories through which commands reach the store and the mailer, and the
// command table the run dispatches over.
#pragma once

#include <chrono>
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
  // The audit trail of a command that changes the database or sends a
  // mail; at start the system log. openAudit connects to it before the
  // command runs; writeAudit hands it a line and whether the command
  // succeeded, waiting up to `patience` for a busy trail, and says why the
  // line could not be written. Either may be empty (no trail).
  std::function<Error()> openAudit;
  std::function<Error(bool ok, const std::string& line, std::chrono::milliseconds patience)> writeAudit;
  // Every command, in the order of the usage text (cli/commands/table.hpp).
  std::span<const Command> commands;

  // Begun by the dispatcher for such a command, which adds what it touched.
  audit::Record audit;

  // The settings file read when VERDANEL_CONFIG names none; empty for none.
  // The process entry's is /etc/verdanel/verdanel.env; a test points it at
  // a file of its own.
  std::string defaultSettingsFile;
  // How a failure of the run is to be reported (cli/entry/failure.hpp): set
  // by run as soon as the settings and the global options are known.
  bool detailedExitCodes = false;
  bool jsonErrors = false;
  // What a command wants said beside a successful result, one line each
  // without the "warning: " in front (a production set-up that suits
  // development only); written after the command, in their terminal form.
  std::vector<std::string> warnings;

  // The whole run: configuration, global options, help, version, store,
  // dispatch.
  Error run(const Context& ctx, const std::vector<std::string>& words);

  // Opens the trail for a command that has begun a record, before it
  // changes anything: where the trail is required a command that cannot
  // have one is refused here ("audit trail unavailable: ...").
  Error openAuditTrail(const Config& cfg);

  // Called by a command as soon as its change has committed, before what
  // may still fail or hang after it (a mail, its output): the record of
  // the change is written then, and not lost to a later failure or signal.
  // `committed` says what was made ("the account was created"): an output
  // that cannot be written after it ends the run with "<committed>, but
  // its output could not be written: ...", never as a plain failure.
  void recordCommit(const Config& cfg, std::string committed = "the change was made");

  // One more line of a change of many accounts, for each of them, once the
  // change has committed: the record, with the outcome ok. Its error, when
  // the line could not be written; where the trail is required, the
  // command ends with it.
  Error recordAlso(const Config& cfg, const audit::Record& record);

  // Logs the audit line of a command that began a record (unless the
  // commit's line said it all), then returns its outcome, or, where the
  // trail is required and a change was made without its record, an error
  // saying so. Where it is not required, a production run is warned.
  Error recordOutcome(const Config& cfg, const Error& outcome);

  // Whether the commit's record went out, and why not.
  bool commitRecorded = false;
  Error commitRecordError;
  // What the command's commit made, as recordCommit was told; empty before
  // it and for a dry run.
  std::string committed;

  // The outcome of a command once its output has been flushed: where a
  // change committed and its output could not be written, an error that
  // says the change was made.
  Error settleOutput(const Error& outcome);
  // "<committed>, but its output could not be written: <cause>", for a
  // command whose result failed after its commit for a reason of its own
  // (a spool it reads back); the cause as it is before a commit.
  Error outputLost(const Error& cause) const;
};

// The process entry's application over the standard streams, running the
// commands of the table.
Application defaultApplication(Reader& in, Writer& out, Writer& err, std::span<const Command> commands);

}  // namespace verdanel::cli
