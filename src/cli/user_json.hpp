// The JSON records of the account and membership commands: userView,
// GardenMemberView and UserMutationOutput, with their keys in declared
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
struct UserMutationOutput {
  store::UserView user;
  std::string activationToken;
  std::string activationURL;
  std::optional<Timestamp> tokenExpiry;
  std::string generatedPassword;
  bool emailSent = false;
};

json::Value userJSON(const store::UserView& u);
json::Value gardenMemberJSON(const store::GardenMemberView& m);
json::Value userMutationJSON(const UserMutationOutput& o);

// Appends one account exactly as userJSON(u) encodes at that depth, without
// building the tree.
void appendUserJSON(std::string& out, const store::UserRow& u, int depth);

}  // namespace verdanel::cli
