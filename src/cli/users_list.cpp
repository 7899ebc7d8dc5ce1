// "users list", "users show" and the printing of one account.
#include "cli/align.hpp"
#include "cli/checks.hpp"
#include "cli/flags.hpp"
#include "cli/users_command.hpp"
#include "core/text.hpp"

namespace verdanel::cli {

namespace {

// Bytes of a table line besides the name, address and role: the id, the
// flag, the creation time and the tabs, generously.
constexpr std::size_t kLineOverhead = 20 + 5 + 25 + 6;

void appendField(columnAligner& table, std::string_view text, char end) {
  table.write(text);
  table.write(end);
}

}  // namespace

Error listUsers(application& app, const Context& ctx, const config& cfg, store::adminStore& st,
                const Words& words) {
  FlagSet fs("users list", app.stderr_);
  if (auto err = parseFlags(fs, words)) return err;

  auto listed = st.ListUsers(ctx);
  if (!listed.ok()) return listed.error();
  const store::userList& users = *listed;
  if (cfg.json) return writeUserListJSON(*app.stdout_, users);

  columnAligner table(*app.stdout_);
  table.reserve(64 + users.textBytes() + users.size() * kLineOverhead);
  table.write("ID\tNAME\tEMAIL\tACTIVE\tROLE\tCREATED\n");
  for (std::size_t i = 0; i < users.size(); ++i) {
    const store::userRow& u = users[i];
    appendField(table, std::to_string(u.ID), '\t');
    appendField(table, u.Name, '\t');
    appendField(table, u.Email, '\t');
    appendField(table, u.Activated ? "true" : "false", '\t');
    appendField(table, u.Role, '\t');
    appendField(table, u.CreatedAt.rfc3339Seconds(), '\n');
  }
  return table.flush();
}

Error showUser(application& app, const Context& ctx, const config& cfg, store::adminStore& st,
               const Words& words) {
  FlagSet fs("users show", app.stderr_);
  std::string email;
  fs.String("email", &email, "", "email address (required)");
  if (auto err = parseFlags(fs, words)) return err;
  if (auto err = validateEmail(email)) return err;

  auto user = st.GetUser(ctx, trimSpace(email));
  // The operator sees the address as typed, blanks included.
  if (!user.ok()) return userError(email, user.error());
  return writeUser(app, cfg, *user);
}

Error writeUser(application& app, const config& cfg, const store::userView& user) {
  if (cfg.json) return writeJSON(*app.stdout_, userJSON(user));
  columnAligner lines(*app.stdout_);
  lines.write("ID:\t" + std::to_string(user.ID) + "\n");
  lines.write("Name:\t" + user.Name + "\n");
  lines.write("Email:\t" + user.Email + "\n");
  lines.write(std::string("Active:\t") + (user.Activated ? "true" : "false") + "\n");
  lines.write("Role:\t" + user.Role + "\n");
  return lines.flush();
}

}  // namespace verdanel::cli
