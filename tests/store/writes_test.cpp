// The store's account and membership writes against a real database: their
// effect on users, tokens and memberships, and their error conditions.
#include <gtest/gtest.h>

#include <thread>

#include "auth/token.hpp"
#include "storage/errors.hpp"
#include "pg/querier.hpp"
#include "store_fixture.hpp"

namespace verdanel::store {
namespace {

using storetest::kHash;
using storetest::StoreTest;

using WritesTest = StoreTest;

TEST_F(WritesTest, CreateUserWithoutInviteWritesNoToken) {
  auto r = create("ann@example.org", true, false, "Ann O'Neil");
  EXPECT_FALSE(r.Token.has_value());
  EXPECT_GT(r.User.ID, 0);
  EXPECT_EQ(r.User.Name, "Ann O'Neil");
  EXPECT_EQ(r.User.Email, "ann@example.org");
  EXPECT_TRUE(r.User.Activated);
  EXPECT_EQ(r.User.Role, "application:user");
  EXPECT_EQ(r.User.CreatedAt, r.User.UpdatedAt);
  EXPECT_EQ(tokens(r.User.ID), "");
  auto row = db->query("SELECT convert_from(password_hash, 'UTF8'), version, activated FROM users WHERE id = " +
                       std::to_string(r.User.ID));
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0], (std::vector<std::string>{kHash, "1", "t"}));
}

TEST_F(WritesTest, CreateUserWithInviteStoresTheTokensDigest) {
  auto r = create("bea@example.org", false, true);
  ASSERT_TRUE(r.Token.has_value());
  EXPECT_EQ(r.Token->Plaintext.size(), 26u);
  EXPECT_EQ(r.Token->Scope, "activation");
  EXPECT_EQ(r.Token->UserID, r.User.ID);
  EXPECT_EQ(tokens(r.User.ID), "activation:" + digest(r.Token->Plaintext));
  // The expiry stored is the one returned, 72 hours ahead.
  EXPECT_EQ(db->scalar("SELECT expiry = '" + r.Token->Expiry.postgresText() + "'::timestamptz AND "
                       "expiry BETWEEN now() + interval '71 hours 59 minutes' AND now() + interval '72 hours 1 minute' "
                       "FROM tokens WHERE user_id = " + std::to_string(r.User.ID)),
            "t");
}

TEST_F(WritesTest, CreateUserWithTakenAddressIsDuplicateEmail) {
  create("cleo@example.org", true, false);
  createUserInput in{"Other", "CLEO@example.org", kHash, true, "application:user", true, std::chrono::hours(1)};
  auto r = st->CreateUser(ctx, in);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(storage::ErrDuplicateEmail));
  EXPECT_EQ(r.error().message(), "models: duplicate email");
  EXPECT_EQ(db->scalar("SELECT count(*) FROM users"), "1");
  EXPECT_EQ(db->scalar("SELECT count(*) FROM tokens"), "0");
}

TEST_F(WritesTest, CreateUserWhoseTokenInsertFailsLeavesNoUser) {
  ASSERT_EQ(db->tryExec("ALTER TABLE tokens ADD CONSTRAINT refuse_all CHECK (false) NOT VALID"), "");
  createUserInput in{"Dora", "dora@example.org", kHash, false, "application:user", true, std::chrono::hours(72)};
  auto r = st->CreateUser(ctx, in);
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().is(storage::ErrDuplicateEmail));
  EXPECT_NE(r.error().message().find("refuse_all"), std::string::npos) << r.error().message();
  EXPECT_EQ(db->scalar("SELECT count(*) FROM users"), "0");
  // The same address is free afterwards: nothing of the transaction stayed.
  ASSERT_EQ(db->tryExec("ALTER TABLE tokens DROP CONSTRAINT refuse_all"), "");
  EXPECT_EQ(create("dora@example.org", false, true).User.Email, "dora@example.org");
}

