/*
 * Replaces the data of a demo database with a newly seeded demo garden and prints what the store
 * reports. Two gates, the configuration switch and the global --yes, come before option parsing.
 * Then the name and address are checked, the password is read, and the store receives all three in
 * one call, the password as a hash that may still be in the making. A failure before that call
 * leaves the store untouched.
 */
#include "cli/commands/demo.hpp"

#include "cli/commands/checks.hpp"
#include "cli/commands/prompts.hpp"
#include "cli/entry/flags.hpp"
#include "cli/output/record.hpp"
#include "core/text.hpp"

namespace verdanel::cli {

namespace {

Fields demoResultFields(const store::DemoResetResult& r) {
  return {
      {"email", "Login", r.email},
      {"garden", "Garden", r.garden},
      {"images", "Images", r.images},
      {"locations", "Locations", r.locations},
      {"species", "Species", r.species},
      {"plants", "Plants", r.plants},
      {"tasks", "Tasks", r.tasks},
      {"journal_entries", "Journal entries", r.journal},
      {"attachments", "Attachments", r.attachments},
  };
}

}  // namespace

Error resetDemo(const Invocation& call) {
  Application& app = call.app;
  const Config& cfg = call.cfg;
  if (!cfg.demoResetEnabled) {
    return Error::make(
        "demo reset is disabled; set VERDANEL_DEMO_RESET_ENABLED=true only for a disposable demo database");
  }
  // The one confirmation of the reset; the command never asks a question.
  if (!cfg.yes)
    return Error::make("demo reset deletes all user and garden data; pass the global --yes flag")
        .classed(ErrorClass::kUsage);

  FlagSet fs(call.path(), app.stdErr);
  std::string name, email;
  bool passwordStdin = false;
  fs.string("name", &name, kDefaultDemoName, "demo account display name");
  fs.string("email", &email, kDefaultDemoEmail, "demo account email address");
  fs.boolean("password-stdin", &passwordStdin, false, "read the demo account password from standard input (required)");
  if (Error err = parseFlags(fs, call.words)) return err;

  // Trimmed here because validateIdentity takes both values as they are.
  name = trimSpace(name);
  email = trimSpace(email);
  // Set ahead of the remaining checks, so that the audit has the address when one of them refuses.
  app.audit.target("email", email);
  if (!passwordStdin) {
    return Error::make("--password-stdin is required so the demo password is not exposed in the process list")
        .classed(ErrorClass::kUsage);
  }
  if (Error err = validateIdentity(name, email)) return err;

  // Standard input is read last, so a bad name or address is refused without waiting for a
  // password.
  auto password = obtainPassword(app, PasswordSource::kStandardInput);
  // The password is checked as it is read; only its hashing overlaps the
  // reset.
  if (!password.ok()) return password.error();
  auto hash = auth::PendingHash::start(password->password, hashPassword);

  auto result = call.store().resetDemo(call.ctx, store::DemoResetInput{name, email, hash});
  if (!result.ok()) return Error::wrap("reset demo data", result.error());
  // Noted before the output, since the reset stands even if printing the result fails.
  app.recordCommit(cfg, "the demo data was reset");

  return writeRecord(*app.stdOut, demoResultFields(*result), cfg.json, Layout::kPlain, "Demo reset complete.");
}

}  // namespace verdanel::cli
