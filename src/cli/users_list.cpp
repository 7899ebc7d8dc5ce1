// "users list", "users show" and the printing of one account.
#include <charconv>

#include "cli/align.hpp"
#include "cli/checks.hpp"
#include "cli/flags.hpp"
#include "cli/json.hpp"
#include "cli/user_listing.hpp"
#include "cli/users_command.hpp"
#include "core/text.hpp"

namespace verdanel::cli {

namespace {

constexpr std::string_view kHeader = "ID\tNAME\tEMAIL\tACTIVE\tROLE\tCREATED\n";

// One line of the table, as the aligner takes it.
void appendLine(std::string& out, const store::userRow& u) {
  char id[24];
  out.append(id, static_cast<std::size_t>(std::to_chars(id, id + sizeof id, u.ID).ptr - id));
  out += '\t';
  // Values are shown in their terminal form: a tab or line feed of a name
  // can then neither open a cell nor start a row of its own.
  appendTerminalText(out, u.Name);
  out += '\t';
  appendTerminalText(out, u.Email);
  out += u.Activated ? "\ttrue\t" : "\tfalse\t";
  appendTerminalText(out, u.Role);
  out += '\t';
  u.CreatedAt.appendRfc3339(out, false);
  out += '\n';
}

// An account's JSON values, already encoded, each ended by a NUL (which no
// encoded value holds); the record around them is added when it is written.
void appendValues(std::string& out, const store::userRow& u) {
  char id[24];
  out.append(id, static_cast<std::size_t>(std::to_chars(id, id + sizeof id, u.ID).ptr - id));
  out += '\0';
  json::appendString(out, u.Name);
  out += '\0';
  json::appendString(out, u.Email);
  out += '\0';
  out += u.Activated ? "true" : "false";
  out += '\0';
  json::appendString(out, u.Role);
  out += '\0';
  out += '"';
  u.CreatedAt.appendRfc3339(out, true);
  out += '"';
  out += '\0';
  out += '"';
  u.UpdatedAt.appendRfc3339(out, true);
  out += '"';
  out += '\0';
}

// The record of appendUserJSON at depth 1, around the values of appendValues.
constexpr std::string_view kRecordParts[] = {
    "{\n    \"id\": ",      ",\n    \"name\": ",       ",\n    \"email\": ",
    ",\n    \"activated\": ", ",\n    \"role\": ",       ",\n    \"created_at\": ",
    ",\n    \"updated_at\": ", "\n  }"};

Result<bool> appendRecord(std::string& out, std::string_view values) {
  for (std::size_t k = 0; k < 7; ++k) {
    std::size_t end = values.find('\0');
    if (end == std::string_view::npos) return Error::make("read temporary file: damaged record");
    out += kRecordParts[k];
    out.append(values.data(), end);
    values.remove_prefix(end + 1);
  }
  out += kRecordParts[7];
  return values.empty();
}

// Output goes to the writer in pieces of about this size.
constexpr std::size_t kChunk = std::size_t{1} << 16;

Error writeTable(Writer& out, spool& records, std::vector<std::vector<std::size_t>> runs) {
  alignedWriter table(out, std::move(runs));
  if (auto err = table.add(kHeader)) return err;
  if (auto err = records.each([&](std::string_view line) { return table.add(line); })) return err;
  return table.finish();
}

Error writeJSONList(Writer& out, spool& records) {
  if (records.size() == 0) return out.write("[]\n");
  std::string chunk;
  chunk.reserve(kChunk + 1024);
  chunk += '[';
  bool first = true;
  if (auto err = records.each([&](std::string_view values) -> Error {
        chunk += first ? "\n  " : ",\n  ";
        first = false;
        auto whole = appendRecord(chunk, values);
        if (!whole.ok()) return whole.error();
        if (!*whole) return Error::make("read temporary file: damaged record");
        if (chunk.size() < kChunk) return {};
        Error written = out.write(chunk);
        chunk.clear();
        return written;
      })) {
    return err;
  }
  chunk += "\n]\n";
  return out.write(chunk);
}

}  // namespace

Error printUserList(Writer& out, bool json, spool& records,
                    const std::function<Error(const store::userSink&)>& list) {
  // Each account is formatted as it arrives, while the server sends the
  // next; what is left for the end is padding the lines and copying.
  columnMeasure measure;
  if (!json) measure.add(kHeader);
  std::string formatted;
  if (auto err = list([&](const store::userRow& u) -> Error {
        formatted.clear();
        if (json) {
          appendValues(formatted, u);
        } else {
          appendLine(formatted, u);
          measure.add(formatted);
        }
        return records.add(formatted);
      })) {
    return err;
  }
  if (json) return writeJSONList(out, records);
  return writeTable(out, records, measure.finish());
}

Error listUsers(const invocation& call) {
  FlagSet fs(call.path(), call.app.stderr_);
  bool active = false, inactive = false;
  std::string role, search;
  fs.Bool("active", &active, false, "only activated accounts");
  fs.Bool("inactive", &inactive, false, "only accounts not activated yet");
  fs.String("role", &role, "", "only accounts with this application role");
  fs.String("search", &search, "", "only accounts whose name or email contains this text, ignoring case");
  if (auto err = parseFlags(fs, call.words)) return err;
  if (active && inactive) return Error::make("--active and --inactive are mutually exclusive");
  store::userFilter filter;
  if (active || inactive) filter.Activated = active;
  filter.Role = trimSpace(role);
  if (!filter.Role.empty() && !isApplicationRole(filter.Role)) return Error::make(kApplicationRoleMessage);
  filter.Search = trimSpace(search);

  spool records;
  return printUserList(*call.app.stdout_, call.cfg.json, records,
                       [&](const store::userSink& each) { return call.store().ListUsers(call.ctx, filter, each); });
}

Error showUser(const invocation& call) {
  FlagSet fs(call.path(), call.app.stderr_);
  std::string email;
  fs.String("email", &email, "", "email address (required)");
  if (auto err = parseFlags(fs, call.words)) return err;
  if (auto err = validateEmail(email)) return err;

  auto user = call.store().GetUser(call.ctx, trimSpace(email));
  // The operator sees the address as typed, blanks included.
  if (!user.ok()) return userError(email, user.error());
  return writeUser(call.app, call.cfg, *user);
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
