// The PostgreSQL implementation of the store.
#pragma once

#include <memory>
#include <string>

#include "pg/pool.hpp"
#include "store/admin_store.hpp"

namespace verdanel::store {

// The deadline of every operation but the demo reset.
inline constexpr auto kOperationTimeout = std::chrono::seconds(5);

class PostgresStore final : public AdminStore {
 public:
  explicit PostgresStore(std::string conninfo);

  Result<GardenMemberView> addGardenMember(const Context& ctx, int64_t gardenID, const std::string& email,
                                           const std::string& role) override;
  Error close() override;
  std::vector<std::string> warnings() override;
  Result<CreateUserResult> createUser(const Context& ctx, const CreateUserInput& in) override;
  Result<DeletedUser> deleteUser(const Context& ctx, const std::string& email) override;
  Result<UserView> getUser(const Context& ctx, const std::string& email) override;
  Result<Invitation> issueInvitation(const Context& ctx, const std::string& email,
                                     std::chrono::nanoseconds ttl) override;
  Error listGardens(const Context& ctx, const GardenSink& each) override;
  Error listGardenMembers(const Context& ctx, int64_t gardenID, const GardenMemberSink& each) override;
  Error listUsers(const Context& ctx, const UserFilter& filter, const UserSink& each) override;
  Error ping(const Context& ctx) override;
  Result<GardenMemberView> removeGardenMember(const Context& ctx, int64_t gardenID, const std::string& email) override;
  Result<DemoResetResult> resetDemo(const Context& ctx, const DemoResetInput& in) override;
  Result<UserView> resetPassword(const Context& ctx, const std::string& email,
                                 const auth::PendingHash& passwordHash) override;
  Result<UserView> setActivated(const Context& ctx, const std::string& email, bool activated) override;
  Result<UserView> setUserRole(const Context& ctx, const std::string& email, const std::string& role) override;
  void onNotice(std::function<void(const DatabaseNotice&)> sink) override;
  Result<DatabaseCheck> checkDatabase(const Context& ctx) override;

  // ---- Upkeep of accounts and memberships.
  void setDryRun(bool on) override { db_.setRehearsal(on); }
  Result<AccountView> findUser(const Context& ctx, const UserRef& user) override;
  Result<UpdatedUser> updateAccount(const Context& ctx, const UserRef& user, const UserChange& change) override;
  Error listDeletedUsers(const Context& ctx, const UserFilter& filter, const DeletedUserSink& each) override;
  Result<RestoredUser> restoreUser(const Context& ctx, const UserRef& user, bool activate) override;
  Result<PurgedUser> purgeUser(const Context& ctx, const UserRef& user) override;
  Result<GardenRoleChange> setGardenRole(const Context& ctx, int64_t gardenID, const UserRef& user,
                                         const std::string& role) override;
  Result<UserGardens> listUserGardens(const Context& ctx, const UserRef& user) override;

  Result<std::vector<ImportConflict>> checkImport(const Context& ctx,
                                                  const std::vector<ImportAccount>& accounts) override;
  Error importUsers(const Context& ctx, const ImportInput& in, const ImportSink& each) override;
  Error cullUsers(const Context& ctx, int64_t days, const CullSink& each) override;

  pg::Pool& pool() { return db_; }

 private:
  pg::Pool db_;
};

Result<std::unique_ptr<AdminStore>> openPostgresStore(const std::string& dsn);

// kErrDuplicateEmail for a unique violation of "users_email_key"; every other
// error unchanged.
Error mapPostgresError(const Error& err);

// The seven columns of a user row, read into a userView.
UserView scanUser(const pg::Row& row);

// Inserts an activation token row.
Error insertToken(const Context& ctx, pg::Querier& q, const auth::Token& token);

// The statement and parameters of listUsers: the live accounts, narrowed
// by the filter with parameters only, in ascending id order.
struct UserListQuery {
  std::string sql;
  pg::Params params;
};
UserListQuery buildUserListQuery(const UserFilter& filter);

// Whether the session's zone (its TimeZone setting) has the offset zero at
// every instant: then a binary time needs no offset beside it.
bool zoneIsUTC(std::string_view zone);

// The LIKE pattern that matches text anywhere in a value: "%", the text
// with its backslashes, "%" and "_" escaped by a backslash, "%".
std::string containsPattern(std::string_view text);

// Refuses with a LastOwner error when removing userID's owner memberships of the
// listed gardens (all of its gardens when gardenID is 0) would leave one of
// them without a live owner. Locks those gardens' rows first, so that two
// owners removed at the same time cannot both pass.
Error refuseLastOwner(const Context& ctx, pg::Querier& q, int64_t userID, int64_t gardenID);

// What refuseLastOwner reads, for a batch that decides on the server. The
// account is `user`, an SQL expression of its id over the parameters
// (locked already or found by its address); with oneGarden only the
// garden $2 counts. soleOwnedGarden is a query of the first garden, in id
// order, that the account owns with no other live owner (id, name);
// addOwnerLocks adds the locks refuseLastOwner takes, in its order, so
// that the statements after them see what they saw; lastOwnerError is the
// error of refuseLastOwner for the garden in the row's columns column and
// column + 1.
std::string soleOwnedGarden(std::string_view user, bool oneGarden);
void addOwnerLocks(pg::Batch& b, std::string_view user, bool oneGarden, const pg::Params& params);
Error lastOwnerError(const pg::Row& row, int column);

// The soft deletion of deleteUser inside a transaction: locks the live
// account, refuses the last live owner of a garden (a LastOwner error,
// nothing changed), sets deleted_at and removes tokens and memberships.
Result<DeletedUser> softDeleteUser(const Context& ctx, pg::Querier& q, const std::string& email);

// Reads one live user by e-mail on the pool or inside a transaction.
Result<UserView> getUser(const Context& ctx, pg::Querier& q, const std::string& email);

}  // namespace verdanel::store
