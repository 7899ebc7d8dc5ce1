// The one interface through which every command reaches the database.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/pending_hash.hpp"
#include "auth/token.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/time.hpp"
#include "demo/reset_demo.hpp"
#include "store/account_import.hpp"
#include "store/database_check.hpp"
#include "store/user_list.hpp"
#include "store/user_view.hpp"

namespace verdanel::store {

struct CreateUserInput {
  std::string name;
  std::string email;
  // The 60-byte bcrypt text, made on a thread of its own while the store
  // connects; the transaction begins once it is ready.
  auth::PendingHash passwordHash{std::string()};
  bool activated = false;
  std::string role;
  bool invite = false;
  std::chrono::nanoseconds tokenTTL{0};
};

struct CreateUserResult {
  UserView user;
  std::optional<auth::Token> token;  // present exactly when invite was set
};

struct GardenMemberView {
  int64_t gardenID = 0;
  int64_t userID = 0;
  std::string email;
  std::string role;
  Timestamp joinedAt;
};

// The demo reset's input and result are the demo's own.
using DemoResetInput = demo::DemoResetInput;
using DemoResetResult = demo::DemoResetResult;

struct Invitation {
  UserView user;
  auth::Token token;
};

// What "users list" narrows the live accounts to; the database applies it,
// so the list stays as large as its result.
struct UserFilter {
  std::optional<bool> activated;  // only active, or only inactive accounts
  std::string role;               // an application role; empty for any
  std::string search;             // a case-insensitive part of name or e-mail; empty for any

  // Inactive accounts told apart by their activation tokens: pending (one
  // that has not expired), lapsed (all expired), deactivated (none: a
  // deactivation removes them). Each row then carries its tokenExpiry.
  enum class Invitation { kAny, kPending, kLapsed, kDeactivated };
  Invitation invitation = Invitation::kAny;
  // Each row also carries the account's first garden membership (by the
  // time it joined), as an export writes it.
  bool firstMembership = false;
  // Whether the rows carry the time of each account's last change. A
  // listing that never shows it leaves it out of the stream (a tenth of its
  // bytes); each row's updatedAt is then the zero time.
  bool updateTimes = true;
};

// One garden as listGardens hands it over: its texts point into the row
// being read and stay valid only during the call.
struct GardenRow {
  int64_t id = 0;
  std::string_view name;
  std::string_view owner;  // the e-mail of its first live owner, empty when none
  int64_t members = 0;     // live members
  Timestamp createdAt;
};
using GardenSink = std::function<Error(const GardenRow&)>;

// One member of a garden as listGardenMembers hands it over, its texts
// valid only during the call.
struct GardenMemberRow {
  int64_t userID = 0;
  std::string_view email;
  std::string_view name;
  std::string_view role;
  Timestamp joinedAt;
};
using GardenMemberSink = std::function<Error(const GardenMemberRow&)>;

// The result of a soft deletion: the account as it was, when it was
// deleted, and what went with it.
struct DeletedUser {
  UserView user;
  Timestamp deletedAt;
  int64_t tokens = 0;
  int64_t memberships = 0;
};

// A change that would leave a garden without a live owner: the detail of
// the store's error (Error::detail<LastOwner>()), naming the garden.
struct LastOwner {
  int64_t gardenID = 0;
  std::string gardenName;
};

// A message of the database beside its results, folded to one line but
// otherwise as the server wrote it.
struct DatabaseNotice {
  std::string text;     // "WARNING: <message> (SQLSTATE <code>)", as the database's errors read
  std::string message;  // the message alone
};

// One account of a cull: soft-deleted (or, in a dry run, as it would be),
// or skipped because it is the last live owner of a garden.
struct CulledUser {
  DeletedUser deleted;               // the account as it was; deletedAt unset when skipped
  std::optional<LastOwner> skipped;  // the garden it still owns alone
};
using CullSink = std::function<Error(const CulledUser&)>;

inline const ErrorKind kErrUserNotFound{"user not found", ErrorClass::kNotFound};
inline const ErrorKind kErrUserAlreadyActive{"user is already active", ErrorClass::kConflict};
inline const ErrorKind kErrGardenNotFound{"garden not found", ErrorClass::kNotFound};
inline const ErrorKind kErrMembershipNotFound{"membership not found", ErrorClass::kNotFound};
// The message of the error whose detail is a LastOwner.
inline constexpr const char* kLastOwnerMessage = "user is the last owner of a garden";

// ---- Upkeep of accounts and memberships: change, find by id, restore,
// ---- erase, garden roles, and dry runs.

// An account named by its address or by its id; exactly one is set.
struct UserRef {
  std::string email;  // when id is 0
  int64_t id = 0;

