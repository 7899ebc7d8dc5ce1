// "users export": the accounts of "users list", with the same filters, in the
// columns "users import" reads (and their id, whether they are activated
// and when they were made), as CSV or NDJSON, so that an export of one
// database imports into another. No password hash and no token is ever
// part of it. The accounts stream in as "users list" has them and are kept
// in a spool until the last has arrived: a failure part-way prints nothing,
// so a file that was written is a whole export.
#pragma once

#include <functional>

#include "cli/entry/invocation.hpp"
#include "cli/output/io.hpp"
#include "cli/output/spool.hpp"
#include "core/error.hpp"
#include "store/user_list.hpp"

namespace verdanel::cli {

Error exportUsers(const Invocation& call);

enum class ExportFormat { kCsv, kNdjson };

// The header of the CSV form, and the keys of each NDJSON object in order.
inline constexpr const char* kExportColumns = "id,name,email,role,garden_id,garden_role,activated,created_at";

// Runs list (which hands every account, with its first garden membership,
// to the sink it is given) and writes the accounts. CSV follows RFC 4180:
// the header line, one record per account, CRLF line ends, a field in
// double quotes (a quote in it doubled) when it holds a comma, a quote or a
// line break. NDJSON is one JSON object per line. The texts are exact,
// except that CSV written to a terminal shows each text in its terminal
// form (a control character as \x1b, a backslash as \\); JSON's escapes are
// safe anywhere.
Error printUserExport(Writer& out, ExportFormat format, Spool& records,
                      const std::function<Error(const store::UserSink&)>& list);

}  // namespace verdanel::cli
