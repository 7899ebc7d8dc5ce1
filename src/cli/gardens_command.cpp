// The gardens command group: "gardens add-user", "gardens list", "gardens
// members" and "gardens remove-user".
#include "cli/align.hpp"
#include "cli/checks.hpp"
#include "cli/flags.hpp"
#include "cli/prompts.hpp"
#include "cli/users_command.hpp"
#include "core/text.hpp"
#include "storage/errors.hpp"

namespace verdanel::cli {

namespace {

// The match is exact and case-sensitive, so "Owner" is refused. addGardenMember trims the role
// before it asks.
bool isGardenRole(const std::string& role) {
  return role == "owner" || role == "admin" || role == "member" || role == "viewer" || role == "worker";
}

constexpr const char* kGardenIDMessage = "garden-id must be a positive integer";

Error gardenNotFound(int64_t gardenID) { return Error::make("garden " + std::to_string(gardenID) + " was not found"); }

// A table whose lines are made one at a time from rows the store returned:
// the aligner reads it twice and the text is never held whole.
template <class Row>
class rowTable final : public lineSource {
 public:
  using Format = void (*)(std::string& out, const Row& row, bool measuring);
  // The table keeps a reference to the rows, not a copy, so the vector must outlive it. In both
  // list commands the store's result stays in scope until alignLines returns.
  rowTable(const char* header, const std::vector<Row>& rows, Format format)
      : header_(header), rows_(rows), format_(format) {}
  void rewind() override { next_ = 0; }
  // next_ counts the lines handed out, the header first. With two rows, the second call raises
  // next_ from 1 to 2 and formats rows_[0], the third raises it to 3 and formats rows_[1], and the
  // fourth finds 3 > 2 and returns false. An empty vector still gives the header.
  bool next(std::string_view& line, bool measuring) override {
    if (next_ > rows_.size()) return false;
    if (next_++ == 0) {
      line = header_;
      return true;
    }
    buf_.clear();
    format_(buf_, rows_[next_ - 2], measuring);
    // The view points into buf_, which the next row overwrites.
    line = buf_;
    return true;
  }

