/*
 * Looks up one account by its address and prints it, as text or JSON. Parsing the flags and taking
 * the address come before the store is asked, so a mistyped call costs no query.
 */
#include "cli/commands/users/show.hpp"

#include "cli/commands/account_options.hpp"
#include "cli/commands/checks.hpp"
#include "cli/commands/users/account.hpp"
#include "cli/entry/flags.hpp"

namespace verdanel::cli {

Error showUser(const Invocation& call) {
  FlagSet fs(call.path(), call.app.stdErr);
  AccountOptions account(fs);
  if (auto err = parseFlags(fs, call.words)) return err;
  if (auto err = account.take(call)) return err;

  auto user = call.store().getUser(call.ctx, account.email());
  // The operator sees the address as typed, blanks included.
  if (!user.ok()) return userError(account.typed(), user.error());
  return writeUser(call.app, call.cfg.json, *user);
}

}  // namespace verdanel::cli
