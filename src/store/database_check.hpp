// What the tool relies on in the web application's database, checked in one
// read-only transaction: the tables and columns its statements name with the
// types they need, the generated ids and defaults, the unique key of an
// account's address, soft deletion, the built-in garden roles, the cascades
// the demo wipe leaves the rest to, the enumerations' values, the server's
// release and whether it takes writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"

namespace verdanel::pg {
class Querier;
}

namespace verdanel::store {

// The oldest server release the statements run on (sha256() and the
// identity columns of the development schema).
inline constexpr int kMinimumServerVersion = 110000;

// One requirement and how the database meets it.
struct Requirement {
  std::string key;    // the JSON name ("tables", "cascades", ...)
  std::string label;  // the text label ("tables and columns", ...)
  bool ok = false;
  // For a met requirement what was found, if worth telling (the server's
  // release); for one that is not met, everything that is wrong, joined by
  // "; ". Text from the database, as it came.
  std::string detail;
};

struct DatabaseCheck {
  std::vector<Requirement> requirements;  // in a fixed order

  int failed() const;
};

// The server-version requirement for a server that reports versionNum
// (server_version_num, such as 150004) and version (server_version, such
// as "15.4"): met from kMinimumServerVersion on, its detail the release.
Requirement serverVersionRequirement(int64_t versionNum, const std::string& version);

// Runs the check on q, which must be a transaction the caller has begun;
// it makes it read-only first and writes nothing.
Result<DatabaseCheck> checkDatabase(const Context& ctx, pg::Querier& q);

}  // namespace verdanel::store