  static UserRef byEmail(std::string email) { return UserRef{std::move(email), 0}; }
  static UserRef byID(int64_t id) { return UserRef{std::string(), id}; }
};

// An account live or soft-deleted.
struct AccountView {
  UserView user;
  std::optional<Timestamp> deletedAt;  // empty while the account is live
  bool purged = false;                 // its personal data has been erased
};

// What "users update" changes; at least one is set.
struct UserChange {
  std::optional<std::string> email;
  std::optional<std::string> name;
};

struct UpdatedUser {
  std::string oldEmail;
  UserView user;
  // Activation and password-reset tokens removed because they were mailed
  // to the old address; none when the address stays.
  int64_t tokens = 0;
};

struct RestoredUser {
  UserView user;
  Timestamp deletedAt;  // when it had been deleted
};

// The erasure of a soft-deleted account's personal data.
struct PurgedUser {
  UserView before;  // the account as it was
  UserView user;    // the row as it stays
  int64_t tokens = 0;
  int64_t invitations = 0;  // garden invitations sent to its address
};

// A member's role in a garden changed in place.
struct GardenRoleChange {
  GardenMemberView member;  // with the new role; joinedAt kept
  std::string gardenName;
  std::string oldRole;
};

// One garden of an account as "users gardens" shows it.
struct UserGardenView {
  int64_t gardenID = 0;
  std::string gardenName;
  std::string role;
  Timestamp joinedAt;
};

struct UserGardens {
  UserView user;
  std::vector<UserGardenView> gardens;  // in ascending garden id order
};

// Takes one soft-deleted account with the time it was deleted.
using DeletedUserSink = std::function<Error(const UserRow&, const Timestamp& deletedAt)>;

inline const ErrorKind kErrUserNotDeleted{"user is not deleted", ErrorClass::kConflict};
inline const ErrorKind kErrUserPurged{"user has been purged", ErrorClass::kConflict};
inline const ErrorKind kErrGardenRoleNotFound{"garden role not found", ErrorClass::kNotFound};

// The password hash an erased account keeps: not a bcrypt text, so no
// password matches it.
inline constexpr const char* kErasedPasswordHash = "!";

// Every operation but Close derives its own deadline from the context it is
// given (5 seconds; the demo reset 30 seconds; for the listings, 5 seconds
// between answers).
class AdminStore {
 public:
  virtual ~AdminStore() = default;

  virtual Result<GardenMemberView> addGardenMember(const Context& ctx, int64_t gardenID, const std::string& email,
                                                   const std::string& role) = 0;
  virtual Error close() = 0;
  // What the operator should be told although the operations succeeded
  // (such as a commit the synchronous standby did not confirm in time),
  // one line each without the "warning: " in front; taking clears them.
  virtual std::vector<std::string> warnings() { return {}; }
  virtual Result<CreateUserResult> createUser(const Context& ctx, const CreateUserInput& in) = 0;
  // Soft deletion in one transaction: deleted_at is set and the account's
  // tokens and memberships are removed. kErrUserNotFound, or a LastOwner
  // error when the account is the last live owner of a garden.
  virtual Result<DeletedUser> deleteUser(const Context& ctx, const std::string& email) = 0;
  virtual Result<UserView> getUser(const Context& ctx, const std::string& email) = 0;
  virtual Result<Invitation> issueInvitation(const Context& ctx, const std::string& email,
                                             std::chrono::nanoseconds ttl) = 0;
  // Hands each garden to each in ascending id order as it arrives, under
  // the same pause limit as listUsers.
  virtual Error listGardens(const Context& ctx, const GardenSink& each) = 0;
  // Hands each live member of a garden to each in the order they joined, as
  // they arrive (the pause limit of listUsers); kErrGardenNotFound.
  virtual Error listGardenMembers(const Context& ctx, int64_t gardenID, const GardenMemberSink& each) = 0;
  // Hands each live account that passes the filter to each, in ascending id
  // order, as it arrives; the server has 5 seconds for its first answer and
  // for every pause after it, however long the whole list takes.
  virtual Error listUsers(const Context& ctx, const UserFilter& filter, const UserSink& each) = 0;
  virtual Error ping(const Context& ctx) = 0;
  // Removes a live account's membership; kErrGardenNotFound,
  // kErrMembershipNotFound, or a LastOwner error for its last live owner.
  virtual Result<GardenMemberView> removeGardenMember(const Context& ctx, int64_t gardenID,
                                                      const std::string& email) = 0;
  virtual Result<DemoResetResult> resetDemo(const Context& ctx, const DemoResetInput& in) = 0;
  virtual Result<UserView> resetPassword(const Context& ctx, const std::string& email,
                                         const auth::PendingHash& passwordHash) = 0;
  virtual Result<UserView> setActivated(const Context& ctx, const std::string& email, bool activated) = 0;
  virtual Result<UserView> setUserRole(const Context& ctx, const std::string& email, const std::string& role) = 0;

