// "users reset-password": a new password for an account, typed, piped or
// generated.
#include "cli/commands/users/reset_password.hpp"

#include "cli/commands/account_options.hpp"
#include "cli/commands/prompts.hpp"
#include "cli/commands/users/account.hpp"
#include "cli/entry/flags.hpp"

namespace verdanel::cli {

Error resetPassword(const Invocation& call) {
  Application& app = call.app;
  FlagSet fs(call.path(), app.stdErr);
  AccountOptions account(fs);
  bool generate = false, fromStdin = false;
  fs.boolean("generate-password", &generate, false, "generate a secure password");
  fs.boolean("password-stdin", &fromStdin, false, "read the password from standard input");
  if (auto err = parseFlags(fs, call.words)) return err;
  if (auto err = account.take(call)) return err;
  if (generate && fromStdin)
    return Error::make("--generate-password and --password-stdin are mutually exclusive").classed(ErrorClass::kUsage);
  // Asked before the password: a piped answer is the first line of stdin,
  // the password the next.
  if (auto err = confirmChange(call)) return err;

  auto password = obtainPassword(app, passwordSourceOf(generate, fromStdin));
  if (!password.ok()) return password.error();
  auto hash = auth::PendingHash::start(password->password, hashPassword);

  auto user = call.store().resetPassword(call.ctx, account.email(), hash);
  if (!user.ok()) return account.userError(user.error());
  app.recordCommit(call.cfg, "the password was reset");
  UserMutationOutput out;
  out.user = *user;
  if (password->generated) out.generatedPassword = password->password;
  return writeUserMutation(app, call.cfg.json, out);
}

}  // namespace verdanel::cli
