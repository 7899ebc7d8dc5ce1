// "users delete": soft deletion as the web application sees it.
#include "cli/align.hpp"
#include "cli/checks.hpp"
#include "cli/flags.hpp"
#include "cli/prompts.hpp"
#include "cli/users_command.hpp"
#include "core/text.hpp"

namespace verdanel::cli {

Error deleteUser(application& app, const Context& ctx, const config& cfg, store::adminStore& st,
                 const Words& words) {
  app.audit.begin("users delete");
  FlagSet fs("users delete", app.stderr_);
  std::string email;
  fs.String("email", &email, "", "email address (required)");
  if (auto err = parseFlags(fs, words)) return err;
  email = trimSpace(email);
  app.audit.target("email", email);
  if (auto err = validateEmail(email)) return err;
  if (auto err = confirmProduction(app, "delete user " + email, cfg)) return err;

  auto deleted = st.DeleteUser(ctx, email);
  if (!deleted.ok()) {
    if (deleted.error().detail<store::lastOwner>() != nullptr) return lastOwnerRefusal(email, deleted.error());
    return userError(email, deleted.error());
  }
  const store::deletedUser& d = *deleted;
  if (cfg.json) {
    return writeJSON(*app.stdout_, json::Object{{"id", d.User.ID},
                                                {"email", d.User.Email},
                                                {"deleted_at", d.DeletedAt},
                                                {"tokens_removed", d.Tokens},
                                                {"memberships_removed", d.Memberships}});
  }
  columnAligner lines(*app.stdout_);
  lines.write("ID:\t" + std::to_string(d.User.ID) + "\n");
  lines.write("Email:\t" + terminalText(d.User.Email) + "\n");
  lines.write("Deleted at:\t" + d.DeletedAt.rfc3339Seconds() + "\n");
  lines.write("Tokens removed:\t" + std::to_string(d.Tokens) + "\n");
  lines.write("Memberships removed:\t" + std::to_string(d.Memberships) + "\n");
  return lines.flush();
}

}  // namespace verdanel::cli
