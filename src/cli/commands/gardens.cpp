/*
 * Lists gardens and their members, and adds, removes or re-roles a member. The two listings share
 * printListing, which takes rows from the store through a sink, collects them in a spool and
 * prints only after the last one has arrived. The three changes follow one order: parse, record
 * the audit targets, check the input, confirm where the command does so, call the store, note the
 * commit, then print. Known store errors become messages that name the garden and the account as
 * the operator gave them.
 */
#include "cli/commands/gardens.hpp"

#include <charconv>
#include <string>
#include <string_view>

#include "cli/commands/account_options.hpp"
#include "cli/commands/checks.hpp"
#include "cli/commands/dry_run.hpp"
#include "cli/commands/prompts.hpp"
#include "cli/entry/flags.hpp"
#include "cli/output/json.hpp"
#include "cli/output/streamed_table.hpp"
#include "core/text.hpp"
#include "store/errors.hpp"

namespace verdanel::cli {

namespace {

// Only addGardenMember limits itself to these five; setGardenRole passes other names on, since a
// garden may have roles of its own.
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

// Digits written at p (room for 20); returns their end.
char* putNumber(char* p, int64_t n) { return std::to_chars(p, p + 20, n).ptr; }

// A time in quotes written at p (room for kQuotedTime).
constexpr std::size_t kQuotedTime = Timestamp::kRfc3339Max + 2;
char* putTime(char* p, const Timestamp& t) {
  *p++ = '"';
  p = t.putRfc3339(p, true);
  *p++ = '"';
  return p;
}

// The gardens' table: four padded cells and the time after them.
constexpr std::string_view kGardenHeader = "ID\tNAME\tOWNER\tMEMBERS\tCREATED\n";
using GardenTable = StreamedTable<4>;

void gardenCells(GardenTable& table, const store::GardenRow& g) {
  std::string& cells = table.line();
  // Room for the longest int64_t, a minus sign and 19 digits. putNumber returns the end of what it
  // wrote, so the append takes just those digits, and the buffer can serve again for the member
  // count.
  char digits[20];
  cells.append(digits, putNumber(digits, g.id));
  table.endCell();
  appendTerminalText(cells, g.name);
  table.endCell();
  appendTerminalText(cells, g.owner);
  table.endCell();
  cells.append(digits, putNumber(digits, g.members));
  table.endCell();
  // Appended without endCell, because the table pads just the four cells before it.
  g.createdAt.appendRfc3339(cells, false);
}

// A garden as a JSON object inside the listing's array, written at p, which
// has room for gardenJSONBound(g) bytes.
std::size_t gardenJSONBound(const store::GardenRow& g) {
  // The fixed text in putGardenJSON comes to 82 bytes, within the 96 allowed here; the id and the
  // member count take up to 20 each. A field or a longer key added there has to be covered here
  // too, or the writer runs past the room it was given.
  return 96 + 2 * 20 + kQuotedTime + json::stringBound(g.name.size()) + json::stringBound(g.owner.size());
}

// Writes without checking for room and returns the end. The indentation is that of an object one
// level inside an array; the caller supplies the two spaces before the opening brace.
char* putGardenJSON(char* p, const store::GardenRow& g) {
  using json::put;
  p = put(p, "{\n    \"id\": ");
  p = putNumber(p, g.id);
  p = put(p, ",\n    \"name\": ");
  p = json::putString(p, g.name);
  p = put(p, ",\n    \"owner\": ");
  p = json::putString(p, g.owner);
  p = put(p, ",\n    \"members\": ");
  p = putNumber(p, g.members);
  p = put(p, ",\n    \"created_at\": ");
  p = putTime(p, g.createdAt);
  return put(p, "\n  }");
}

// The members' table: three padded cells and the time after them.
constexpr std::string_view kMemberHeader = "EMAIL\tNAME\tROLE\tJOINED\n";
using MemberTable = StreamedTable<3>;

void memberCells(MemberTable& table, const store::GardenMemberRow& m) {
  std::string& cells = table.line();
  appendTerminalText(cells, m.email);
  table.endCell();
  appendTerminalText(cells, m.name);
  table.endCell();
  appendTerminalText(cells, m.role);
  table.endCell();
  m.joinedAt.appendRfc3339(cells, false);
}

std::size_t memberJSONBound(const store::GardenMemberRow& m) {
  // As in gardenJSONBound: the fixed text of putMemberJSON is 83 bytes, within the 112, and the 20
  // covers its one number.
  return 112 + 20 + kQuotedTime + json::stringBound(m.email.size()) + json::stringBound(m.name.size()) +
         json::stringBound(m.role.size());
}

char* putMemberJSON(char* p, const store::GardenMemberRow& m) {
  using json::put;
  p = put(p, "{\n    \"user_id\": ");
  p = putNumber(p, m.userID);
  p = put(p, ",\n    \"email\": ");
  p = json::putString(p, m.email);
  p = put(p, ",\n    \"name\": ");
  p = json::putString(p, m.name);
  p = put(p, ",\n    \"role\": ");
  p = json::putString(p, m.role);
  p = put(p, ",\n    \"joined_at\": ");
  p = putTime(p, m.joinedAt);
  return put(p, "\n  }");
}

// A streamed listing: each row goes into the spool as it arrives, made in
// the spool's own buffer (a JSON object as it is printed, or a table line
// with its cells measured), and only once all of them have arrived is
// anything written.
template <class Row, class Table, class Sink>
Error printListing(Writer& out, bool asJSON, Spool& records, const std::function<Error(const Sink&)>& list,
                   std::string_view header, void (*cells)(Table&, const Row&), std::size_t (*bound)(const Row&),
                   char* (*object)(char*, const Row&)) {
  if (asJSON) {
    bool first = true;
    if (auto err = list([&](const Row& r) {
          // The separator goes in front of each row, as no row knows whether it is the last: the
          // first brings the opening bracket, each later one a comma, and the closing bracket
          // follows once the spool has been written out.
          const std::string_view before = first ? "[\n  " : ",\n  ";
          first = false;
          // The bound has to include the separator, which is written into the same room ahead of
          // the object.
          return records.appendMade(before.size() + bound(r), [&](char* p) { return object(json::put(p, before), r); });
        })) {
      return err;
    }
    // With no rows the spool holds no opening bracket either, so the empty array is written whole.
    if (first) return out.write("[]\n");
    if (auto err = records.writeTo(out)) return err;
    return out.write("\n]\n");
  }
  Table lines(header);
  if (auto err = list([&](const Row& r) {
        // Fills the line that recordBound and putRecord then work on, so it comes first for each
        // row.
        cells(lines, r);
        return records.addMade(lines.recordBound(), [&](char* p) { return lines.putRecord(p); });
      })) {
    return err;
  }
  // The widest cell of a column may be in the last row, so the padding can be settled only here.
  return lines.write(out, records);
}

}  // namespace

Error printGardenList(Writer& out, bool json, Spool& records,
                      const std::function<Error(const store::GardenSink&)>& list) {
  return printListing<store::GardenRow, GardenTable>(out, json, records, list, kGardenHeader, gardenCells,
                                                     gardenJSONBound, putGardenJSON);
}

Error printGardenMembers(Writer& out, bool json, Spool& records,
                         const std::function<Error(const store::GardenMemberSink&)>& list) {
  return printListing<store::GardenMemberRow, MemberTable>(out, json, records, list, kMemberHeader, memberCells,
                                                           memberJSONBound, putMemberJSON);
}

Error listGardens(const Invocation& call) {
  FlagSet fs(call.path(), call.app.stdErr);
  if (auto err = parseFlags(fs, call.words)) return err;
  Spool records;
  return printGardenList(*call.app.stdOut, call.cfg.json, records,
                         [&](const store::GardenSink& each) { return call.store().listGardens(call.ctx, each); });
}

Error listGardenMembers(const Invocation& call) {
  FlagSet fs(call.path(), call.app.stdErr);
  int64_t gardenID = 0;
  fs.integer("garden-id", &gardenID, 0, "garden ID (required)");
  if (auto err = parseFlags(fs, call.words)) return err;
  // The default 0 fails here as well, so a missing --garden-id and a zero or negative one get the
  // same message.
  if (gardenID <= 0) return Error::make(kGardenIDMessage).classed(ErrorClass::kUsage);
  Spool records;
  Error err = printGardenMembers(*call.app.stdOut, call.cfg.json, records, [&](const store::GardenMemberSink& each) {
    return call.store().listGardenMembers(call.ctx, gardenID, each);
  });
  // The store's error comes back through printListing unchanged and before anything was written,
  // so no partial table precedes this message.
  if (err.is(store::kErrGardenNotFound)) return gardenNotFound(gardenID);
  return err;
}

Error removeGardenMember(const Invocation& call) {
  Application& app = call.app;
  FlagSet fs(call.path(), app.stdErr);
  int64_t gardenID = 0;
  fs.integer("garden-id", &gardenID, 0, "garden ID (required)");
  AccountOptions account(fs);
  DryRun dryRun(fs);
  if (auto err = parseFlags(fs, call.words)) return err;
  // Comes before the targets, since a dry run cancels the audit record they would go into.
  dryRun.begin(call);
  if (app.audit.active()) app.audit.target("garden", std::to_string(gardenID));
  account.record(call);
  if (gardenID <= 0) return Error::make(kGardenIDMessage).classed(ErrorClass::kUsage);
  if (auto err = account.check()) return err;
  // confirmChange fills placeholders such as {email} from the recorded targets, so this has to
  // follow them. Coming after the checks, it does not ask about input that they refuse.
  if (auto err = dryRun.confirm(call)) return err;
  const std::string& email = account.email();

  auto removed = call.store().removeGardenMember(call.ctx, gardenID, email);
  if (!removed.ok()) {
    const Error& err = removed.error();
    if (err.is(store::kErrGardenNotFound)) return gardenNotFound(gardenID);
    if (err.is(store::kErrMembershipNotFound)) {
      return Error::wrapWith("user " + email + " is not a member of garden " + std::to_string(gardenID), err);
    }
    // lastOwnerRefusal reads this detail without testing it, so it may be called only once the
    // detail is known to be there.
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
    // The store gives one error for a missing garden, user or role, so the message has to name all
    // three.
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
  // Either --email or --user-id may name the account; from here on ref and who hide which one it
  // was.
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
  if (gardenID <= 0) return Error::make(kGardenIDMessage).classed(ErrorClass::kUsage);
  if (auto err = account.check()) return err;
  // Only an empty name is refused here; whether the garden has the role is for the store to say,
  // through kErrGardenRoleNotFound.
  if (role.empty()) return Error::make("role must be provided").classed(ErrorClass::kUsage);

  // confirmProduction makes the productionAsks test again; making it here first saves the lookup
  // when no question would come.
  if (!dryRun.on() && productionAsks(call.cfg)) {
    // Lowering an owner or an administrator takes access away: the
    // question names the role the member has now.
    auto current = call.store().listUserGardens(call.ctx, account.ref());
    if (current.ok()) {
      for (const store::UserGardenView& g : current->gardens) {
        // Looks at the present role and whether it changes, not at the direction: owner to viewer
        // asks, and so does admin to owner, while member to admin or admin to admin goes ahead
        // unasked.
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
    // who() and not email(), which is empty when the account was named by its id: the text then
    // begins "user with id 42 is the last owner of garden 7".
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
