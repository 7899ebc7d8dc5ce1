#include "cli/commands/users/delete.hpp"

#include "cli/commands/account_options.hpp"
#include "cli/commands/checks.hpp"
#include "cli/commands/prompts.hpp"
#include "cli/entry/flags.hpp"
#include "cli/output/record.hpp"
#include "core/text.hpp"

namespace verdanel::cli {

Error deleteUser(const Invocation& call) {
  Application& app = call.app;
  FlagSet fs(call.path(), app.stdErr);
  AccountOptions account(fs);
  if (auto err = parseFlags(fs, call.words)) return err;
  if (auto err = account.take(call)) return err;
  if (auto err = confirmChange(call)) return err;

  auto deleted = call.store().deleteUser(call.ctx, account.email());
  if (!deleted.ok()) {
    if (deleted.error().detail<store::LastOwner>() != nullptr) {
      return lastOwnerRefusal(account.email(), deleted.error());
    }
    return account.userError(deleted.error());
  }
  call.app.recordCommit(call.cfg);
  const store::DeletedUser& d = *deleted;
  return writeRecord(*app.stdOut,
                     {
                         {"id", "ID", d.user.id},
                         {"email", "Email", d.user.email},
                         {"deleted_at", "Deleted at", d.deletedAt},
                         {"tokens_removed", "Tokens removed", d.tokens},
                         {"memberships_removed", "Memberships removed", d.memberships},
                     },
                     call.cfg.json);
}

}  // namespace verdanel::cli