  // --- many accounts at once ---

  // What stands in the way of checked import accounts in the database, in
  // their order: addresses already taken (by live or deleted accounts, as
  // the unique constraint sees them), gardens or garden roles not there.
  // Reads only.
  virtual Result<std::vector<ImportConflict>> checkImport(const Context& ctx,
                                                          const std::vector<ImportAccount>& accounts) = 0;
  // All accounts in one transaction, in batches: users, their activation
  // tokens, their memberships (by the rules of addGardenMember). An address
  // taken meanwhile fails the import naming its line, unless skipExisting.
  // Each outcome goes to each in file order before the commit. A dry run
  // (setDryRun) hashes nothing, stores a placeholder and rolls back. The
  // server has 5 seconds for each batch.
  virtual Error importUsers(const Context& ctx, const ImportInput& in, const ImportSink& each) = 0;
  // Soft-deletes, as deleteUser does and in one transaction, every lapsed
  // account whose newest activation token expired more than `days` days
  // ago, in ascending id order; the last live owner of a garden is skipped.
  // Each outcome goes to each before the commit (in a dry run, before the
  // rollback).
  virtual Error cullUsers(const Context& ctx, int64_t days, const CullSink& each) = 0;

  // Hands each message the database sends beside its results (a trigger's
  // warning, say) to sink as it arrives. A store without a database has none.
  virtual void onNotice(std::function<void(const DatabaseNotice&)> sink) { (void)sink; }

  // ---- Upkeep of accounts and memberships.

  // From now on every operation runs its statements and checks for real and
  // rolls them back instead of committing: it returns what a real run would
  // have returned, or the error it would have met, and changes nothing.
  virtual void setDryRun(bool on) = 0;
  // The account live or soft-deleted; kErrUserNotFound.
  virtual Result<AccountView> findUser(const Context& ctx, const UserRef& user) = 0;
  // Changes a live account's address and name; kErrUserNotFound, or
  // store::kErrDuplicateEmail when another account (live or deleted) has
  // the new address.
  virtual Result<UpdatedUser> updateAccount(const Context& ctx, const UserRef& user, const UserChange& change) = 0;
  // Hands each soft-deleted account that passes the filter (its role and
  // search) to each, in ascending id order, as listUsers does.
  virtual Error listDeletedUsers(const Context& ctx, const UserFilter& filter, const DeletedUserSink& each) = 0;
  // Brings a soft-deleted account back, inactive unless activate is set;
  // kErrUserNotFound, kErrUserNotDeleted, kErrUserPurged.
  virtual Result<RestoredUser> restoreUser(const Context& ctx, const UserRef& user, bool activate) = 0;
  // Erases a soft-deleted account's personal data, keeping its row and id;
  // kErrUserNotFound, kErrUserNotDeleted, kErrUserPurged.
  virtual Result<PurgedUser> purgeUser(const Context& ctx, const UserRef& user) = 0;
  // Changes a live member's role in place: one of the built-in garden roles
  // or a role of that garden. kErrGardenNotFound, kErrUserNotFound,
  // kErrMembershipNotFound, kErrGardenRoleNotFound, or a LastOwner error
  // when it would leave the garden without a live owner.
  virtual Result<GardenRoleChange> setGardenRole(const Context& ctx, int64_t gardenID, const UserRef& user,
                                                 const std::string& role) = 0;
  // The gardens of a live account; kErrUserNotFound.
  virtual Result<UserGardens> listUserGardens(const Context& ctx, const UserRef& user) = 0;

