// A store for the command layer's tests: every operation fails the test
// unless the test has set it. A test sets what the command should call, so
// a call it did not expect shows at once, with the operation's name.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "store/admin_store.hpp"

namespace verdanel::testing {

class FakeStore final : public store::AdminStore {
 public:
  std::function<Result<store::GardenMemberView>(const Context&, int64_t, const std::string&, const std::string&)>
      onAddGardenMember;
  std::function<Error()> onClose;
  std::function<std::vector<std::string>()> onWarnings;  // none when unset
  std::function<Result<store::CreateUserResult>(const Context&, const store::CreateUserInput&)> onCreateUser;
  std::function<Result<store::DeletedUser>(const Context&, const std::string&)> onDeleteUser;
  std::function<Result<store::UserView>(const Context&, const std::string&)> onGetUser;
  std::function<Result<store::Invitation>(const Context&, const std::string&, std::chrono::nanoseconds)>
      onIssueInvitation;
  std::function<Error(const Context&, const store::GardenSink&)> onListGardens;
  std::function<Error(const Context&, int64_t, const store::GardenMemberSink&)> onListGardenMembers;
  std::function<Error(const Context&, const store::UserFilter&, const store::UserSink&)> onListUsers;
  std::function<Error(const Context&)> onPing;
  std::function<Result<store::GardenMemberView>(const Context&, int64_t, const std::string&)> onRemoveGardenMember;
  std::function<Result<store::DemoResetResult>(const Context&, const store::DemoResetInput&)> onResetDemo;
  std::function<Result<store::UserView>(const Context&, const std::string&, const auth::PendingHash&)> onResetPassword;
  std::function<Result<store::UserView>(const Context&, const std::string&, bool)> onSetActivated;
  std::function<Result<store::UserView>(const Context&, const std::string&, const std::string&)> onSetUserRole;
  std::function<Result<store::DatabaseCheck>(const Context&)> onCheckDatabase;

  Result<store::GardenMemberView> addGardenMember(const Context& ctx, int64_t gardenID, const std::string& email,
                                                  const std::string& role) override {
    return call(onAddGardenMember, "AddGardenMember", ctx, gardenID, email, role);
  }
  Error close() override { return call(onClose, "Close"); }
  std::vector<std::string> warnings() override { return onWarnings ? onWarnings() : std::vector<std::string>{}; }
  Result<store::CreateUserResult> createUser(const Context& ctx, const store::CreateUserInput& in) override {
    return call(onCreateUser, "CreateUser", ctx, in);
  }
  Result<store::DeletedUser> deleteUser(const Context& ctx, const std::string& email) override {
    return call(onDeleteUser, "DeleteUser", ctx, email);
  }
  Result<store::UserView> getUser(const Context& ctx, const std::string& email) override {
    return call(onGetUser, "GetUser", ctx, email);
  }
  Result<store::Invitation> issueInvitation(const Context& ctx, const std::string& email,
                                            std::chrono::nanoseconds ttl) override {
    return call(onIssueInvitation, "IssueInvitation", ctx, email, ttl);
  }
  Error listGardens(const Context& ctx, const store::GardenSink& each) override {
    return call(onListGardens, "ListGardens", ctx, each);
  }
  Error listGardenMembers(const Context& ctx, int64_t gardenID, const store::GardenMemberSink& each) override {
    return call(onListGardenMembers, "ListGardenMembers", ctx, gardenID, each);
  }
  Error listUsers(const Context& ctx, const store::UserFilter& filter, const store::UserSink& each) override {
    return call(onListUsers, "ListUsers", ctx, filter, each);
  }
  Error ping(const Context& ctx) override { return call(onPing, "Ping", ctx); }
  Result<store::GardenMemberView> removeGardenMember(const Context& ctx, int64_t gardenID,
                                                     const std::string& email) override {
    return call(onRemoveGardenMember, "RemoveGardenMember", ctx, gardenID, email);
  }
  Result<store::DemoResetResult> resetDemo(const Context& ctx, const store::DemoResetInput& in) override {
    return call(onResetDemo, "ResetDemo", ctx, in);
  }
  Result<store::UserView> resetPassword(const Context& ctx, const std::string& email,
                                        const auth::PendingHash& passwordHash) override {
    return call(onResetPassword, "ResetPassword", ctx, email, passwordHash);
  }
  Result<store::UserView> setActivated(const Context& ctx, const std::string& email, bool activated) override {
    return call(onSetActivated, "SetActivated", ctx, email, activated);
  }
  Result<store::UserView> setUserRole(const Context& ctx, const std::string& email, const std::string& role) override {
    return call(onSetUserRole, "SetUserRole", ctx, email, role);
  }
  Result<store::DatabaseCheck> checkDatabase(const Context& ctx) override {
    return call(onCheckDatabase, "CheckDatabase", ctx);
  }

