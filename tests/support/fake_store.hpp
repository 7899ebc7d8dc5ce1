// A store for the command layer's tests: every operation fails the test
// unless the test has set it. A test sets what the command should call, so
// a call it did not expect shows at once, with the operation's name. Every
// call is recorded, named as the store interface names its operations.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "store/admin_store.hpp"

namespace verdanel::testing {

// An operation has a std::function field, named with a leading "on", and an override that hands
// its arguments to call. There it is recorded, then answered by the test's function, else by an
// empty success when answerEverything is set, else by a test failure and an error. Only setDryRun
// and warnings go past call, so neither shows up in calls. A new operation needs the field, the
// override and its own store::Operation value.
class FakeStore final : public store::AdminStore {
 public:
  // Every operation called, in order, set or not.
  std::vector<store::Operation> calls;
  // An operation the test has not set succeeds with an empty result (a
  // listing hands on no rows) instead of failing the test: for a test that
  // only asks which operations a command calls.
  bool answerEverything = false;

  // The fields take the same parameters as their overrides, so a test's function sees what the
  // command passed, and its result goes back unchanged. calls holds operations without their
  // arguments; a test that cares about an argument checks or keeps it in its function.
  std::function<Result<store::GardenMemberView>(const Context&, int64_t, const std::string&, const std::string&)>
      onAddGardenMember;
  std::function<Error()> onClose;
  std::function<std::vector<std::string>()> onWarnings;  // none when unset
  std::function<Result<store::CreateUserResult>(const Context&, const store::CreateUserInput&)> onCreateUser;
  std::function<Result<store::DeletedUser>(const Context&, const std::string&)> onDeleteUser;
  std::function<Result<store::UserView>(const Context&, const std::string&)> onGetUser;
  std::function<Result<store::Invitation>(const Context&, const std::string&, std::chrono::nanoseconds)>
      onIssueInvitation;
  // Rows come only from the test: its function calls the sink for each row it wants listed, then
  // returns how the listing ended, a default Error for success.
  std::function<Error(const Context&, const store::GardenSink&)> onListGardens;
  std::function<Error(const Context&, int64_t, const store::GardenMemberSink&)> onListGardenMembers;
  std::function<Error(const Context&, const store::UserFilter&, const store::UserSink&)> onListUsers;
  std::function<Error(const Context&)> onPing;
  std::function<Result<store::GardenMemberView>(const Context&, int64_t, const std::string&)> onRemoveGardenMember;
  std::function<Result<store::DemoResetResult>(const Context&, const store::DemoResetInput&)> onResetDemo;
  std::function<Result<store::UserView>(const Context&, const std::string&, const auth::PendingHash&)> onResetPassword;
  // One operation covers both directions, so calls shows kSetActivated for true and false alike;
  // only the bool tells them apart.
  std::function<Result<store::UserView>(const Context&, const std::string&, bool)> onSetActivated;
  std::function<Result<store::UserView>(const Context&, const std::string&, const std::string&)> onSetUserRole;
  std::function<Result<store::DatabaseCheck>(const Context&)> onCheckDatabase;