  // ---- The database check.

  // "db check": whether the database meets what the tool relies on, read in
  // one read-only transaction; a requirement not met is part of the result,
  // not an error.
  virtual Result<DatabaseCheck> checkDatabase(const Context& ctx) = 0;
};

// ---- What each operation does to the database.

// Every operation of AdminStore that reaches the database (all but
// warnings, onNotice and setDryRun), in the order of kOperations.
enum class Operation {
  kAddGardenMember,
  kClose,
  kCreateUser,
  kDeleteUser,
  kGetUser,
  kIssueInvitation,
  kListGardens,
  kListGardenMembers,
  kListUsers,
  kPing,
  kRemoveGardenMember,
  kResetDemo,
  kResetPassword,
  kSetActivated,
  kSetUserRole,
  kCheckImport,
  kImportUsers,
  kCullUsers,
  kFindUser,
  kUpdateAccount,
  kListDeletedUsers,
  kRestoreUser,
  kPurgeUser,
  kSetGardenRole,
  kListUserGardens,
  kCheckDatabase,
};

// Whether an operation can change the database. A command whose row in the
// command table says it only reads must call none that writes; the command
// layer's tests hold every row to it with a fake store that names each
// call it gets.
enum class Access { kReads, kWrites };

struct OperationInfo {
  Operation op;
  std::string_view name;  // the member function's
  Access access;
};

inline constexpr std::array kOperations{
    OperationInfo{Operation::kAddGardenMember, "addGardenMember", Access::kWrites},
    OperationInfo{Operation::kClose, "close", Access::kReads},
    OperationInfo{Operation::kCreateUser, "createUser", Access::kWrites},
    OperationInfo{Operation::kDeleteUser, "deleteUser", Access::kWrites},
    OperationInfo{Operation::kGetUser, "getUser", Access::kReads},
    OperationInfo{Operation::kIssueInvitation, "issueInvitation", Access::kWrites},
    OperationInfo{Operation::kListGardens, "listGardens", Access::kReads},
    OperationInfo{Operation::kListGardenMembers, "listGardenMembers", Access::kReads},
    OperationInfo{Operation::kListUsers, "listUsers", Access::kReads},
    OperationInfo{Operation::kPing, "ping", Access::kReads},
    OperationInfo{Operation::kRemoveGardenMember, "removeGardenMember", Access::kWrites},
    OperationInfo{Operation::kResetDemo, "resetDemo", Access::kWrites},
    OperationInfo{Operation::kResetPassword, "resetPassword", Access::kWrites},
    OperationInfo{Operation::kSetActivated, "setActivated", Access::kWrites},
    OperationInfo{Operation::kSetUserRole, "setUserRole", Access::kWrites},
    OperationInfo{Operation::kCheckImport, "checkImport", Access::kReads},
    OperationInfo{Operation::kImportUsers, "importUsers", Access::kWrites},
    OperationInfo{Operation::kCullUsers, "cullUsers", Access::kWrites},
    OperationInfo{Operation::kFindUser, "findUser", Access::kReads},
    OperationInfo{Operation::kUpdateAccount, "updateAccount", Access::kWrites},
    OperationInfo{Operation::kListDeletedUsers, "listDeletedUsers", Access::kReads},
    OperationInfo{Operation::kRestoreUser, "restoreUser", Access::kWrites},
    OperationInfo{Operation::kPurgeUser, "purgeUser", Access::kWrites},
    OperationInfo{Operation::kSetGardenRole, "setGardenRole", Access::kWrites},
    OperationInfo{Operation::kListUserGardens, "listUserGardens", Access::kReads},
    OperationInfo{Operation::kCheckDatabase, "checkDatabase", Access::kReads},
};

constexpr const OperationInfo& describe(Operation op) { return kOperations[static_cast<std::size_t>(op)]; }

// A new operation needs its line above, in its place.
constexpr bool operationsInOrder() {
  for (std::size_t i = 0; i < kOperations.size(); ++i) {
    if (kOperations[i].op != static_cast<Operation>(i)) return false;
  }
  return true;
}
static_assert(operationsInOrder() && kOperations.size() == static_cast<std::size_t>(Operation::kCheckDatabase) + 1);

}  // namespace verdanel::store
