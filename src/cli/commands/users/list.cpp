#include "cli/commands/users/list.hpp"

#include <charconv>
#include <string>

#include "cli/commands/users/account.hpp"
#include "cli/entry/flags.hpp"
#include "cli/output/align.hpp"
#include "cli/output/json.hpp"
#include "cli/output/streamed_table.hpp"
#include "core/text.hpp"

namespace verdanel::cli {

namespace {

// The accounts' table: five padded cells and the time after them.
constexpr std::string_view kHeader = "ID\tNAME\tEMAIL\tACTIVE\tROLE\tCREATED\n";
using UserTable = StreamedTable<5>;

// Starts an account's line with its cells up to its creation time, shared by
// both tables; returns the line for the cells that follow.
template <typename Table>
std::string& appendAccountCells(Table& table, const store::UserRow& u) {
  // Each cell's width is known as it is made: the id and the state are
  // ASCII, and the texts' widths come with their terminal form.
  std::string& cells = table.line();
  char id[24];
  const auto digits = static_cast<std::size_t>(std::to_chars(id, id + sizeof id, u.id).ptr - id);
  cells.append(id, digits);
  table.endCell(digits);
  table.endCell(appendTerminalTextWidth(cells, u.name));
  table.endCell(appendTerminalTextWidth(cells, u.email));
  cells += u.activated ? "true" : "false";
  table.endCell(u.activated ? 4 : 5);
  table.endCell(appendTerminalTextWidth(cells, u.role));
  u.createdAt.appendRfc3339(cells, false);
  return cells;
}

// An account's line, made in the spool's own buffer.
Error addUser(UserTable& table, Spool& records, const store::UserRow& u) {
  appendAccountCells(table, u);
  return records.addMade(table.recordBound(), [&](char* p) { return table.putRecord(p); });
}

// The deleted accounts' table has the time of deletion after the creation.
constexpr std::string_view kDeletedHeader = "ID\tNAME\tEMAIL\tACTIVE\tROLE\tCREATED\tDELETED\n";
using DeletedUserTable = StreamedTable<6>;

std::string_view addDeletedUser(DeletedUserTable& table, const store::UserRow& u, const Timestamp& deletedAt) {
  std::string& cells = appendAccountCells(table, u);
  table.endCell();
  deletedAt.appendRfc3339(cells, false);
  return table.record();
}

}  // namespace

Error printUserList(Writer& out, bool json, Spool& records, const std::function<Error(const store::UserSink&)>& list,
                    bool withTokenExpiry) {
  // Each account is formatted as it arrives, on the store's thread, into
  // the spool: a JSON record as it is printed, a table line with its cells
  // measured. One thread reads and formats as fast as the server streams:
  // a second one for the formatting would add the cost of handing each row
  // over and gain no time. What is left for the end is copying the JSON and
  // padding the lines.
  if (json) {
    bool first = true;
    if (auto err = list([&](const store::UserRow& u) -> Error {
          // Made in the spool's own buffer: no copy of each record.
          const std::string_view before = first ? "[\n  " : ",\n  ";
          first = false;
          return records.appendMade(before.size() + userJSONBound(u, 1), [&](char* p) {
            return putUserJSON(json::put(p, before), u, 1, nullptr, withTokenExpiry);
          });
        })) {
      return err;
    }
    if (first) return out.write("[]\n");
    if (auto err = records.writeTo(out)) return err;
    return out.write("\n]\n");
  }
  UserTable lines(kHeader);
  if (auto err = list([&](const store::UserRow& u) { return addUser(lines, records, u); })) return err;
  return lines.write(out, records);
}

Error printDeletedUserList(Writer& out, bool json, Spool& records,
                           const std::function<Error(const store::DeletedUserSink&)>& list) {
  // The same spool and lines as the live accounts' list, formatted on the
  // store's thread as they arrive.
  if (json) {
    bool first = true;
    if (auto err = list([&](const store::UserRow& u, const Timestamp& deletedAt) {
          const std::string_view before = first ? "[\n  " : ",\n  ";
          first = false;
          return records.appendMade(before.size() + userJSONBound(u, 1),
                                    [&](char* p) { return putUserJSON(json::put(p, before), u, 1, &deletedAt); });
        })) {
      return err;
    }
    if (first) return out.write("[]\n");
    if (auto err = records.writeTo(out)) return err;
    return out.write("\n]\n");
  }
  DeletedUserTable lines(kDeletedHeader);
  if (auto err = list([&](const store::UserRow& u, const Timestamp& deletedAt) {
        return records.add(addDeletedUser(lines, u, deletedAt));
      })) {
    return err;
  }
  return lines.write(out, records);
}

void addFilterOptions(FlagSet& fs, FilterOptions& o) {
  fs.boolean("active", &o.active, false, "only activated accounts");
  fs.boolean("inactive", &o.inactive, false, "only accounts not activated yet");
  fs.boolean("pending", &o.pending, false, "only inactive accounts with an activation token that has not expired");
  fs.boolean("lapsed", &o.lapsed, false, "only inactive accounts whose activation tokens have all expired");
  fs.boolean("deactivated", &o.deactivated, false, "only inactive accounts without an activation token");
  fs.string("role", &o.role, "", "only accounts with this application role");
  fs.string("search", &o.search, "", "only accounts whose name or email contains this text, ignoring case");
}

Result<store::UserFilter> filterFrom(const FilterOptions& o, bool deleted) {
  if (o.active && o.inactive)
    return Error::make("--active and --inactive are mutually exclusive").classed(ErrorClass::kUsage);
  if (deleted && o.active)
    return Error::make("--deleted and --active are mutually exclusive").classed(ErrorClass::kUsage);
  if (deleted && o.inactive)
    return Error::make("--deleted and --inactive are mutually exclusive").classed(ErrorClass::kUsage);
  if (deleted && (o.pending || o.lapsed || o.deactivated)) {
    return Error::make("--deleted cannot be combined with --pending, --lapsed or --deactivated")
        .classed(ErrorClass::kUsage);
  }
  if (int(o.active) + int(o.inactive) + int(o.pending) + int(o.lapsed) + int(o.deactivated) > 1) {
    return Error::make("only one of --active, --inactive, --pending, --lapsed and --deactivated can be given")
        .classed(ErrorClass::kUsage);
  }
  store::UserFilter filter;
  if (o.pending) filter.invitation = store::UserFilter::Invitation::kPending;
  if (o.lapsed) filter.invitation = store::UserFilter::Invitation::kLapsed;
  if (o.deactivated) filter.invitation = store::UserFilter::Invitation::kDeactivated;
  if (o.active || o.inactive) filter.activated = o.active;
  filter.role = trimSpace(o.role);
  if (!filter.role.empty() && !store::isApplicationRole(filter.role))
    return Error::make(kApplicationRoleMessage).classed(ErrorClass::kUsage);
  // The database would refuse it with an encoding error of its own.
  if (!validUtf8(o.search)) return Error::make("search must be valid UTF-8 text").classed(ErrorClass::kUsage);
  filter.search = trimSpace(o.search);
  return filter;
}

Error listUsers(const Invocation& call) {
  FlagSet fs(call.path(), call.app.stdErr);
  FilterOptions options;
  addFilterOptions(fs, options);
  bool deleted = false;
  fs.boolean("deleted", &deleted, false, "only deleted accounts, with the time of deletion");
  if (auto err = parseFlags(fs, call.words)) return err;
  auto parsed = filterFrom(options, deleted);
  if (!parsed.ok()) return parsed.error();
  store::UserFilter filter = *parsed;

  Spool records;
  if (deleted) {
    return printDeletedUserList(*call.app.stdOut, call.cfg.json, records, [&](const store::DeletedUserSink& each) {
      return call.store().listDeletedUsers(call.ctx, filter, each);
    });
  }
  // The table shows no time of the last change: it stays on the server.
  filter.updateTimes = call.cfg.json;
  return printUserList(
      *call.app.stdOut, call.cfg.json, records,
      [&](const store::UserSink& each) { return call.store().listUsers(call.ctx, filter, each); },
      filter.invitation != store::UserFilter::Invitation::kAny);
}

}  // namespace verdanel::cli
