// "users list", "users show" and the printing of one account.
#include <charconv>

#include "cli/align.hpp"
#include "cli/checks.hpp"
#include "cli/flags.hpp"
#include "cli/users_command.hpp"
#include "core/text.hpp"

namespace verdanel::cli {

namespace {

// The table of accounts, one line made at a time from the list: the aligner
// reads it twice, and a million lines of text are never held at once.
class userTable final : public lineSource {
 public:
  explicit userTable(const store::userList& users) : users_(users) {}
  void rewind() override { next_ = 0; }
  bool next(std::string_view& line, bool measuring) override {
    if (next_ > users_.size()) return false;
    if (next_++ == 0) {
      line = "ID\tNAME\tEMAIL\tACTIVE\tROLE\tCREATED\n";
      return true;
    }
    const store::userRow u = users_[next_ - 2];
    buf_.clear();
    char id[24];
    buf_.append(id, static_cast<std::size_t>(std::to_chars(id, id + sizeof id, u.ID).ptr - id));
    buf_ += '\t';
    // Values are shown in their terminal form: a tab or line feed of a name
    // can then neither open a cell nor start a row of its own.
    appendTerminalText(buf_, u.Name);
    buf_ += '\t';
    appendTerminalText(buf_, u.Email);
    buf_ += u.Activated ? "\ttrue\t" : "\tfalse\t";
    appendTerminalText(buf_, u.Role);
    buf_ += '\t';
    if (!measuring) u.CreatedAt.appendRfc3339(buf_, false);
    buf_ += '\n';
    line = buf_;
    return true;
  }

 private:
  const store::userList& users_;
  std::size_t next_ = 0;
  std::string buf_;
};

}  // namespace

Error listUsers(application& app, const Context& ctx, const config& cfg, store::adminStore& st,
                const Words& words) {
  FlagSet fs("users list", app.stderr_);
  bool active = false, inactive = false;
  std::string role, search;
  fs.Bool("active", &active, false, "only activated accounts");
  fs.Bool("inactive", &inactive, false, "only accounts not activated yet");
  fs.String("role", &role, "", "only accounts with this application role");
  fs.String("search", &search, "", "only accounts whose name or email contains this text, ignoring case");
  if (auto err = parseFlags(fs, words)) return err;
  if (active && inactive) return Error::make("--active and --inactive are mutually exclusive");
  store::userFilter filter;
  if (active || inactive) filter.Activated = active;
  filter.Role = trimSpace(role);
  if (!filter.Role.empty() && !isApplicationRole(filter.Role)) return Error::make(kApplicationRoleMessage);
  filter.Search = trimSpace(search);

  auto listed = st.ListUsers(ctx, filter);
  if (!listed.ok()) return listed.error();
  if (cfg.json) return writeUserListJSON(*app.stdout_, *listed);
  userTable table(*listed);
  return alignLines(*app.stdout_, table);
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
  lines.write("Name:\t" + terminalText(user.Name) + "\n");
  lines.write("Email:\t" + terminalText(user.Email) + "\n");
  lines.write(std::string("Active:\t") + (user.Activated ? "true" : "false") + "\n");
  lines.write("Role:\t" + terminalText(user.Role) + "\n");
  return lines.flush();
}

}  // namespace verdanel::cli
