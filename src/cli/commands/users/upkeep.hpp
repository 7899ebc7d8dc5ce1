// The upkeep of accounts: "users update", "users restore", "users purge"
// and "users gardens", each naming the account by --email or --id.
#pragma once

#include "cli/entry/invocation.hpp"
#include "core/error.hpp"

namespace verdanel::cli {

Error updateUser(const Invocation& call);
Error restoreUser(const Invocation& call);
Error purgeUser(const Invocation& call);
Error listUserGardens(const Invocation& call);

}  // namespace verdanel::cli
