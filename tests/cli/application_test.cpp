// The dispatcher tells the store's warnings after the command, on standard
// error, also when the command then fails.
#include "cli/application.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/io.hpp"

namespace verdanel::cli {
namespace {

// A store whose ping succeeds or fails as told and that has warnings to give.
class warningStore final : public store::adminStore {
 public:
  warningStore(Error pingError, std::vector<std::string> warnings)
      : pingError_(std::move(pingError)), warnings_(std::move(warnings)) {}

  Error Ping(const Context&) override { return pingError_; }
  std::vector<std::string> Warnings() override {
    std::vector<std::string> out;
    out.swap(warnings_);
    return out;
  }
  Error Close() override { return {}; }

  Result<store::gardenMemberView> AddGardenMember(const Context&, int64_t, const std::string&,
                                                  const std::string&) override {
    return unexpected();
  }
  Result<store::createUserResult> CreateUser(const Context&, const store::createUserInput&) override {
    return unexpected();
  }
  Result<store::userView> GetUser(const Context&, const std::string&) override { return unexpected(); }
  Result<store::invitation> IssueInvitation(const Context&, const std::string&, std::chrono::nanoseconds) override {
    return unexpected();
  }
  Result<store::deletedUser> DeleteUser(const Context&, const std::string&) override { return unexpected(); }
  Result<std::vector<store::gardenView>> ListGardens(const Context&) override { return unexpected(); }
  Result<std::vector<store::gardenMembershipView>> ListGardenMembers(const Context&, int64_t) override {
    return unexpected();
  }
  Error ListUsers(const Context&, const store::userFilter&, const store::userSink&) override { return unexpected(); }
  Result<store::gardenMemberView> RemoveGardenMember(const Context&, int64_t, const std::string&) override {
    return unexpected();
  }
  Result<store::demoResetResult> ResetDemo(const Context&, const store::demoResetInput&) override {
    return unexpected();
  }
  Result<store::userView> ResetPassword(const Context&, const std::string&, const auth::PendingHash&) override {
    return unexpected();
  }
  Result<store::userView> SetActivated(const Context&, const std::string&, bool) override { return unexpected(); }
  Result<store::userView> SetUserRole(const Context&, const std::string&, const std::string&) override {
    return unexpected();
  }

 private:
  static Error unexpected() {
    ADD_FAILURE() << "a store operation other than Ping was called";
    return Error::make("unexpected store call");
  }
  Error pingError_;
  std::vector<std::string> warnings_;
};

TEST(Application, StoreWarningsFollowTheCommandOnStandardError) {
  struct Case {
    std::string what;
    Error pingError;
    std::vector<std::string> warnings;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases{
      {"success without warnings", {}, {}, "database: ok\n", ""},
      {"success with two warnings", {}, {"first thing", "second thing"}, "database: ok\n",
       "warning: first thing\nwarning: second thing\n"},
      {"failure after a warning", Error::make("boom"), {"kept"}, "", "warning: kept\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StringReader in("");
    StringWriter out;
    StringWriter err;
    application app;
    app.stdin_ = &in;
    app.stdout_ = &out;
    app.stderr_ = &err;
    app.openStore = [&](const std::string&) -> Result<std::unique_ptr<store::adminStore>> {
      return std::unique_ptr<store::adminStore>(new warningStore(c.pingError, c.warnings));
    };
    Error result = app.run(Context::background(), {"db", "ping"});
    EXPECT_EQ(result.message(), c.pingError.message());
    EXPECT_EQ(out.text, c.out);
    EXPECT_EQ(err.text, c.err);
  }
}

}  // namespace
}  // namespace verdanel::cli