// The hash arrives from its own thread; a failed hash writes nothing.
TEST_F(WritesTest, AFailedHashWritesNothing) {
  auto failing = [] {
    return auth::PendingHash::start("passwort", [](const std::string&) -> Result<std::string> {
      return Error::make("hash failed");
    });
  };
  createUserInput in{"Dora", "dora@example.org", failing(), true, "application:user", true, std::chrono::hours(72)};
  auto r = st->CreateUser(ctx, in);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "hash failed");
  EXPECT_EQ(db->scalar("SELECT count(*) FROM users"), "0");

  auto u = create("ida@example.org", true, false).User;
  const std::string hashBefore = db->scalar("SELECT encode(password_hash, 'escape') FROM users");
  auto reset = st->ResetPassword(ctx, "ida@example.org", failing());
  ASSERT_FALSE(reset.ok());
  EXPECT_EQ(reset.error().message(), "hash failed");
  EXPECT_EQ(db->scalar("SELECT encode(password_hash, 'escape') FROM users"), hashBefore);
}

// A hash slower than the store's deadline (bcrypt on a slow or instrumented
// machine) is not the database's time: the statements still get theirs.
TEST_F(WritesTest, ASlowHashDoesNotUseUpTheDeadline) {
  const std::string slowHash = "$2a$12$zyxwvutsrqponmlkjihgfeZYXWVUTSRQPONMLKJIHGFEDCBA987654";
  auto slow = [&] {
    return auth::PendingHash::start("passwort", [&](const std::string&) -> Result<std::string> {
      std::this_thread::sleep_for(kOperationTimeout + std::chrono::milliseconds(500));
      return slowHash;
    });
  };
  auto u = create("ida@example.org", true, false).User;
  // Both hashes run at once, so the test waits for the deadline once.
  auto forCreate = slow(), forReset = slow();
  createUserInput in{"Dora", "dora@example.org", forCreate, true, "application:user", false, std::chrono::hours(72)};
  auto r = st->CreateUser(ctx, in);
  ASSERT_TRUE(r.ok()) << r.error().message();
  auto reset = st->ResetPassword(ctx, "ida@example.org", forReset);
  ASSERT_TRUE(reset.ok()) << reset.error().message();
  EXPECT_EQ(db->scalar("SELECT string_agg(email, ',' ORDER BY email) FROM users WHERE password_hash = '" +
                       slowHash + "'::bytea"),
            "dora@example.org,ida@example.org");
}

TEST_F(WritesTest, ActivationRemovesActivationTokensAndAlwaysRaisesVersion) {
  auto u = create("eve@example.org", false, true).User;
  addToken(u.ID, "activation");
  std::string auth = addToken(u.ID, "authentication");

  auto a = st->SetActivated(ctx, "eve@example.org", true);
  ASSERT_TRUE(a.ok()) << a.error().message();
  EXPECT_TRUE(a->Activated);
  EXPECT_EQ(a->ID, u.ID);
  EXPECT_EQ(tokens(u.ID), "authentication:" + auth);
  EXPECT_EQ(version(u.ID), "2");

  // Already active: still an update, the version rises again.
  auto again = st->SetActivated(ctx, "eve@example.org", true);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(version(u.ID), "3");
  EXPECT_GE(again->UpdatedAt.unixNanos(), a->UpdatedAt.unixNanos());
}

TEST_F(WritesTest, DeactivationRemovesEveryTokenTheAccountCouldUse) {
  // An invited account and an active one with a login and a reset pending;
  // a token of another scope and another account's token stay.
  auto invited = create("finn@example.org", false, true).User;
  auto active = create("gina@example.org", true, false).User;
  addToken(active.ID, "authentication");
  addToken(active.ID, "password-reset");
  std::string other = addToken(active.ID, "email-change");
  std::string bystander = addToken(create("hugo@example.org", true, false).User.ID, "authentication");

  for (const auto& u : {invited, active}) {
    auto d = st->SetActivated(ctx, u.Email, false);
    ASSERT_TRUE(d.ok()) << d.error().message();
    EXPECT_FALSE(d->Activated);
    EXPECT_EQ(version(u.ID), "2");
  }
  EXPECT_EQ(tokens(invited.ID), "");
  EXPECT_EQ(tokens(active.ID), "email-change:" + other);
  EXPECT_EQ(db->scalar("SELECT count(*) FROM tokens WHERE encode(hash, 'hex') = '" + bystander + "'"), "1");
}

