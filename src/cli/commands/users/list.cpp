#include "cli/commands/users/list.hpp"

#include <charconv>
#include <cstring>
#include <string>

#include "cli/commands/users/account.hpp"
#include "cli/commands/users/row_handoff.hpp"
#include "cli/entry/flags.hpp"
#include "cli/output/align.hpp"
#include "cli/output/json.hpp"
#include "core/text.hpp"

namespace verdanel::cli {

namespace {

// The table's lines all have the same five padded cells and the time after
// them (the values in their terminal form hold no tab or line feed), so each
// column is one run of the aligner: as wide as its widest cell plus two.
constexpr std::string_view kHeader = "ID\tNAME\tEMAIL\tACTIVE\tROLE\tCREATED\n";
// The deleted accounts' table has the time of deletion after the creation.
constexpr std::string_view kDeletedHeader = "ID\tNAME\tEMAIL\tACTIVE\tROLE\tCREATED\tDELETED\n";
constexpr std::size_t kPadding = 2;
// Output goes to the writer in pieces of about this size.
constexpr std::size_t kChunk = std::size_t{1} << 18;

// Bytes a table line may be written past its end, and as many blanks.
constexpr std::size_t kSlack = 32;
constexpr char kBlanks[kSlack + 1] = "                                ";

Error damaged() { return Error::make("read temporary file: damaged record"); }

void putNumber(std::string& out, std::size_t n) {
  for (; n >= 0x80; n >>= 7) out += static_cast<char>((n & 0x7F) | 0x80);
  out += static_cast<char>(n);
}

bool takeNumber(const char*& p, const char* end, std::size_t& n) {
  n = 0;
  for (unsigned shift = 0; p < end && shift < 64; shift += 7) {
    const auto b = static_cast<unsigned char>(*p++);
    n |= static_cast<std::size_t>(b & 0x7F) << shift;
    if (b < 0x80) return true;
  }
  return false;
}

// A table line in the spool: for each padded cell its byte length and the
// bytes it has beyond its characters, as base-128 numbers; then the cells'
// bytes, the time last. The widths are measured as the lines are made, and
// the spool's lines are padded with them once all have arrived. kPadded is
// 5 for the live accounts' table, 6 for the deleted ones'.
template <std::size_t kPadded>
class TableLines {
 public:
  explicit TableLines(std::string_view header) {
    std::size_t start = 0;
    for (std::size_t k = 0; k < kPadded; ++k) {
      const std::size_t tab = header.find('\t', start);
      ends_[k] = tab - k;
      start = tab + 1;
    }
    for (char c : header) {
      if (c != '\t' && c != '\n') cells_ += c;
    }
    header_ = std::string(record());
  }

  // The record of an account's line; deletedAt only for the deleted table.
  std::string_view add(const store::UserRow& u, const Timestamp* deletedAt = nullptr) {
    cells_.clear();
    char id[24];
    cells_.append(id, static_cast<std::size_t>(std::to_chars(id, id + sizeof id, u.id).ptr - id));
    ends_[0] = cells_.size();
    appendTerminalText(cells_, u.name);
    ends_[1] = cells_.size();
    appendTerminalText(cells_, u.email);
    ends_[2] = cells_.size();
    cells_ += u.activated ? "true" : "false";
    ends_[3] = cells_.size();
    appendTerminalText(cells_, u.role);
    ends_[4] = cells_.size();
    u.createdAt.appendRfc3339(cells_, false);
    if constexpr (kPadded == 6) {
      ends_[5] = cells_.size();
      deletedAt->appendRfc3339(cells_, false);
    }
    return record();
  }

  // Writes the header and the spool's lines, padded.
  Error write(Writer& out, Spool& records) {
    std::size_t width[kPadded];
    std::size_t line = 1;  // the most a line adds to its record
    for (std::size_t k = 0; k < kPadded; ++k) {
      width[k] = widest_[k] + kPadding;
      line += width[k];
    }
    std::string chunk(kChunk, '\0');
    std::size_t used = 0;
    auto put = [&](std::string_view r) -> Error {
      const char* p = r.data();
      const char* end = p + r.size();
      std::size_t len[kPadded], extra[kPadded];
      for (std::size_t k = 0; k < kPadded; ++k) {
        if (!takeNumber(p, end, len[k]) || !takeNumber(p, end, extra[k])) return damaged();
      }
      if (chunk.size() - used < r.size() + line + kSlack) {
        if (Error err = out.write(std::string_view(chunk.data(), used))) return err;
        used = 0;
        if (chunk.size() < r.size() + line + kSlack) chunk.resize(r.size() + line + kSlack);
      }
      char* o = chunk.data() + used;
      for (std::size_t k = 0; k < kPadded; ++k) {
        if (len[k] > static_cast<std::size_t>(end - p) || extra[k] > len[k] || len[k] - extra[k] > widest_[k]) {
          return damaged();
        }
        // Cells are short: copied, and padded, kSlack bytes at a time,
        // the excess overwritten by what follows.
        if (len[k] <= kSlack && end - p >= static_cast<std::ptrdiff_t>(kSlack)) {
          std::memcpy(o, p, kSlack);
        } else {
          std::memcpy(o, p, len[k]);
        }
        o += len[k];
        p += len[k];
        const std::size_t pad = width[k] - (len[k] - extra[k]);
        if (pad <= kSlack) {
          std::memcpy(o, kBlanks, kSlack);
        } else {
          std::memset(o, ' ', pad);
        }
        o += pad;
      }
      std::memcpy(o, p, static_cast<std::size_t>(end - p));
      o += end - p;
      *o++ = '\n';
      used = static_cast<std::size_t>(o - chunk.data());
      return {};
    };
    if (Error err = put(header_)) return err;
    if (Error err = records.each(put)) return err;
    return out.write(std::string_view(chunk.data(), used));
  }

