// "users activate", "users deactivate" and "users set-role", and the option
// handling of the commands that take one account's address alone.
#include "cli/checks.hpp"
#include "cli/flags.hpp"
#include "cli/prompts.hpp"
#include "cli/users_command.hpp"
#include "core/text.hpp"

namespace verdanel::cli {

Result<std::string> accountAddress(const invocation& call, const std::string& action) {
  application& app = call.app;
  app.audit.begin(call.path());
  FlagSet fs(call.path(), app.stderr_);
  std::string email;
  fs.String("email", &email, "", "email address (required)");
  if (auto err = parseFlags(fs, call.words)) return err;
  email = trimSpace(email);
  app.audit.target("email", email);
  if (auto err = validateEmail(email)) return err;
  if (!action.empty()) {
    if (auto err = confirmProduction(app, action + " " + email, call.cfg)) return err;
  }
  return email;
}

Error activateUser(const invocation& call) {
  // Activation asks nothing in production.
  auto email = accountAddress(call);
  if (!email.ok()) return email.error();
  auto user = call.store().SetActivated(call.ctx, *email, true);
  if (!user.ok()) return userError(*email, user.error());
  return writeUser(call.app, call.cfg, *user);
}

Error deactivateUser(const invocation& call) {
  // Locking an account out is the harmful direction.
  auto email = accountAddress(call, "deactivate user");
  if (!email.ok()) return email.error();
  auto user = call.store().SetActivated(call.ctx, *email, false);
  if (!user.ok()) return userError(*email, user.error());
  return writeUser(call.app, call.cfg, *user);
}

Error setUserRole(const invocation& call) {
  application& app = call.app;
  app.audit.begin(call.path());
  FlagSet fs(call.path(), app.stderr_);
  std::string email, role;
  fs.String("email", &email, "", "email address (required)");
  fs.String("role", &role, "", "application role (required)");
  if (auto err = parseFlags(fs, call.words)) return err;
  email = trimSpace(email);
  role = trimSpace(role);
  app.audit.target("email", email);
  app.audit.target("role", role);
  if (auto err = validateEmail(email)) return err;
  if (!isApplicationRole(role)) return Error::make(kApplicationRoleMessage);

  auto user = call.store().SetUserRole(call.ctx, email, role);
  if (!user.ok()) return userError(email, user.error());
  return writeUser(app, call.cfg, *user);
}

}  // namespace verdanel::cli