TEST_F(WritesTest, TwoInvitationsLeaveExactlyTheSecondToken) {
  auto u = create("gus@example.org", false, true).User;
  std::string reset = addToken(u.ID, "password-reset");
  auto first = st->IssueInvitation(ctx, "gus@example.org", std::chrono::hours(72));
  ASSERT_TRUE(first.ok()) << first.error().message();
  auto second = st->IssueInvitation(ctx, "gus@example.org", std::chrono::hours(72));
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_NE(first->Token.Plaintext, second->Token.Plaintext);
  std::vector<std::string> want = {"activation:" + digest(second->Token.Plaintext), "password-reset:" + reset};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(tokens(u.ID), want[0] + "," + want[1]);
  // The account row itself is not changed.
  EXPECT_EQ(version(u.ID), "1");
  EXPECT_EQ(second->User.UpdatedAt, u.UpdatedAt);
}

TEST_F(WritesTest, InvitationOfActiveOrMissingUser) {
  auto u = create("hal@example.org", true, false).User;
  std::string auth = addToken(u.ID, "authentication");
  auto r = st->IssueInvitation(ctx, "hal@example.org", std::chrono::hours(72));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(errUserAlreadyActive));
  EXPECT_EQ(tokens(u.ID), "authentication:" + auth);

  r = st->IssueInvitation(ctx, "nobody@example.org", std::chrono::hours(72));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(errUserNotFound));
}

TEST_F(WritesTest, ResetPasswordRemovesOnlyAuthenticationAndResetTokens) {
  auto u = create("ida@example.org", false, true).User;
  addToken(u.ID, "authentication");
  addToken(u.ID, "password-reset");
  std::string before = tokens(u.ID);
  std::string activation = before.substr(0, before.find(','));
  ASSERT_EQ(activation.rfind("activation:", 0), 0u);

  const std::string newHash = "$2a$12$zyxwvutsrqponmlkjihgfeZYXWVUTSRQPONMLKJIHGFEDCBA9876543";
  auto r = st->ResetPassword(ctx, "ida@example.org", newHash);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(tokens(u.ID), activation);
  EXPECT_EQ(db->scalar("SELECT convert_from(password_hash, 'UTF8') FROM users WHERE id = " + std::to_string(u.ID)),
            newHash);
  EXPECT_EQ(version(u.ID), "2");
}

TEST_F(WritesTest, SetUserRoleChangesOnlyTheRole) {
  auto u = create("jo@example.org", true, true).User;
  std::string before = tokens(u.ID);
  auto r = st->SetUserRole(ctx, "jo@example.org", "application:admin");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Role, "application:admin");
  EXPECT_EQ(db->scalar("SELECT application_role FROM users WHERE id = " + std::to_string(u.ID)),
            "application:admin");
  EXPECT_EQ(version(u.ID), "2");
  EXPECT_EQ(tokens(u.ID), before);
}

TEST_F(WritesTest, SoftDeletedUsersAreNotFoundAndNotChanged) {
  auto u = create("kim@example.org", false, false).User;
  ASSERT_EQ(db->tryExec("UPDATE users SET deleted_at = now() WHERE id = " + std::to_string(u.ID)), "");
  std::string snapshot = "SELECT activated::text || application_role || version || encode(password_hash, 'hex') "
                         "FROM users WHERE id = " + std::to_string(u.ID);
  std::string before = db->scalar(snapshot);

  EXPECT_TRUE(st->SetActivated(ctx, "kim@example.org", true).error().is(errUserNotFound));
  EXPECT_TRUE(st->SetActivated(ctx, "kim@example.org", false).error().is(errUserNotFound));
  EXPECT_TRUE(st->IssueInvitation(ctx, "kim@example.org", std::chrono::hours(1)).error().is(errUserNotFound));
  EXPECT_TRUE(st->ResetPassword(ctx, "kim@example.org", kHash).error().is(errUserNotFound));
  EXPECT_TRUE(st->SetUserRole(ctx, "kim@example.org", "application:admin").error().is(errUserNotFound));
  EXPECT_EQ(db->scalar(snapshot), before);
  EXPECT_EQ(tokens(u.ID), "");
}

class MembershipTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped()) return;
    user = create("lea@example.org", true, false).User;
    garden = std::stoll(db->scalar("INSERT INTO gardens (name) VALUES ('Sonnengarten') RETURNING id"));
    other = std::stoll(db->scalar("INSERT INTO gardens (name) VALUES ('Schattengarten') RETURNING id"));
    ASSERT_EQ(db->tryExec("INSERT INTO roles (name, scope, garden_id) VALUES ('gießer', 'garden', " +
                          std::to_string(garden) + "), ('pflücker', 'garden', " + std::to_string(other) + ")"),
              "");
  }
  userView user;
  int64_t garden = 0, other = 0;
};

TEST_F(MembershipTest, AddsWithGlobalOrOwnGardenRole) {
  auto m = st->AddGardenMember(ctx, garden, "LEA@example.org", "member");
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ(m->GardenID, garden);
  EXPECT_EQ(m->UserID, user.ID);
  EXPECT_EQ(m->Email, "LEA@example.org");  // the address as given
  EXPECT_EQ(m->Role, "member");
  EXPECT_GT(m->JoinedAt.unixNanos(), 0);

  auto own = st->AddGardenMember(ctx, other, "lea@example.org", "pflücker");
  ASSERT_TRUE(own.ok()) << own.error().message();
  EXPECT_EQ(db->scalar("SELECT string_agg(garden_id || ':' || role, ',' ORDER BY garden_id) FROM garden_members "
                       "WHERE user_id = " + std::to_string(user.ID)),
            std::to_string(garden) + ":member," + std::to_string(other) + ":pflücker");
}

TEST_F(MembershipTest, MissingGardenUserOrUsableRoleIsRecordNotFound) {
  auto deleted = create("max@example.org", true, false).User;
  ASSERT_EQ(db->tryExec("UPDATE users SET deleted_at = now() WHERE id = " + std::to_string(deleted.ID)), "");
  struct Case {
    const char* name;
    int64_t garden;
    std::string email, role;
  };
  const std::vector<Case> cases = {
      {"role of another garden", garden, "lea@example.org", "pflücker"},
      {"application role", garden, "lea@example.org", "application:admin"},
      {"unknown role", garden, "lea@example.org", "gardener"},
      {"unknown garden", other + 1000, "lea@example.org", "member"},
      {"soft-deleted user", garden, "max@example.org", "member"},
      {"unknown user", garden, "nobody@example.org", "member"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = st->AddGardenMember(ctx, c.garden, c.email, c.role);
    ASSERT_FALSE(m.ok());
    EXPECT_TRUE(m.error().is(storage::ErrRecordNotFound));
  }
  EXPECT_EQ(db->scalar("SELECT count(*) FROM garden_members"), "0");
}

TEST_F(MembershipTest, SecondMembershipIsTheDatabasesOwnError) {
  ASSERT_TRUE(st->AddGardenMember(ctx, garden, "lea@example.org", "member").ok());
  auto m = st->AddGardenMember(ctx, garden, "lea@example.org", "viewer");
  ASSERT_FALSE(m.ok());
  EXPECT_FALSE(m.error().is(storage::ErrRecordNotFound));
  EXPECT_FALSE(m.error().is(storage::ErrDuplicateEmail));
  const auto* se = m.error().detail<pg::ServerError>();
  ASSERT_NE(se, nullptr) << m.error().message();
  EXPECT_EQ(se->sqlstate, "23505");
  EXPECT_EQ(se->constraint, "garden_members_pkey");
  // The existing membership is not updated.
  EXPECT_EQ(db->scalar("SELECT role FROM garden_members"), "member");
}

}  // namespace
}  // namespace verdanel::store
