// "users activate", "users deactivate" and "users set-role".
#include "cli/checks.hpp"
#include "cli/flags.hpp"
#include "cli/prompts.hpp"
#include "cli/users_command.hpp"
#include "core/text.hpp"

namespace verdanel::cli {

Error setUserActivated(application& app, const Context& ctx, const config& cfg, store::adminStore& st,
                       const Words& words, bool active) {
  FlagSet fs(std::string("users ") + (active ? "activate" : "deactivate"), app.stderr_);
  app.audit.begin(fs.name());
  std::string email;
  fs.String("email", &email, "", "email address (required)");
  if (auto err = parseFlags(fs, words)) return err;
  email = trimSpace(email);
  app.audit.target("email", email);
  if (auto err = validateEmail(email)) return err;
  // Locking an account out is the harmful direction; activation asks nothing.
  if (!active) {
    if (auto err = confirmProduction(app, "deactivate user " + email, cfg)) return err;
  }

  auto user = st.SetActivated(ctx, email, active);
  if (!user.ok()) return userError(email, user.error());
  return writeUser(app, cfg, *user);
}

Error setUserRole(application& app, const Context& ctx, const config& cfg, store::adminStore& st,
                  const Words& words) {
  app.audit.begin("users set-role");
  FlagSet fs("users set-role", app.stderr_);
  std::string email, role;
  fs.String("email", &email, "", "email address (required)");
  fs.String("role", &role, "", "application role (required)");
  if (auto err = parseFlags(fs, words)) return err;
  email = trimSpace(email);
  role = trimSpace(role);
  app.audit.target("email", email);
  app.audit.target("role", role);
  if (auto err = validateEmail(email)) return err;
  if (!isApplicationRole(role)) return Error::make(kApplicationRoleMessage);

  auto user = st.SetUserRole(ctx, email, role);
  if (!user.ok()) return userError(email, user.error());
  return writeUser(app, cfg, *user);
}

}  // namespace verdanel::cli
