#include "cli/commands/gardens.hpp"

#include "cli/commands/account_options.hpp"
#include "cli/commands/checks.hpp"
#include "cli/commands/dry_run.hpp"
#include "cli/commands/prompts.hpp"
#include "cli/entry/flags.hpp"
#include "cli/output/json.hpp"
#include "cli/output/table.hpp"
#include "core/text.hpp"
#include "store/errors.hpp"

namespace verdanel::cli {

namespace {

bool isGardenRole(const std::string& role) {
  return role == "owner" || role == "admin" || role == "member" || role == "viewer" || role == "worker";
}

constexpr const char* kGardenIDMessage = "garden-id must be a positive integer";

json::Object gardenMemberJSON(const store::GardenMemberView& m) {
  return json::Object{
      {"garden_id", m.gardenID}, {"user_id", m.userID}, {"email", m.email}, {"role", m.role}, {"joined_at", m.joinedAt},
  };
}

Error gardenNotFound(int64_t gardenID) {
  return Error::make("garden " + std::to_string(gardenID) + " was not found").classed(ErrorClass::kNotFound);
}

void gardenLine(std::string& out, const store::GardenView& g, bool measuring) {
  out += std::to_string(g.id);
  out += '\t';
  appendTerminalText(out, g.name);
  out += '\t';
  appendTerminalText(out, g.owner);
  out += '\t';
  out += std::to_string(g.members);
  out += '\t';
  // The last cell never counts towards a width.
  if (!measuring) g.createdAt.appendRfc3339(out, false);
  out += '\n';
}

void memberLine(std::string& out, const store::GardenMembershipView& m, bool measuring) {
  appendTerminalText(out, m.email);
  out += '\t';
  appendTerminalText(out, m.name);
  out += '\t';
  appendTerminalText(out, m.role);
  out += '\t';
  if (!measuring) m.joinedAt.appendRfc3339(out, false);
  out += '\n';
}

}  // namespace

Error listGardens(const Invocation& call) {
  FlagSet fs(call.path(), call.app.stdErr);
  if (auto err = parseFlags(fs, call.words)) return err;
  auto gardens = call.store().listGardens(call.ctx);
  if (!gardens.ok()) return gardens.error();
  if (call.cfg.json) {
    json::Array out;
    out.reserve(gardens->size());
    for (const store::GardenView& g : *gardens) {
      out.emplace_back(json::Object{
          {"id", g.id}, {"name", g.name}, {"owner", g.owner}, {"members", g.members}, {"created_at", g.createdAt}});
    }
    return writeJSON(*call.app.stdOut, std::move(out));
  }
  return writeTable<store::GardenView>(*call.app.stdOut, "ID\tNAME\tOWNER\tMEMBERS\tCREATED\n", *gardens, gardenLine);
}

Error listGardenMembers(const Invocation& call) {
  FlagSet fs(call.path(), call.app.stdErr);
  int64_t gardenID = 0;
  fs.integer("garden-id", &gardenID, 0, "garden ID (required)");
  if (auto err = parseFlags(fs, call.words)) return err;
  if (gardenID <= 0) return Error::make(kGardenIDMessage).classed(ErrorClass::kUsage);
  auto members = call.store().listGardenMembers(call.ctx, gardenID);
  if (!members.ok()) {
    if (members.error().is(store::kErrGardenNotFound)) return gardenNotFound(gardenID);
    return members.error();
  }
  if (call.cfg.json) {
    json::Array out;
    out.reserve(members->size());
    for (const store::GardenMembershipView& m : *members) {
      out.emplace_back(json::Object{
          {"user_id", m.userID}, {"email", m.email}, {"name", m.name}, {"role", m.role}, {"joined_at", m.joinedAt}});
    }
    return writeJSON(*call.app.stdOut, std::move(out));
  }
  return writeTable<store::GardenMembershipView>(*call.app.stdOut, "EMAIL\tNAME\tROLE\tJOINED\n", *members, memberLine);
}

Error removeGardenMember(const Invocation& call) {
  Application& app = call.app;
  FlagSet fs(call.path(), app.stdErr);
  int64_t gardenID = 0;
  fs.integer("garden-id", &gardenID, 0, "garden ID (required)");
  AccountOptions account(fs);
  DryRun dryRun(fs);
  if (auto err = parseFlags(fs, call.words)) return err;
  dryRun.begin(call);
  if (app.audit.active()) app.audit.target("garden", std::to_string(gardenID));
  account.record(call);
  if (gardenID <= 0) return Error::make(kGardenIDMessage).classed(ErrorClass::kUsage);
  if (auto err = account.check()) return err;
  if (auto err = dryRun.confirm(call)) return err;
  const std::string& email = account.email();

  auto removed = call.store().removeGardenMember(call.ctx, gardenID, email);
  if (!removed.ok()) {
    const Error& err = removed.error();
    if (err.is(store::kErrGardenNotFound)) return gardenNotFound(gardenID);
    if (err.is(store::kErrMembershipNotFound)) {
      return Error::wrapWith("user " + email + " is not a member of garden " + std::to_string(gardenID), err);
    }
    if (err.detail<store::LastOwner>() != nullptr) return lastOwnerRefusal(email, err);
    return err;
  }
  call.app.recordCommit(call.cfg, "the member was removed");
  const store::GardenMemberView& m = *removed;
  if (call.cfg.json) {
    json::Object out = gardenMemberJSON(m);
    dryRun.mark(out);
    return writeJSON(*app.stdOut, std::move(out));
  }
  if (auto err = app.stdOut->write("Removed user " + terminalText(m.email) + " (" + terminalText(m.role) +
                                   ") from garden " + std::to_string(m.gardenID) + ".\n")) {
    return err;
  }
  return dryRun.finish(call);
}

Error addGardenMember(const Invocation& call) {
  Application& app = call.app;
  FlagSet fs(call.path(), app.stdErr);
  int64_t gardenID = 0;
  std::string role;
  fs.integer("garden-id", &gardenID, 0, "garden ID (required)");
  AccountOptions account(fs);
  fs.string("role", &role, "member", "garden role");
  if (auto err = parseFlags(fs, call.words)) return err;
  role = trimSpace(role);
  app.audit.target("garden", std::to_string(gardenID));
  account.record(call);
  app.audit.target("role", role);
  if (gardenID <= 0) return Error::make(kGardenIDMessage).classed(ErrorClass::kUsage);
  if (auto err = account.check()) return err;
  const std::string& email = account.email();
  if (!isGardenRole(role))
    return Error::make("role must be owner, admin, member, viewer, or worker").classed(ErrorClass::kUsage);

  auto member = call.store().addGardenMember(call.ctx, gardenID, email, role);
  if (!member.ok()) {
    if (member.error().is(store::kErrRecordNotFound)) {
      return Error::wrapWith(
          "garden " + std::to_string(gardenID) + ", user " + email + ", or role " + role + " was not found",
          member.error());
    }
    return member.error();
  }
  call.app.recordCommit(call.cfg, "the member was added");
  const store::GardenMemberView& m = *member;
  if (call.cfg.json) return writeJSON(*app.stdOut, gardenMemberJSON(m));
  return app.stdOut->write("User: " + terminalText(m.email) + "\nGarden: " + std::to_string(m.gardenID) +
                           "\nRole: " + terminalText(m.role) + "\n");
}

Error setGardenRole(const Invocation& call) {
  Application& app = call.app;
  FlagSet fs(call.path(), app.stdErr);
  int64_t gardenID = 0;
  std::string role;
  fs.integer("garden-id", &gardenID, 0, "garden ID (required)");
  AccountOptions account(fs, "user-id");
  fs.string("role", &role, "",
            "garden role: owner, admin, member, viewer, worker or one of the garden's own (required)");
  DryRun dryRun(fs);
  if (auto err = parseFlags(fs, call.words)) return err;
  dryRun.begin(call);
  role = trimSpace(role);
  if (app.audit.active()) app.audit.target("garden", std::to_string(gardenID));
  account.record(call);
  if (app.audit.active()) app.audit.target("role", role);
  if (gardenID <= 0) return Error::make(kGardenIDMessage);
  if (auto err = account.check()) return err;
  if (role.empty()) return Error::make("role must be provided");

  if (!dryRun.on() && productionAsks(call.cfg)) {
    // Lowering an owner or an administrator takes access away: the
    // question names the role the member has now.
    auto current = call.store().listUserGardens(call.ctx, account.ref());
    if (current.ok()) {
      for (const store::UserGardenView& g : current->gardens) {
        if (g.gardenID != gardenID || (g.role != "owner" && g.role != "admin") || g.role == role) continue;
        if (auto err = confirmProduction(app,
                                         "change the role of " + current->user.email + " in garden " +
                                             std::to_string(gardenID) + " from " + g.role + " to " + role,
                                         call.cfg)) {
          return err;
        }
      }
    }
  }
  auto changed = call.store().setGardenRole(call.ctx, gardenID, account.ref(), role);
  if (!changed.ok()) {
    const Error& err = changed.error();
    if (err.is(store::kErrGardenNotFound)) return gardenNotFound(gardenID);
    if (err.is(store::kErrMembershipNotFound)) {
      return Error::wrapWith("user " + account.who() + " is not a member of garden " + std::to_string(gardenID), err);
    }
    if (err.is(store::kErrGardenRoleNotFound)) {
      return Error::wrapWith("role " + quote(role) + " is not a role of garden " + std::to_string(gardenID), err);
    }
    if (err.detail<store::LastOwner>() != nullptr) return lastOwnerRefusal(account.who(), err);
    return account.userError(err);
  }
  app.recordCommit(call.cfg, "the member's role was changed");
  const store::GardenRoleChange& c = *changed;
  if (call.cfg.json) {
    json::Object out = gardenMemberJSON(c.member);
    out.emplace_back("previous_role", c.oldRole);
    dryRun.mark(out);
    return writeJSON(*app.stdOut, std::move(out));
  }
  if (auto err = app.stdOut->write(
          "User: " + terminalText(c.member.email) + "\nGarden: " + std::to_string(c.member.gardenID) +
          "\nRole: " + terminalText(c.member.role) + "\nPrevious role: " + terminalText(c.oldRole) + "\n")) {
    return err;
  }
  return dryRun.finish(call);
}

}  // namespace verdanel::cli
