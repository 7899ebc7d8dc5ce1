/*
 * Soft-deletes one account and prints what was removed with it. The option helpers are built on
 * the flag set before it is parsed and read after it, and the dry run brackets the work: begun
 * before the account is taken, confirmed before the store is called, finished after the output.
 */
#include "cli/commands/users/delete.hpp"

#include "cli/commands/account_options.hpp"
#include "cli/commands/checks.hpp"
#include "cli/commands/dry_run.hpp"
#include "cli/commands/prompts.hpp"
#include "cli/entry/flags.hpp"
#include "cli/output/record.hpp"
#include "core/text.hpp"

namespace verdanel::cli {

Error deleteUser(const Invocation& call) {
  Application& app = call.app;
  FlagSet fs(call.path(), app.stdErr);
  AccountOptions account(fs);
  DryRun dryRun(fs);
  if (auto err = parseFlags(fs, call.words)) return err;
  dryRun.begin(call);
  if (auto err = account.take(call)) return err;
  if (auto err = dryRun.confirm(call)) return err;

  auto deleted = call.store().deleteUser(call.ctx, account.email());
  if (!deleted.ok()) {
    // The last-owner case is told by the detail attached to the error and gets its own refusal;
    // other failures are worded by the account options.
    if (deleted.error().detail<store::LastOwner>() != nullptr) {
      return lastOwnerRefusal(account.email(), deleted.error());
    }
    return account.userError(deleted.error());
  }
  call.app.recordCommit(call.cfg, "the account was deleted");
  const store::DeletedUser& d = *deleted;
  Fields out{
      {"id", "ID", d.user.id},
      {"email", "Email", d.user.email},
      {"deleted_at", "Deleted at", d.deletedAt},
      {"tokens_removed", "Tokens removed", d.tokens},
      {"memberships_removed", "Memberships removed", d.memberships},
  };
  // Must come before writeRecord, which prints the fields as they then stand.
  dryRun.mark(out);
  if (auto err = writeRecord(*app.stdOut, out, call.cfg.json)) return err;
  return dryRun.finish(call);
}

}  // namespace verdanel::cli
