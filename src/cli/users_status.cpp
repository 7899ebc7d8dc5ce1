// "users activate", "users deactivate" and "users set-role", and the option
// handling of the commands that take one account's address alone.
#include "cli/checks.hpp"
#include "cli/flags.hpp"
#include "cli/prompts.hpp"
#include "cli/users_command.hpp"
#include "core/text.hpp"

namespace verdanel::cli {

// Shared by activation, deactivation and deletion. The audit entry is begun before parsing and the
// address recorded before it is checked, so a rejected address has already been noted. Callers get
// the trimmed address and need not trim it again.
Result<std::string> accountAddress(const Invocation& call, const std::string& action) {
  Application& app = call.app;
  app.audit.begin(call.path());
  FlagSet fs(call.path(), app.stdErr);
  std::string email;
  fs.string("email", &email, "", "email address (required)");
  if (auto err = parseFlags(fs, call.words)) return err;
  email = trimSpace(email);
  app.audit.target("email", email);
  if (auto err = validateEmail(email)) return err;
  // The question follows validation, so nobody is asked to confirm a malformed address. An empty
  // action skips it.
  if (!action.empty()) {
    if (auto err = confirmProduction(app, action + " " + email, call.cfg)) return err;
  }
  return email;
}

Error activateUser(const Invocation& call) {
  // Activation asks nothing in production.
  auto email = accountAddress(call);
  if (!email.ok()) return email.error();
  // Both directions use this store call and differ only in the flag; the account it returns is
  // what gets printed.
  auto user = call.store().setActivated(call.ctx, *email, true);
  if (!user.ok()) return userError(*email, user.error());
  return writeUser(call.app, call.cfg, *user);
}

Error deactivateUser(const Invocation& call) {
  // Locking an account out is the harmful direction.
  auto email = accountAddress(call, "deactivate user");
  // A declined confirmation also arrives here as an error, before the account is touched.
  if (!email.ok()) return email.error();
  auto user = call.store().setActivated(call.ctx, *email, false);
  if (!user.ok()) return userError(*email, user.error());
  return writeUser(call.app, call.cfg, *user);
}

// Parses its own options because accountAddress accepts only --email, and asks no confirmation in
// production.
Error setUserRole(const Invocation& call) {
  Application& app = call.app;
  app.audit.begin(call.path());
  FlagSet fs(call.path(), app.stdErr);
  std::string email, role;
  fs.string("email", &email, "", "email address (required)");
  // With an empty default, leaving out --role fails the role check below, unlike "users create",
  // which falls back to application:user.
  fs.string("role", &role, "", "application role (required)");
  if (auto err = parseFlags(fs, call.words)) return err;
  email = trimSpace(email);
  role = trimSpace(role);
  app.audit.target("email", email);
  app.audit.target("role", role);
  if (auto err = validateEmail(email)) return err;
  if (!isApplicationRole(role)) return Error::make(kApplicationRoleMessage);

  auto user = call.store().setUserRole(call.ctx, email, role);
  if (!user.ok()) return userError(email, user.error());
  return writeUser(app, call.cfg, *user);
}

}  // namespace verdanel::cli
