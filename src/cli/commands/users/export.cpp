/*
 * Turns the account listing into CSV or NDJSON. The store pushes rows into a handoff, whose
 * callback formats each one and appends it to a spool; the spool is copied to the output after the
 * listing and the handoff have both ended without error. The row formatters append to a buffer
 * that is reused from row to row. Their column order is written out by hand and has to match
 * kExportColumns.
 */
#include "cli/commands/users/export.hpp"

#include <charconv>
#include <string>
#include <string_view>

#include "cli/commands/users/list.hpp"
#include "cli/commands/users/row_handoff.hpp"
#include "cli/entry/flags.hpp"
#include "cli/output/json.hpp"
#include "core/text.hpp"

namespace verdanel::cli {

namespace {

// The longest int64_t, -9223372036854775808, takes 20 characters, so 24 bytes are enough and the
// result of to_chars needs no error check.
void appendNumber(std::string& out, int64_t n) {
  char digits[24];
  out.append(digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits));
}

// A CSV field, quoted when it must be. On a terminal the text is first put
// in its terminal form, which holds no line break.
void appendCsvField(std::string& out, std::string_view value, bool terminal, std::string& scratch) {
  // From here value points into scratch, so scratch must stay untouched until the field is
  // written. The quoting test below then sees the terminal form.
  if (terminal) {
    scratch.clear();
    appendTerminalText(scratch, value);
    value = scratch;
  }
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += value;
    return;
  }
  // For example, a "b", c becomes "a ""b"", c".
  out += '"';
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void appendCsv(std::string& out, const store::UserRow& u, bool terminal, std::string& scratch) {
  appendNumber(out, u.id);
  out += ',';
  appendCsvField(out, u.name, terminal, scratch);
  out += ',';
  appendCsvField(out, u.email, terminal, scratch);
  out += ',';
  appendCsvField(out, u.role, terminal, scratch);
  out += ',';
  // Garden id 0 stands for no garden and leaves two empty cells. The role is then followed by
  // three commas, as in application:user,,,true, and the record keeps its eight columns.
  if (u.gardenID != 0) {
    appendNumber(out, u.gardenID);
    out += ',';
    appendCsvField(out, u.gardenRole, terminal, scratch);
  } else {
    out += ',';
  }
  out += u.activated ? ",true," : ",false,";
  u.createdAt.appendRfc3339(out, true);
  out += "\r\n";
}

void appendNdjson(std::string& out, const store::UserRow& u) {
  out += "{\"id\":";
  appendNumber(out, u.id);
  out += ",\"name\":";
  json::appendString(out, u.name);
  out += ",\"email\":";
  json::appendString(out, u.email);
  out += ",\"role\":";
  json::appendString(out, u.role);
  // Without a garden both keys are still written, as null, so each object has the same keys.
  if (u.gardenID != 0) {
    out += ",\"garden_id\":";
    appendNumber(out, u.gardenID);
    out += ",\"garden_role\":";
    json::appendString(out, u.gardenRole);
  } else {
    out += ",\"garden_id\":null,\"garden_role\":null";
  }
  out += u.activated ? ",\"activated\":true" : ",\"activated\":false";
  out += ",\"created_at\":\"";
  u.createdAt.appendRfc3339(out, true);
  out += "\"}\n";
}

}  // namespace

Error printUserExport(Writer& out, ExportFormat format, Spool& records,
                      const std::function<Error(const store::UserSink&)>& list) {
  // Formatted on a second thread while the store's reads the next
  // accounts, as "users list" does; written once all have arrived.
  const bool terminal = out.isTerminal();
  // The formatter's callback uses both buffers on the other thread, so this function must not
  // touch them while rows are under way. Declared before the formatter, they also outlive it.
  std::string text, scratch;
  RowHandoff formatter([&](const store::UserRow& u) -> Error {
    text.clear();
    if (format == ExportFormat::kCsv) {
      appendCsv(text, u, terminal, scratch);
    } else {
      appendNdjson(text, u);
    }
    return records.append(text);
  });
  if (auto err = list([&](const store::UserRow& u) { return formatter.add(u); })) return err;
  // Rows may still be waiting when the listing returns. Their errors surface here, and the spool
  // may be read only after this call.
  if (auto err = formatter.finish()) return err;
  if (format == ExportFormat::kCsv) {
    // Written this late so that a failed listing leaves no header behind. With no accounts CSV
    // consists of this line alone, and NDJSON of nothing.
    if (auto err = out.write(std::string(kExportColumns) + "\r\n")) return err;
  }
  if (records.size() == 0) return {};
  return records.writeTo(out);
}

Error exportUsers(const Invocation& call) {
  FlagSet fs(call.path(), call.app.stdErr);
  std::string format;
  fs.string("format", &format, "", "csv or ndjson (default: csv, or ndjson with -json)");
  FilterOptions options;
  addFilterOptions(fs, options);
  if (auto err = parseFlags(fs, call.words)) return err;
  format = trimSpace(format);
  // The default when --format is absent or blank. An explicit ndjson is accepted with or without
  // -json, while csv conflicts with it.
  ExportFormat fmt = call.cfg.json ? ExportFormat::kNdjson : ExportFormat::kCsv;
  if (format == "csv") {
    // -json promises JSON on standard output.
    if (call.cfg.json) return Error::make("--format csv cannot be combined with -json").classed(ErrorClass::kUsage);
    fmt = ExportFormat::kCsv;
  } else if (format == "ndjson") {
    fmt = ExportFormat::kNdjson;
  } else if (!format.empty()) {
    return Error::make("format must be csv or ndjson, not " + quote(format)).classed(ErrorClass::kUsage);
  }
  auto filter = filterFrom(options);
  if (!filter.ok()) return filter.error();
  // Not among the user's options: the garden columns need the first membership, so the export asks
  // for it itself.
  filter->firstMembership = true;

  Spool records;
  return printUserExport(*call.app.stdOut, fmt, records,
                         [&](const store::UserSink& each) { return call.store().listUsers(call.ctx, *filter, each); });
}

}  // namespace verdanel::cli
