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

class FakeStore final : public store::adminStore {
 public:
  std::function<Result<store::gardenMemberView>(const Context&, int64_t, const std::string&, const std::string&)>
      addGardenMember;
  std::function<Error()> close;
  std::function<std::vector<std::string>()> warnings;  // none when unset
  std::function<Result<store::createUserResult>(const Context&, const store::createUserInput&)> createUser;
  std::function<Result<store::deletedUser>(const Context&, const std::string&)> deleteUser;
  std::function<Result<store::userView>(const Context&, const std::string&)> getUser;
  std::function<Result<store::invitation>(const Context&, const std::string&, std::chrono::nanoseconds)>
      issueInvitation;
  std::function<Result<std::vector<store::gardenView>>(const Context&)> listGardens;
  std::function<Result<std::vector<store::gardenMembershipView>>(const Context&, int64_t)> listGardenMembers;
  std::function<Error(const Context&, const store::userFilter&, const store::userSink&)> listUsers;
  std::function<Error(const Context&)> ping;
  std::function<Result<store::gardenMemberView>(const Context&, int64_t, const std::string&)> removeGardenMember;
  std::function<Result<store::demoResetResult>(const Context&, const store::demoResetInput&)> resetDemo;
  std::function<Result<store::userView>(const Context&, const std::string&, const auth::PendingHash&)> resetPassword;
  std::function<Result<store::userView>(const Context&, const std::string&, bool)> setActivated;
  std::function<Result<store::userView>(const Context&, const std::string&, const std::string&)> setUserRole;

  Result<store::gardenMemberView> AddGardenMember(const Context& ctx, int64_t gardenID, const std::string& email,
                                                  const std::string& role) override {
    return call(addGardenMember, "AddGardenMember", ctx, gardenID, email, role);
  }
  Error Close() override { return call(close, "Close"); }
  std::vector<std::string> Warnings() override { return warnings ? warnings() : std::vector<std::string>{}; }
  Result<store::createUserResult> CreateUser(const Context& ctx, const store::createUserInput& in) override {
    return call(createUser, "CreateUser", ctx, in);
  }
  Result<store::deletedUser> DeleteUser(const Context& ctx, const std::string& email) override {
    return call(deleteUser, "DeleteUser", ctx, email);
  }
  Result<store::userView> GetUser(const Context& ctx, const std::string& email) override {
    return call(getUser, "GetUser", ctx, email);
  }
  Result<store::invitation> IssueInvitation(const Context& ctx, const std::string& email,
                                            std::chrono::nanoseconds ttl) override {
    return call(issueInvitation, "IssueInvitation", ctx, email, ttl);
  }
  Result<std::vector<store::gardenView>> ListGardens(const Context& ctx) override {
    return call(listGardens, "ListGardens", ctx);
  }
  Result<std::vector<store::gardenMembershipView>> ListGardenMembers(const Context& ctx, int64_t gardenID) override {
    return call(listGardenMembers, "ListGardenMembers", ctx, gardenID);
  }
  Error ListUsers(const Context& ctx, const store::userFilter& filter, const store::userSink& each) override {
    return call(listUsers, "ListUsers", ctx, filter, each);
  }
  Error Ping(const Context& ctx) override { return call(ping, "Ping", ctx); }
  Result<store::gardenMemberView> RemoveGardenMember(const Context& ctx, int64_t gardenID,
                                                     const std::string& email) override {
    return call(removeGardenMember, "RemoveGardenMember", ctx, gardenID, email);
  }
  Result<store::demoResetResult> ResetDemo(const Context& ctx, const store::demoResetInput& in) override {
    return call(resetDemo, "ResetDemo", ctx, in);
  }
  Result<store::userView> ResetPassword(const Context& ctx, const std::string& email,
                                        const auth::PendingHash& passwordHash) override {
    return call(resetPassword, "ResetPassword", ctx, email, passwordHash);
  }
  Result<store::userView> SetActivated(const Context& ctx, const std::string& email, bool activated) override {
    return call(setActivated, "SetActivated", ctx, email, activated);
  }
  Result<store::userView> SetUserRole(const Context& ctx, const std::string& email, const std::string& role) override {
    return call(setUserRole, "SetUserRole", ctx, email, role);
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
