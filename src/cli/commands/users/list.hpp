// "users list", and its printing: the accounts arrive from the store one at a
// time and are formatted as they come into a spool (the table's
// widths measured as its lines are made); output starts only once the whole
// list has arrived, so a failure part-way prints nothing, and memory stays
// at the spool's budget however many accounts there are.
#pragma once

#include <functional>
#include <string>

#include "cli/entry/flags.hpp"
#include "cli/entry/invocation.hpp"
#include "cli/output/io.hpp"
#include "cli/output/spool.hpp"
#include "core/error.hpp"
#include "store/admin_store.hpp"
#include "store/user_list.hpp"

namespace verdanel::cli {

Error listUsers(const Invocation& call);

// The options that narrow a listing of accounts, as "users list" and
// "users export" take them.
struct FilterOptions {
  bool active = false, inactive = false, pending = false, lapsed = false, deactivated = false;
  std::string role, search;
};
void addFilterOptions(FlagSet& fs, FilterOptions& options);
// The filter the options ask for (trimmed and checked); deleted says that
// --deleted was given too, which excludes the account states.
Result<store::UserFilter> filterFrom(const FilterOptions& options, bool deleted = false);

// Runs list (which hands every account to the sink it is given), then
// writes the accounts as the aligned table or as one JSON array, byte for
// byte what the aligner and writeJSON make of the whole list. With
// withTokenExpiry each JSON record ends in the account's "token_expiry"
// (null when it has none).
Error printUserList(Writer& out, bool json, Spool& records, const std::function<Error(const store::UserSink&)>& list,
                    bool withTokenExpiry = false);

// The same for "users list --deleted": the table has the column DELETED
// after CREATED, each JSON record the key "deleted_at" after "updated_at".
Error printDeletedUserList(Writer& out, bool json, Spool& records,
                           const std::function<Error(const store::DeletedUserSink&)>& list);

}  // namespace verdanel::cli
