// The one interface through which every command reaches the database.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/pending_hash.hpp"
#include "auth/token.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/time.hpp"
#include "demo/reset_demo.hpp"
#include "store/user_list.hpp"

namespace verdanel::store {

struct createUserInput {
  std::string Name;
  std::string Email;
  // The 60-byte bcrypt text, awaited only once the transaction has begun.
  auth::PendingHash PasswordHash{std::string()};
  bool Activated = false;
  std::string Role;
  bool Invite = false;
  std::chrono::nanoseconds TokenTTL{0};
};

struct createUserResult {
  userView User;
  std::optional<auth::Token> Token;  // present exactly when Invite was set
};

struct gardenMemberView {
  int64_t GardenID = 0;
  int64_t UserID = 0;
  std::string Email;
  std::string Role;
  Timestamp JoinedAt;
};

// The demo reset's input and result are the demo's own.
using demoResetInput = demo::demoResetInput;
using demoResetResult = demo::demoResetResult;

struct invitation {
  userView User;
  auth::Token Token;
};

// What "users list" narrows the live accounts to; the database applies it,
// so the list stays as large as its result.
struct userFilter {
  std::optional<bool> Activated;  // only active, or only inactive accounts
  std::string Role;               // an application role; empty for any
  std::string Search;             // a case-insensitive part of name or e-mail; empty for any
};

// One garden as "gardens list" shows it.
struct gardenView {
  int64_t ID = 0;
  std::string Name;
  std::string Owner;  // the e-mail of its first live owner, empty when none
  int64_t Members = 0;  // live members
  Timestamp CreatedAt;
};

// One member of a garden as "gardens members" shows it.
struct gardenMembershipView {
  int64_t UserID = 0;
  std::string Email;
  std::string Name;
  std::string Role;
  Timestamp JoinedAt;
};

// The result of a soft deletion: the account as it was, when it was
// deleted, and what went with it.
struct deletedUser {
  userView User;
  Timestamp DeletedAt;
  int64_t Tokens = 0;
  int64_t Memberships = 0;
};

// A change that would leave a garden without a live owner: the detail of
// the store's error (Error::detail<lastOwner>()), naming the garden.
struct lastOwner {
  int64_t GardenID = 0;
  std::string GardenName;
};

// A message of the database beside its results, folded to one line but
// otherwise as the server wrote it.
struct databaseNotice {
  std::string text;     // "WARNING: <message> (SQLSTATE <code>)", as the database's errors read
  std::string message;  // the message alone
};

inline const ErrorKind errUserNotFound{"user not found"};
inline const ErrorKind errUserAlreadyActive{"user is already active"};
inline const ErrorKind errGardenNotFound{"garden not found"};
inline const ErrorKind errMembershipNotFound{"membership not found"};
// The message of the error whose detail is a lastOwner.
inline constexpr const char* kLastOwnerMessage = "user is the last owner of a garden";

// Every operation but Close derives its own deadline from the context it is
// given (5 seconds; the demo reset 30 seconds; for ListUsers, 5 seconds
// between answers).
class adminStore {
 public:
  virtual ~adminStore() = default;

  virtual Result<gardenMemberView> AddGardenMember(const Context& ctx, int64_t gardenID,
                                                   const std::string& email,
                                                   const std::string& role) = 0;
  virtual Error Close() = 0;
  // What the operator should be told although the operations succeeded
  // (such as a commit the synchronous standby did not confirm in time),
  // one line each without the "warning: " in front; taking clears them.
  virtual std::vector<std::string> Warnings() { return {}; }
  virtual Result<createUserResult> CreateUser(const Context& ctx, const createUserInput& in) = 0;
  // Soft deletion in one transaction: deleted_at is set and the account's
  // tokens and memberships are removed. errUserNotFound, or a lastOwner
  // error when the account is the last live owner of a garden.
  virtual Result<deletedUser> DeleteUser(const Context& ctx, const std::string& email) = 0;
  virtual Result<userView> GetUser(const Context& ctx, const std::string& email) = 0;
  virtual Result<invitation> IssueInvitation(const Context& ctx, const std::string& email,
                                             std::chrono::nanoseconds ttl) = 0;
  // The gardens in ascending id order.
  virtual Result<std::vector<gardenView>> ListGardens(const Context& ctx) = 0;
  // The live members of a garden in the order they joined; errGardenNotFound.
  virtual Result<std::vector<gardenMembershipView>> ListGardenMembers(const Context& ctx, int64_t gardenID) = 0;
  // Hands each live account that passes the filter to each, in ascending id
  // order, as it arrives; the server has 5 seconds for its first answer and
  // for every pause after it, however long the whole list takes.
  virtual Error ListUsers(const Context& ctx, const userFilter& filter, const userSink& each) = 0;
  virtual Error Ping(const Context& ctx) = 0;
  // Removes a live account's membership; errGardenNotFound,
  // errMembershipNotFound, or a lastOwner error for its last live owner.
  virtual Result<gardenMemberView> RemoveGardenMember(const Context& ctx, int64_t gardenID,
                                                      const std::string& email) = 0;
  virtual Result<demoResetResult> ResetDemo(const Context& ctx, const demoResetInput& in) = 0;
  virtual Result<userView> ResetPassword(const Context& ctx, const std::string& email,
                                         const auth::PendingHash& passwordHash) = 0;
  virtual Result<userView> SetActivated(const Context& ctx, const std::string& email,
                                        bool activated) = 0;
  virtual Result<userView> SetUserRole(const Context& ctx, const std::string& email,
                                       const std::string& role) = 0;

  // Hands each message the database sends beside its results (a trigger's
  // warning, say) to sink as it arrives. A store without a database has none.
  virtual void OnNotice(std::function<void(const databaseNotice&)> sink) { (void)sink; }
};

}  // namespace verdanel::store