  // ---- Upkeep of accounts and memberships.
  bool dryRun = false;  // what the command last set
  std::function<Result<store::AccountView>(const Context&, const store::UserRef&)> onFindUser;
  std::function<Result<store::UpdatedUser>(const Context&, const store::UserRef&, const store::UserChange&)>
      onUpdateAccount;
  std::function<Error(const Context&, const store::UserFilter&, const store::DeletedUserSink&)> onListDeletedUsers;
  std::function<Result<store::RestoredUser>(const Context&, const store::UserRef&, bool)> onRestoreUser;
  std::function<Result<store::PurgedUser>(const Context&, const store::UserRef&)> onPurgeUser;
  std::function<Result<store::GardenRoleChange>(const Context&, int64_t, const store::UserRef&, const std::string&)>
      onSetGardenRole;
  std::function<Result<store::UserGardens>(const Context&, const store::UserRef&)> onListUserGardens;

  void setDryRun(bool on) override { dryRun = on; }
  Result<store::AccountView> findUser(const Context& ctx, const store::UserRef& user) override {
    return call(onFindUser, "FindUser", ctx, user);
  }
  Result<store::UpdatedUser> updateAccount(const Context& ctx, const store::UserRef& user,
                                           const store::UserChange& change) override {
    return call(onUpdateAccount, "UpdateAccount", ctx, user, change);
  }
  Error listDeletedUsers(const Context& ctx, const store::UserFilter& filter,
                         const store::DeletedUserSink& each) override {
    return call(onListDeletedUsers, "ListDeletedUsers", ctx, filter, each);
  }
  Result<store::RestoredUser> restoreUser(const Context& ctx, const store::UserRef& user, bool activate) override {
    return call(onRestoreUser, "RestoreUser", ctx, user, activate);
  }
  Result<store::PurgedUser> purgeUser(const Context& ctx, const store::UserRef& user) override {
    return call(onPurgeUser, "PurgeUser", ctx, user);
  }
  Result<store::GardenRoleChange> setGardenRole(const Context& ctx, int64_t gardenID, const store::UserRef& user,
                                                const std::string& role) override {
    return call(onSetGardenRole, "SetGardenRole", ctx, gardenID, user, role);
  }
  Result<store::UserGardens> listUserGardens(const Context& ctx, const store::UserRef& user) override {
    return call(onListUserGardens, "ListUserGardens", ctx, user);
  }

  // --- many accounts at once ---
  std::function<Result<std::vector<store::ImportConflict>>(const Context&, const std::vector<store::ImportAccount>&)>
      onCheckImport;
  std::function<Error(const Context&, const store::ImportInput&, const store::ImportSink&)> onImportUsers;
  std::function<Error(const Context&, int64_t, const store::CullSink&)> onCullUsers;

  Result<std::vector<store::ImportConflict>> checkImport(const Context& ctx,
                                                         const std::vector<store::ImportAccount>& accounts) override {
    return call(onCheckImport, "CheckImport", ctx, accounts);
  }
  Error importUsers(const Context& ctx, const store::ImportInput& in, const store::ImportSink& each) override {
    return call(onImportUsers, "ImportUsers", ctx, in, each);
  }
  Error cullUsers(const Context& ctx, int64_t days, const store::CullSink& each) override {
    return call(onCullUsers, "CullUsers", ctx, days, each);
  }

 private:
  template <typename F, typename... Args>
  static auto call(const std::function<F>& op, const char* name, Args&&... args) ->
      typename std::function<F>::result_type {
    if (op) return op(std::forward<Args>(args)...);
    ADD_FAILURE() << "unexpected store call: " << name;
    return Error::make("unexpected store call");
  }
};

}  // namespace verdanel::testing
