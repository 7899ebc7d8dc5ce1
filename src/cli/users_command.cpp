#include "cli/users_command.hpp"

#include "core/text.hpp"

namespace verdanel::cli {

bool isApplicationRole(const std::string& role) {
  return role == "application:user" || role == "application:admin";
}

Error runUsers(application& app, const Context& ctx, const config& cfg, store::adminStore& st,
               const Words& words) {
  if (words.empty()) {
    return Error::make(
        "missing users command: create, list, show, activate, deactivate, invite, reset-password, or set-role");
  }
  const std::string& word = words[0];
  const Words rest(words.begin() + 1, words.end());
  if (word == "create") return createUser(app, ctx, cfg, st, rest);
  if (word == "list") return listUsers(app, ctx, cfg, st, rest);
  if (word == "show") return showUser(app, ctx, cfg, st, rest);
  if (word == "activate") return setUserActivated(app, ctx, cfg, st, rest, true);
  if (word == "deactivate") return setUserActivated(app, ctx, cfg, st, rest, false);
  if (word == "invite") return inviteUser(app, ctx, cfg, st, rest);
  if (word == "reset-password") return resetPassword(app, ctx, cfg, st, rest);
  if (word == "set-role") return setUserRole(app, ctx, cfg, st, rest);
  if (word == "delete") return deleteUser(app, ctx, cfg, st, rest);
  return Error::make("unknown users command " + quote(word));
}

}  // namespace verdanel::cli
