// "users delete": soft deletion as the web application sees it.
#include "cli/align.hpp"
#include "cli/checks.hpp"
#include "cli/users_command.hpp"
#include "core/text.hpp"

namespace verdanel::cli {

Error deleteUser(const invocation& call) {
  application& app = call.app;
  auto email = accountAddress(call, "delete user");
  if (!email.ok()) return email.error();

  auto deleted = call.store().DeleteUser(call.ctx, *email);
  if (!deleted.ok()) {
    if (deleted.error().detail<store::lastOwner>() != nullptr) return lastOwnerRefusal(*email, deleted.error());
    return userError(*email, deleted.error());
  }
  const store::deletedUser& d = *deleted;
  if (call.cfg.json) {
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