 private:
  // The record of the cells in cells_, ended at ends_; widens the columns.
  std::string_view record() {
    std::string& r = record_;
    r.clear();
    std::size_t start = 0;
    for (std::size_t k = 0; k < kPadded; ++k) {
      const std::size_t len = ends_[k] - start;
      const std::size_t w = cellWidth(cells_.data() + start, len);
      if (w > widest_[k]) widest_[k] = w;
      putNumber(r, len);
      putNumber(r, len - w);
      start = ends_[k];
    }
    r += cells_;
    return r;
  }

  std::string cells_;
  std::string record_;
  std::size_t ends_[kPadded] = {};
  std::size_t widest_[kPadded] = {};
  std::string header_;
};

}  // namespace

Error printUserList(Writer& out, bool json, Spool& records, const std::function<Error(const store::UserSink&)>& list) {
  // Each account is formatted as it arrives, on a second thread while the
  // store's reads the next: a JSON record as it is printed, a table line
  // with its cells measured. What is left for the end is copying the JSON
  // and padding the lines.
  if (json) {
    std::string text;
    bool first = true;
    RowHandoff formatter([&](const store::UserRow& u) -> Error {
      text.assign(first ? "[\n  " : ",\n  ");
      first = false;
      appendUserJSON(text, u, 1);
      return records.append(text);
    });
    if (auto err = list([&](const store::UserRow& u) { return formatter.add(u); })) return err;
    if (auto err = formatter.finish()) return err;
    if (first) return out.write("[]\n");
    if (auto err = records.writeTo(out)) return err;
    return out.write("\n]\n");
  }
  TableLines<5> lines(kHeader);
  RowHandoff formatter([&](const store::UserRow& u) { return records.add(lines.add(u)); });
  if (auto err = list([&](const store::UserRow& u) { return formatter.add(u); })) return err;
  if (auto err = formatter.finish()) return err;
  return lines.write(out, records);
}

Error printDeletedUserList(Writer& out, bool json, Spool& records,
                           const std::function<Error(const store::DeletedUserSink&)>& list) {
  // The same spool and lines as the live accounts' list, formatted on the
  // store's thread as they arrive.
  if (json) {
    std::string text;
    bool first = true;
    if (auto err = list([&](const store::UserRow& u, const Timestamp& deletedAt) {
          text.assign(first ? "[\n  " : ",\n  ");
          first = false;
          appendUserJSON(text, u, 1, &deletedAt);
          return records.append(text);
        })) {
      return err;
    }
    if (first) return out.write("[]\n");
    if (auto err = records.writeTo(out)) return err;
    return out.write("\n]\n");
  }
  TableLines<6> lines(kDeletedHeader);
  if (auto err = list(
          [&](const store::UserRow& u, const Timestamp& deletedAt) { return records.add(lines.add(u, &deletedAt)); })) {
    return err;
  }
  return lines.write(out, records);
}

Error listUsers(const Invocation& call) {
  FlagSet fs(call.path(), call.app.stdErr);
  bool active = false, inactive = false;
  std::string role, search;
  fs.boolean("active", &active, false, "only activated accounts");
  fs.boolean("inactive", &inactive, false, "only accounts not activated yet");
  fs.string("role", &role, "", "only accounts with this application role");
  fs.string("search", &search, "", "only accounts whose name or email contains this text, ignoring case");
  bool deleted = false;
  fs.boolean("deleted", &deleted, false, "only deleted accounts, with the time of deletion");
  if (auto err = parseFlags(fs, call.words)) return err;
  if (active && inactive) return Error::make("--active and --inactive are mutually exclusive");
  if (deleted && active) return Error::make("--deleted and --active are mutually exclusive");
  if (deleted && inactive) return Error::make("--deleted and --inactive are mutually exclusive");
  store::UserFilter filter;
  if (active || inactive) filter.activated = active;
  filter.role = trimSpace(role);
  if (!filter.role.empty() && !isApplicationRole(filter.role)) return Error::make(kApplicationRoleMessage);
  // The database would refuse it with an encoding error of its own.
  if (!validUtf8(search)) return Error::make("search must be valid UTF-8 text");
  filter.search = trimSpace(search);

  Spool records;
  if (deleted) {
    return printDeletedUserList(*call.app.stdOut, call.cfg.json, records, [&](const store::DeletedUserSink& each) {
      return call.store().listDeletedUsers(call.ctx, filter, each);
    });
  }
  return printUserList(*call.app.stdOut, call.cfg.json, records,
                       [&](const store::UserSink& each) { return call.store().listUsers(call.ctx, filter, each); });
}

}  // namespace verdanel::cli
