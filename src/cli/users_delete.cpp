// "users delete": soft deletion as the web application sees it.
#include "cli/align.hpp"
#include "cli/checks.hpp"
#include "cli/users_command.hpp"
#include "core/text.hpp"

namespace verdanel::cli {

// Parsing, the audit entries and the production question all happen in accountAddress, so a bad
// address or a refused confirmation ends the command before the store is called.
Error deleteUser(const Invocation& call) {
  Application& app = call.app;
  auto email = accountAddress(call, "delete user");
  if (!email.ok()) return email.error();

  auto deleted = call.store().deleteUser(call.ctx, *email);
  if (!deleted.ok()) {
    // The LastOwner detail is looked for first because its message also names the garden; every
    // other store error gets the general account wording.
    if (deleted.error().detail<store::LastOwner>() != nullptr) return lastOwnerRefusal(*email, deleted.error());
    return userError(*email, deleted.error());
  }
  const store::DeletedUser& d = *deleted;
  if (call.cfg.json) {
    return writeJSON(*app.stdOut, json::Object{{"id", d.user.id},
                                               {"email", d.user.email},
                                               {"deleted_at", d.deletedAt},
                                               {"tokens_removed", d.tokens},
                                               {"memberships_removed", d.memberships}});
  }
  ColumnAligner lines(*app.stdOut);
  lines.write("ID:\t" + std::to_string(d.user.id) + "\n");
  // The tab ends the label cell. The address goes through terminalText so that a tab or line feed
  // inside it cannot disturb the layout; the JSON form above passes it unchanged.
  lines.write("Email:\t" + terminalText(d.user.email) + "\n");
  lines.write("Deleted at:\t" + d.deletedAt.rfc3339Seconds() + "\n");
  lines.write("Tokens removed:\t" + std::to_string(d.tokens) + "\n");
  lines.write("Memberships removed:\t" + std::to_string(d.memberships) + "\n");
  return lines.flush();
}

}  // namespace verdanel::cli
