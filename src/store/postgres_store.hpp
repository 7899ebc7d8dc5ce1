// The PostgreSQL implementation of the store.
#pragma once

#include <memory>
#include <string>

#include "store/admin_store.hpp"
#include "pg/pool.hpp"

namespace verdanel::store {

// The deadline of every operation but the demo reset.
inline constexpr auto kOperationTimeout = std::chrono::seconds(5);

class postgresStore final : public adminStore {
 public:
  explicit postgresStore(std::string conninfo);

  Result<gardenMemberView> AddGardenMember(const Context& ctx, int64_t gardenID, const std::string& email,
                                           const std::string& role) override;
  Error Close() override;
  std::vector<std::string> Warnings() override;
  Result<createUserResult> CreateUser(const Context& ctx, const createUserInput& in) override;
  Result<deletedUser> DeleteUser(const Context& ctx, const std::string& email) override;
  Result<userView> GetUser(const Context& ctx, const std::string& email) override;
  Result<invitation> IssueInvitation(const Context& ctx, const std::string& email,
                                     std::chrono::nanoseconds ttl) override;
  Result<std::vector<gardenView>> ListGardens(const Context& ctx) override;
  Result<std::vector<gardenMembershipView>> ListGardenMembers(const Context& ctx, int64_t gardenID) override;
  Error ListUsers(const Context& ctx, const userFilter& filter, const userSink& each) override;
  Error Ping(const Context& ctx) override;
  Result<gardenMemberView> RemoveGardenMember(const Context& ctx, int64_t gardenID,
                                              const std::string& email) override;
  Result<demoResetResult> ResetDemo(const Context& ctx, const demoResetInput& in) override;
  Result<userView> ResetPassword(const Context& ctx, const std::string& email,
                                 const auth::PendingHash& passwordHash) override;
  Result<userView> SetActivated(const Context& ctx, const std::string& email, bool activated) override;
  Result<userView> SetUserRole(const Context& ctx, const std::string& email, const std::string& role) override;
  void OnNotice(std::function<void(const databaseNotice&)> sink) override;

  pg::Pool& pool() { return db; }

 private:
  pg::Pool db;
};

Result<std::unique_ptr<adminStore>> openPostgresStore(const std::string& dsn);

// ErrDuplicateEmail for a unique violation of "users_email_key"; every other
// error unchanged.
Error mapPostgresError(const Error& err);

// The seven columns of a user row, read into a userView.
userView scanUser(const pg::Row& row);

// Inserts an activation token row.
Error insertToken(const Context& ctx, pg::Querier& q, const auth::Token& token);

// The statement and parameters of ListUsers: the live accounts, narrowed
// by the filter with parameters only, in ascending id order.
struct userListQuery {
  std::string sql;
  pg::Params params;
};
userListQuery buildUserListQuery(const userFilter& filter);

// The LIKE pattern that matches text anywhere in a value: "%", the text
// with its backslashes, "%" and "_" escaped by a backslash, "%".
std::string containsPattern(std::string_view text);

// Refuses with a lastOwner error when removing userID's owner memberships of the
// listed gardens (all of its gardens when gardenID is 0) would leave one of
// them without a live owner. Locks those gardens' rows first, so that two
// owners removed at the same time cannot both pass.
Error refuseLastOwner(const Context& ctx, pg::Querier& q, int64_t userID, int64_t gardenID);

// Reads one live user by e-mail on the pool or inside a transaction.
Result<userView> getUser(const Context& ctx, pg::Querier& q, const std::string& email);

}  // namespace verdanel::store
