#include "cli/commands/users/delete.hpp"

#include "cli/commands/account_options.hpp"
#include "cli/commands/checks.hpp"
#include "cli/commands/dry_run.hpp"
#include "cli/commands/prompts.hpp"
#include "cli/entry/flags.hpp"
#include "cli/output/align.hpp"
#include "cli/output/json.hpp"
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
    if (deleted.error().detail<store::LastOwner>() != nullptr) {
      return lastOwnerRefusal(account.email(), deleted.error());
    }
    return account.userError(deleted.error());
  }
  const store::DeletedUser& d = *deleted;
  if (call.cfg.json) {
    json::Object out{{"id", d.user.id},
                     {"email", d.user.email},
                     {"deleted_at", d.deletedAt},
                     {"tokens_removed", d.tokens},
                     {"memberships_removed", d.memberships}};
    dryRun.mark(out);
    return writeJSON(*app.stdOut, std::move(out));
  }
  ColumnAligner lines(*app.stdOut);
  lines.write("ID:\t" + std::to_string(d.user.id) + "\n");
  lines.write("Email:\t" + terminalText(d.user.email) + "\n");
  lines.write("Deleted at:\t" + d.deletedAt.rfc3339Seconds() + "\n");
  lines.write("Tokens removed:\t" + std::to_string(d.tokens) + "\n");
  lines.write("Memberships removed:\t" + std::to_string(d.memberships) + "\n");
  if (auto err = lines.flush()) return err;
  return dryRun.finish(call);
}

}  // namespace verdanel::cli
