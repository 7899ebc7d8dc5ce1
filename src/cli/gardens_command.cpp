// The gardens command group: "gardens add-user".
#include "cli/checks.hpp"
#include "cli/flags.hpp"
#include "cli/users_command.hpp"
#include "core/text.hpp"
#include "storage/errors.hpp"

namespace verdanel::cli {

namespace {

bool isGardenRole(const std::string& role) {
  return role == "owner" || role == "admin" || role == "member" || role == "viewer" || role == "worker";
}

}  // namespace

Error runGardens(application& app, const Context& ctx, const config& cfg, store::adminStore& st,
                 const Words& words) {
  if (words.empty()) return Error::make("missing gardens command: add-user");
  if (words[0] == "add-user") return addGardenMember(app, ctx, cfg, st, Words(words.begin() + 1, words.end()));
  return Error::make("unknown gardens command " + quote(words[0]));
}

Error addGardenMember(application& app, const Context& ctx, const config& cfg, store::adminStore& st,
                      const Words& words) {
  FlagSet fs("gardens add-user", app.stderr_);
  int64_t gardenID = 0;
  std::string email, role;
  fs.Int("garden-id", &gardenID, 0, "garden ID (required)");
  fs.String("email", &email, "", "email address (required)");
  fs.String("role", &role, "member", "garden role");
  if (auto err = parseFlags(fs, words)) return err;
  email = trimSpace(email);
  role = trimSpace(role);
  if (gardenID <= 0) return Error::make("garden-id must be a positive integer");
  if (auto err = validateEmail(email)) return err;
  if (!isGardenRole(role)) return Error::make("role must be owner, admin, member, viewer, or worker");

  auto member = st.AddGardenMember(ctx, gardenID, email, role);
  if (!member.ok()) {
    if (member.error().is(storage::ErrRecordNotFound)) {
      return Error::wrapWith("garden " + std::to_string(gardenID) + ", user " + email + ", or role " + role +
                                 " was not found",
                             member.error());
    }
    return member.error();
  }
  const store::gardenMemberView& m = *member;
  if (cfg.json) return writeJSON(*app.stdout_, gardenMemberJSON(m));
  return app.stdout_->write("User: " + m.Email + "\nGarden: " + std::to_string(m.GardenID) + "\nRole: " + m.Role +
                            "\n");
}

}  // namespace verdanel::cli