 private:
  const char* header_;
  const std::vector<Row>& rows_;
  Format format_;
  std::size_t next_ = 0;
  std::string buf_;
};

// Four tabs end four cells, as in the header of listGardens. A line with fewer tabs would end a
// column's run, and the rows above and below it would no longer share a width.
void gardenLine(std::string& out, const store::gardenView& g, bool measuring) {
  out += std::to_string(g.ID);
  out += '\t';
  appendTerminalText(out, g.Name);
  out += '\t';
  appendTerminalText(out, g.Owner);
  out += '\t';
  out += std::to_string(g.Members);
  out += '\t';
  // The last cell never counts towards a width.
  if (!measuring) g.CreatedAt.appendRfc3339(out, false);
  out += '\n';
}

// Everything up to the last tab has to come out the same in both passes, since the second is
// padded by the widths measured in the first. The measuring flag may therefore leave out only the
// date.
void memberLine(std::string& out, const store::gardenMembershipView& m, bool measuring) {
  appendTerminalText(out, m.Email);
  out += '\t';
  appendTerminalText(out, m.Name);
  out += '\t';
  appendTerminalText(out, m.Role);
  out += '\t';
  if (!measuring) m.JoinedAt.appendRfc3339(out, false);
  out += '\n';
}

}  // namespace

// Without gardens the JSON form is an empty array, not null, and the text form is the header
// alone.
Error listGardens(const invocation& call) {
  FlagSet fs(call.path(), call.app.stderr_);
  if (auto err = parseFlags(fs, call.words)) return err;
  auto gardens = call.store().ListGardens(call.ctx);
  if (!gardens.ok()) return gardens.error();
  if (call.cfg.json) {
    json::Array out;
    out.reserve(gardens->size());
    for (const store::gardenView& g : *gardens) {
      out.emplace_back(json::Object{{"id", g.ID},
                                    {"name", g.Name},
                                    {"owner", g.Owner},
                                    {"members", g.Members},
                                    {"created_at", g.CreatedAt}});
    }
    return writeJSON(*call.app.stdout_, std::move(out));
  }
  rowTable<store::gardenView> table("ID\tNAME\tOWNER\tMEMBERS\tCREATED\n", *gardens, gardenLine);
  return alignLines(*call.app.stdout_, table);
}

Error listGardenMembers(const invocation& call) {
  FlagSet fs(call.path(), call.app.stderr_);
  int64_t gardenID = 0;
  fs.Int("garden-id", &gardenID, 0, "garden ID (required)");
  if (auto err = parseFlags(fs, call.words)) return err;
  // The option starts at 0, so leaving it out ends in the same message as giving 0 or a negative
  // number, before the store is asked.
  if (gardenID <= 0) return Error::make(kGardenIDMessage);
  auto members = call.store().ListGardenMembers(call.ctx, gardenID);
  if (!members.ok()) {
    if (members.error().is(store::errGardenNotFound)) return gardenNotFound(gardenID);
    return members.error();
  }
  if (call.cfg.json) {
    json::Array out;
    out.reserve(members->size());
    for (const store::gardenMembershipView& m : *members) {
      out.emplace_back(json::Object{{"user_id", m.UserID},
                                    {"email", m.Email},
                                    {"name", m.Name},
                                    {"role", m.Role},
                                    {"joined_at", m.JoinedAt}});
    }
    return writeJSON(*call.app.stdout_, std::move(out));
  }
  rowTable<store::gardenMembershipView> table("EMAIL\tNAME\tROLE\tJOINED\n", *members, memberLine);
  return alignLines(*call.app.stdout_, table);
}

// The order matters: the words are parsed, the values checked and the production confirmation
// passed before the store is asked to remove anyone, and a failure in any of these returns at
// once. A bad ID or address therefore never gets as far as the confirmation.
Error removeGardenMember(const invocation& call) {
  application& app = call.app;
  app.audit.begin(call.path());
  FlagSet fs(call.path(), app.stderr_);
  int64_t gardenID = 0;
  std::string email;
  fs.Int("garden-id", &gardenID, 0, "garden ID (required)");
  fs.String("email", &email, "", "email address (required)");
  if (auto err = parseFlags(fs, call.words)) return err;
  email = trimSpace(email);
  // Set before the checks, so a call refused for its ID or address already has its audit targets.
  // A parse error returns earlier, without them.
  app.audit.target("garden", std::to_string(gardenID));
  app.audit.target("email", email);
  if (gardenID <= 0) return Error::make(kGardenIDMessage);
  if (auto err = validateEmail(email)) return err;
  if (auto err =
          confirmProduction(app, "remove user " + email + " from garden " + std::to_string(gardenID), call.cfg)) {
    return err;
  }

  auto removed = call.store().RemoveGardenMember(call.ctx, gardenID, email);
  if (!removed.ok()) {
    const Error& err = removed.error();
    if (err.is(store::errGardenNotFound)) return gardenNotFound(gardenID);
    if (err.is(store::errMembershipNotFound)) {
      return Error::wrapWith("user " + email + " is not a member of garden " + std::to_string(gardenID), err);
    }
    // This case is recognised by the detail the error carries, from which lastOwnerRefusal takes
    // the garden's ID and name.
    if (err.detail<store::lastOwner>() != nullptr) return lastOwnerRefusal(email, err);
    return err;
  }
  const store::gardenMemberView& m = *removed;
  if (call.cfg.json) return writeJSON(*app.stdout_, gardenMemberJSON(m));
  return app.stdout_->write("Removed user " + terminalText(m.Email) + " (" + terminalText(m.Role) + ") from garden " +
                            std::to_string(m.GardenID) + ".\n");
}

// The error passed in must carry a store::lastOwner detail; removeGardenMember establishes that
// before it calls.
Error lastOwnerRefusal(const std::string& email, const Error& err) {
  // The garden's name comes from the database: quoted, so that it cannot
  // drive the terminal.
  const auto* garden = err.detail<store::lastOwner>();
  return Error::wrapWith("user " + email + " is the last owner of garden " + std::to_string(garden->GardenID) + " " +
                             quote(garden->GardenName),
                         err);
}

Error addGardenMember(const invocation& call) {
  application& app = call.app;
  app.audit.begin(call.path());
  FlagSet fs(call.path(), app.stderr_);
  int64_t gardenID = 0;
  std::string email, role;
  fs.Int("garden-id", &gardenID, 0, "garden ID (required)");
  fs.String("email", &email, "", "email address (required)");
  // Leaving the option out gives "member", which passes the role check, while an explicitly empty
  // or blank role is trimmed to nothing and refused.
  fs.String("role", &role, "member", "garden role");
  if (auto err = parseFlags(fs, call.words)) return err;
  email = trimSpace(email);
  role = trimSpace(role);
  app.audit.target("garden", std::to_string(gardenID));
  app.audit.target("email", email);
  app.audit.target("role", role);
  if (gardenID <= 0) return Error::make(kGardenIDMessage);
  if (auto err = validateEmail(email)) return err;
  if (!isGardenRole(role)) return Error::make("role must be owner, admin, member, viewer, or worker");

  auto member = call.store().AddGardenMember(call.ctx, gardenID, email, role);
  if (!member.ok()) {
    // This one error does not tell the garden, the user and the role apart, so the message names
    // all three.
    if (member.error().is(storage::ErrRecordNotFound)) {
      return Error::wrapWith("garden " + std::to_string(gardenID) + ", user " + email + ", or role " + role +
                                 " was not found",
                             member.error());
    }
    return member.error();
  }
  const store::gardenMemberView& m = *member;
  if (call.cfg.json) return writeJSON(*app.stdout_, gardenMemberJSON(m));
  return app.stdout_->write("User: " + terminalText(m.Email) + "\nGarden: " + std::to_string(m.GardenID) +
                            "\nRole: " + terminalText(m.Role) + "\n");
}

}  // namespace verdanel::cli
