// What the account commands share: the application roles, one account
// printed as JSON or as aligned lines, and the result of a change with the
// one-time secrets it made.
#pragma once

#include <optional>
#include <string>

#include "cli/entry/application.hpp"
#include "cli/output/json.hpp"
#include "cli/output/record.hpp"
#include "core/error.hpp"
#include "core/time.hpp"
#include "store/account_rules.hpp"
#include "store/user_list.hpp"
#include "store/user_view.hpp"

namespace verdanel::cli {

inline constexpr const char* kApplicationRoleMessage = "role must be application:user or application:admin";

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

// The account's fields: JSON has all seven, the text the first five.
Fields userFields(const store::UserView& u);
json::Value userJSON(const store::UserView& u);
json::Value userMutationJSON(const UserMutationOutput& o);

// Appends one account exactly as userJSON(u) encodes at that depth, without
// building the tree.
// With deletedAt, the key "deleted_at" follows "updated_at".
void appendUserJSON(std::string& out, const store::UserRow& u, int depth, const Timestamp* deletedAt = nullptr);
// The same written at p, which has room for userJSONBound(u, depth) bytes;
// returns its end. With withTokenExpiry (a listing by invitation state) the
// key "token_expiry" comes last: the expiry, or null when there is none.
char* putUserJSON(char* p, const store::UserRow& u, int depth, const Timestamp* deletedAt = nullptr,
                  bool withTokenExpiry = false);
std::size_t userJSONBound(const store::UserRow& u, int depth);

// One account: JSON, or five aligned lines (id, name, e-mail, active, role).
Error writeUser(Application& app, bool json, const store::UserView& user);

// The account and the secrets the command made. Every write error is
// reported: a password or token that never reached the operator must not
// end in success.
Error writeUserMutation(Application& app, bool json, const UserMutationOutput& out);

}  // namespace verdanel::cli
