// The PostgreSQL implementation of the store.
#pragma once

#include <memory>
#include <string>

#include "store/admin_store.hpp"
#include "store/pg/pool.hpp"

namespace verdanel::store {

// The deadline of every operation but the demo reset.
inline constexpr auto kOperationTimeout = std::chrono::seconds(5);

class postgresStore final : public adminStore {
 public:
  explicit postgresStore(std::string conninfo);

  Result<gardenMemberView> AddGardenMember(const Context& ctx, int64_t gardenID, const std::string& email,
                                           const std::string& role) override;
  Error Close() override;
  Result<createUserResult> CreateUser(const Context& ctx, const createUserInput& in) override;
  Result<userView> GetUser(const Context& ctx, const std::string& email) override;
  Result<invitation> IssueInvitation(const Context& ctx, const std::string& email,
                                     std::chrono::nanoseconds ttl) override;
  Result<userList> ListUsers(const Context& ctx) override;
  Error Ping(const Context& ctx) override;
  Result<demoResetResult> ResetDemo(const Context& ctx, const demoResetInput& in) override;
  Result<userView> ResetPassword(const Context& ctx, const std::string& email,
                                 const std::string& passwordHash) override;
  Result<userView> SetActivated(const Context& ctx, const std::string& email, bool activated) override;
  Result<userView> SetUserRole(const Context& ctx, const std::string& email, const std::string& role) override;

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

// Reads one live user by e-mail on the pool or inside a transaction.
Result<userView> getUser(const Context& ctx, pg::Querier& q, const std::string& email);

}  // namespace verdanel::store