  Result<store::GardenMemberView> addGardenMember(const Context& ctx, int64_t gardenID, const std::string& email,
                                                  const std::string& role) override {
    // __func__ has to be written here, in the override: inside call it would read "call" and the
    // name check there would fail.
    return call(onAddGardenMember, store::Operation::kAddGardenMember, __func__, ctx, gardenID, email, role);
  }
  Error close() override { return call(onClose, store::Operation::kClose, __func__); }
  // Unset means an empty list and no failure, even without answerEverything, so a test need not
  // set it for a command that merely asks for warnings.
  std::vector<std::string> warnings() override { return onWarnings ? onWarnings() : std::vector<std::string>{}; }
  Result<store::CreateUserResult> createUser(const Context& ctx, const store::CreateUserInput& in) override {
    return call(onCreateUser, store::Operation::kCreateUser, __func__, ctx, in);
  }
  Result<store::DeletedUser> deleteUser(const Context& ctx, const std::string& email) override {
    return call(onDeleteUser, store::Operation::kDeleteUser, __func__, ctx, email);
  }
  Result<store::UserView> getUser(const Context& ctx, const std::string& email) override {
    return call(onGetUser, store::Operation::kGetUser, __func__, ctx, email);
  }
  Result<store::Invitation> issueInvitation(const Context& ctx, const std::string& email,
                                            std::chrono::nanoseconds ttl) override {
    // ttl counts nanoseconds, so one hour arrives as 3600000000000; comparing it with
    // std::chrono::hours(1) needs no conversion by hand.
    return call(onIssueInvitation, store::Operation::kIssueInvitation, __func__, ctx, email, ttl);
  }
  Error listGardens(const Context& ctx, const store::GardenSink& each) override {
    return call(onListGardens, store::Operation::kListGardens, __func__, ctx, each);
  }
  Error listGardenMembers(const Context& ctx, int64_t gardenID, const store::GardenMemberSink& each) override {
    return call(onListGardenMembers, store::Operation::kListGardenMembers, __func__, ctx, gardenID, each);
  }
  Error listUsers(const Context& ctx, const store::UserFilter& filter, const store::UserSink& each) override {
    return call(onListUsers, store::Operation::kListUsers, __func__, ctx, filter, each);
  }
  Error ping(const Context& ctx) override { return call(onPing, store::Operation::kPing, __func__, ctx); }
  Result<store::GardenMemberView> removeGardenMember(const Context& ctx, int64_t gardenID,
                                                     const std::string& email) override {
    return call(onRemoveGardenMember, store::Operation::kRemoveGardenMember, __func__, ctx, gardenID, email);
  }
  Result<store::DemoResetResult> resetDemo(const Context& ctx, const store::DemoResetInput& in) override {
    return call(onResetDemo, store::Operation::kResetDemo, __func__, ctx, in);
  }
  Result<store::UserView> resetPassword(const Context& ctx, const std::string& email,
                                        const auth::PendingHash& passwordHash) override {
    return call(onResetPassword, store::Operation::kResetPassword, __func__, ctx, email, passwordHash);
  }
  Result<store::UserView> setActivated(const Context& ctx, const std::string& email, bool activated) override {
    return call(onSetActivated, store::Operation::kSetActivated, __func__, ctx, email, activated);
  }
  Result<store::UserView> setUserRole(const Context& ctx, const std::string& email, const std::string& role) override {
    return call(onSetUserRole, store::Operation::kSetUserRole, __func__, ctx, email, role);
  }
  Result<store::DatabaseCheck> checkDatabase(const Context& ctx) override {
    return call(onCheckDatabase, store::Operation::kCheckDatabase, __func__, ctx);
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

  // Only the flag is kept. The fake acts on it nowhere: an operation reaches the test's function
  // the same way in a dry run, so a function that needs to know reads dryRun itself. The value
  // stays until the next call of this method.
  void setDryRun(bool on) override { dryRun = on; }
  Result<store::AccountView> findUser(const Context& ctx, const store::UserRef& user) override {
    return call(onFindUser, store::Operation::kFindUser, __func__, ctx, user);
  }
  Result<store::UpdatedUser> updateAccount(const Context& ctx, const store::UserRef& user,
                                           const store::UserChange& change) override {
    return call(onUpdateAccount, store::Operation::kUpdateAccount, __func__, ctx, user, change);
  }
  Error listDeletedUsers(const Context& ctx, const store::UserFilter& filter,
                         const store::DeletedUserSink& each) override {
    return call(onListDeletedUsers, store::Operation::kListDeletedUsers, __func__, ctx, filter, each);
  }
  Result<store::RestoredUser> restoreUser(const Context& ctx, const store::UserRef& user, bool activate) override {
    return call(onRestoreUser, store::Operation::kRestoreUser, __func__, ctx, user, activate);
  }
  Result<store::PurgedUser> purgeUser(const Context& ctx, const store::UserRef& user) override {
    return call(onPurgeUser, store::Operation::kPurgeUser, __func__, ctx, user);
  }
  Result<store::GardenRoleChange> setGardenRole(const Context& ctx, int64_t gardenID, const store::UserRef& user,
                                                const std::string& role) override {
    return call(onSetGardenRole, store::Operation::kSetGardenRole, __func__, ctx, gardenID, user, role);
  }
  Result<store::UserGardens> listUserGardens(const Context& ctx, const store::UserRef& user) override {
    return call(onListUserGardens, store::Operation::kListUserGardens, __func__, ctx, user);
  }

  // --- many accounts at once ---
  std::function<Result<std::vector<store::ImportConflict>>(const Context&, const std::vector<store::ImportAccount>&)>
      onCheckImport;
  std::function<Error(const Context&, const store::ImportInput&, const store::ImportSink&)> onImportUsers;
  std::function<Error(const Context&, int64_t, const store::CullSink&)> onCullUsers;

  Result<std::vector<store::ImportConflict>> checkImport(const Context& ctx,
                                                         const std::vector<store::ImportAccount>& accounts) override {
    // With answerEverything the default is an empty vector, so the import looks free of conflicts.
    return call(onCheckImport, store::Operation::kCheckImport, __func__, ctx, accounts);
  }
  Error importUsers(const Context& ctx, const store::ImportInput& in, const store::ImportSink& each) override {
    return call(onImportUsers, store::Operation::kImportUsers, __func__, ctx, in, each);
  }
  Error cullUsers(const Context& ctx, int64_t days, const store::CullSink& each) override {
    // days is passed on unchecked, 0 and negative numbers included, so a test can see what the
    // command let through.
    return call(onCullUsers, store::Operation::kCullUsers, __func__, ctx, days, each);
  }

 private:
  // F is deduced from the field, so the return type follows it: Error for ping,
  // Result<store::UserView> for getUser. The forwarded references hand the caller's own objects,
  // such as ctx, to the function without a copy made here.
  template <typename F, typename... Args>
  auto call(const std::function<F>& op, store::Operation which, std::string_view function, Args&&... args) ->
      typename std::function<F>::result_type {
    using R = typename std::function<F>::result_type;
    const store::OperationInfo& info = store::describe(which);
    // Catches an override that passes the wrong Operation: getUser passing kDeleteUser would
    // compare "deleteUser" with "getUser". An EXPECT does not return, so the call is still
    // recorded and answered.
    EXPECT_EQ(info.name, function) << "the fake names this call after another operation";
    // Recorded before the answer, so a call that fails the test or returns an error is in the list
    // too, and a test's function already finds its own operation last in calls. No lock guards the
    // vector; the store has to be called from one thread at a time.
    calls.push_back(which);
    // A set function goes first, so answerEverything fills in only for the rest.
    if (op) return op(std::forward<Args>(args)...);
    if (answerEverything) {
      if constexpr (std::is_same_v<R, Error>) {
        return Error();
      } else {
        // decay_t strips any reference or const from what value() returns: Result<store::UserView>
        // gets a store::UserView{}. The value type must therefore be constructible from empty
        // braces.
        return R(std::decay_t<decltype(std::declval<R&>().value())>{});
      }
    }
    ADD_FAILURE() << "unexpected store call: " << info.name;
    // ADD_FAILURE marks the test as failed but goes on, so the command still needs a result; an
    // error sends it down its failure path instead of letting it work on made-up data.
    return Error::make("unexpected store call");
  }
};

}  // namespace verdanel::testing
