// The JSON records of the account and membership commands: userView,
// gardenMemberView and userMutationOutput, with their keys in declared
// order, and one listed account appended without building the tree.
#pragma once

#include <optional>
#include <string>

#include "cli/io.hpp"
#include "cli/json.hpp"
#include "core/error.hpp"
#include "core/time.hpp"
#include "store/admin_store.hpp"

namespace verdanel::cli {

// The result of "users create", "users invite" and "users reset-password":
// the account after the change and the one-time secrets the command made.
// Empty texts, a missing expiry and false are left out of the JSON.
struct userMutationOutput {
  store::userView User;
  std::string ActivationToken;
  std::string ActivationURL;
  std::optional<Timestamp> TokenExpiry;
  std::string GeneratedPassword;
  bool EmailSent = false;
};

json::Value userJSON(const store::userView& u);
json::Value gardenMemberJSON(const store::gardenMemberView& m);
json::Value userMutationJSON(const userMutationOutput& o);

// Appends one account exactly as userJSON(u) encodes at that depth, without
// building the tree.
void appendUserJSON(std::string& out, const store::userRow& u, int depth);

}  // namespace verdanel::cli
