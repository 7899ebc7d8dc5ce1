/*
 * Changes one account's state or role through the store and prints the account as the store
 * returns it. Activation and deactivation share one path, differing in the value stored, the dry
 * run and the question; the role change has its own path and asks nothing. In both, the commit is
 * recorded before any output, so that a failed write can still be reported as a change that was
 * made.
 */
#include "cli/commands/users/status.hpp"

#include <optional>

#include "cli/commands/account_options.hpp"
#include "cli/commands/dry_run.hpp"
#include "cli/commands/prompts.hpp"
#include "cli/commands/users/account.hpp"
#include "cli/entry/flags.hpp"
#include "core/text.hpp"

namespace verdanel::cli {

namespace {

// Activation and deactivation: the address alone, then the production
// question of the row (deactivation asks one, activation none).
Error setActivated(const Invocation& call, bool activated) {
  FlagSet fs(call.path(), call.app.stdErr);
  AccountOptions account(fs);
  // Deactivation takes a dry run, which its listing, older than it, does
  // not show.
  std::optional<DryRun> dryRun;
  if (!activated) dryRun.emplace(fs, DryRun::Listing::kHidden);
  if (auto err = parseFlags(fs, call.words)) return err;
  if (dryRun) dryRun->begin(call);
  if (auto err = account.take(call)) return err;
  if (auto err = dryRun ? dryRun->confirm(call) : confirmChange(call)) return err;
  auto user = call.store().setActivated(call.ctx, account.email(), activated);
  if (!user.ok()) return account.userError(user.error());
  // In a dry run the audit record is not active, so this call returns at once and claims no
  // change.
  call.app.recordCommit(call.cfg, activated ? "the account was activated" : "the account was deactivated");
  if (!dryRun || !dryRun->on()) return writeUser(call.app, call.cfg.json, *user);
  Fields out = userFields(*user);
  dryRun->mark(out);
  if (call.cfg.json) return writeRecord(*call.app.stdOut, out, true);
  if (auto err = writeUser(call.app, false, *user)) return err;
  return dryRun->finish(call);
}

}  // namespace

Error activateUser(const Invocation& call) { return setActivated(call, true); }

Error deactivateUser(const Invocation& call) { return setActivated(call, false); }

Error setUserRole(const Invocation& call) {
  Application& app = call.app;
  FlagSet fs(call.path(), app.stdErr);
  AccountOptions account(fs);
  std::string role;
  fs.string("role", &role, "", "application role (required)");
  if (auto err = parseFlags(fs, call.words)) return err;
  account.record(call);
  role = trimSpace(role);
  // Put in the record ahead of the checks below, so that the audit line of a refused call names
  // the role asked for.
  app.audit.target("role", role);
  if (auto err = account.check()) return err;
  if (!store::isApplicationRole(role)) return Error::make(kApplicationRoleMessage).classed(ErrorClass::kUsage);

  auto user = call.store().setUserRole(call.ctx, account.email(), role);
  if (!user.ok()) return account.userError(user.error());
  app.recordCommit(call.cfg, "the role was changed");
  return writeUser(app, call.cfg.json, *user);
}

}  // namespace verdanel::cli
