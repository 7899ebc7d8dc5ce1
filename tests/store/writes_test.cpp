// The store's account and membership writes against a real database: their
// effect on users, tokens and memberships, and their error conditions.
#include <gtest/gtest.h>

#include <thread>

#include "auth/token.hpp"
#include "pg/querier.hpp"
#include "store/errors.hpp"
#include "store_fixture.hpp"

namespace verdanel::store {
namespace {

using storetest::kHash;
using storetest::StoreTest;

using WritesTest = StoreTest;

TEST_F(WritesTest, CreateUserWithoutInviteWritesNoToken) {
  auto r = create("ann@example.org", true, false, "Ann O'Neil");
  EXPECT_FALSE(r.token.has_value());
  EXPECT_GT(r.user.id, 0);
  // An apostrophe ends a text literal in SQL, so the name comes back whole only if the store
  // passes it as data.
  EXPECT_EQ(r.user.name, "Ann O'Neil");
  EXPECT_EQ(r.user.email, "ann@example.org");
  EXPECT_TRUE(r.user.activated);
  EXPECT_EQ(r.user.role, "application:user");
  EXPECT_EQ(r.user.createdAt, r.user.updatedAt);
  EXPECT_EQ(tokens(r.user.id), "");
  // The hash is stored as bytes, which convert_from turns back into text. Version 1 is the
  // starting point for the other tests here, which expect 2 after one change.
  auto row = db_->query("SELECT convert_from(password_hash, 'UTF8'), version, activated FROM users WHERE id = " +
                        std::to_string(r.user.id));
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0], (std::vector<std::string>{kHash, "1", "t"}));
}

TEST_F(WritesTest, CreateUserWithInviteStoresTheTokensDigest) {
  auto r = create("bea@example.org", false, true);
  ASSERT_TRUE(r.token.has_value());
  EXPECT_EQ(r.token->plaintext.size(), 26u);
  EXPECT_EQ(r.token->scope, "activation");
  EXPECT_EQ(r.token->userID, r.user.id);
  // The table holds the token's digest. The plaintext is in the returned value, which the caller
  // has to pass on, as it cannot be read back from the database.
  EXPECT_EQ(tokens(r.user.id), "activation:" + digest(r.token->plaintext));
  // The expiry stored is the one returned, 72 hours ahead.
  EXPECT_EQ(
      db_->scalar("SELECT expiry = '" + r.token->expiry.postgresText() +
                  "'::timestamptz AND "
                  "expiry BETWEEN now() + interval '71 hours 59 minutes' AND now() + interval '72 hours 1 minute' "
                  "FROM tokens WHERE user_id = " +
                  std::to_string(r.user.id)),
      "t");
}

TEST_F(WritesTest, CreateUserWithTakenAddressIsDuplicateEmail) {
  create("cleo@example.org", true, false);
  // The address differs from the stored one in letter case alone and still counts as taken. The
  // second "true" asks for an invitation, so the count of zero tokens below shows that the refused
  // creation wrote none.
  CreateUserInput in{"Other", "CLEO@example.org", kHash, true, "application:user", true, std::chrono::hours(1)};
  auto r = st_->createUser(ctx_, in);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(store::kErrDuplicateEmail));
  EXPECT_EQ(r.error().message(), "models: duplicate email");
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM users"), "1");
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM tokens"), "0");
}

TEST_F(WritesTest, CreateUserWhoseTokenInsertFailsLeavesNoUser) {
  // CHECK (false) refuses each row written from now on, while NOT VALID leaves existing rows
  // unchecked. The creation thus fails at its token and not at the account itself.
  ASSERT_EQ(db_->tryExec("ALTER TABLE tokens ADD CONSTRAINT refuse_all CHECK (false) NOT VALID"), "");
  CreateUserInput in{"Dora", "dora@example.org", kHash, false, "application:user", true, std::chrono::hours(72)};
  auto r = st_->createUser(ctx_, in);
  ASSERT_FALSE(r.ok());
  // Another failure must not pass for a taken address. The constraint's name in the message shows
  // that the server's own error reaches the caller.
  EXPECT_FALSE(r.error().is(store::kErrDuplicateEmail));
  EXPECT_NE(r.error().message().find("refuse_all"), std::string::npos) << r.error().message();
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM users"), "0");
  // The same address is free afterwards: nothing of the transaction stayed.
  ASSERT_EQ(db_->tryExec("ALTER TABLE tokens DROP CONSTRAINT refuse_all"), "");
  // This creation writes a token too, so it shows both that the address is free and that the
  // insert works again.
  EXPECT_EQ(create("dora@example.org", false, true).user.email, "dora@example.org");
}

// The hash arrives from its own thread; a failed hash writes nothing.
TEST_F(WritesTest, AFailedHashWritesNothing) {
  // Starts a new hash at each call, because the creation and the reset below need one each.
  auto failing = [] {
    return auth::PendingHash::start(
        "passwort", [](const std::string&) -> Result<std::string> { return Error::make("hash failed"); });
  };
  // The failure of the hash is returned with its own message, not as a database error.
  CreateUserInput in{"Dora", "dora@example.org", failing(), true, "application:user", true, std::chrono::hours(72)};
  auto r = st_->createUser(ctx_, in);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "hash failed");
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM users"), "0");

  auto u = create("ida@example.org", true, false).user;
  // No WHERE is needed: the creation before failed, so Ida's is the only row.
  const std::string hashBefore = db_->scalar("SELECT encode(password_hash, 'escape') FROM users");
  auto reset = st_->resetPassword(ctx_, "ida@example.org", failing());
  ASSERT_FALSE(reset.ok());
  EXPECT_EQ(reset.error().message(), "hash failed");
  EXPECT_EQ(db_->scalar("SELECT encode(password_hash, 'escape') FROM users"), hashBefore);
}

// A hash slower than the store's deadline (bcrypt on a slow or instrumented
// machine) is not the database's time: the statements still get theirs.
TEST_F(WritesTest, ASlowHashDoesNotUseUpTheDeadline) {
  // Declared before the hashes start, because their threads read it by reference and it has to
  // outlive them.
  const std::string slowHash = "$2a$12$zyxwvutsrqponmlkjihgfeZYXWVUTSRQPONMLKJIHGFEDCBA987654";
  auto slow = [&] {
    return auth::PendingHash::start("passwort", [&](const std::string&) -> Result<std::string> {
      // Sleeps longer than the whole deadline. If the wait for the hash counted towards it, no
      // time would be left for the statements.
      std::this_thread::sleep_for(kOperationTimeout + std::chrono::milliseconds(500));
      return slowHash;
    });
  };
  auto u = create("ida@example.org", true, false).user;
  // Both hashes run at once, so the test waits for the deadline once.
  auto forCreate = slow(), forReset = slow();
  CreateUserInput in{"Dora", "dora@example.org", forCreate, true, "application:user", false, std::chrono::hours(72)};
  auto r = st_->createUser(ctx_, in);
  ASSERT_TRUE(r.ok()) << r.error().message();
  // This hash has been running since before the creation, so it is ready, or nearly so, by the
  // time it is asked for.
  auto reset = st_->resetPassword(ctx_, "ida@example.org", forReset);
  ASSERT_TRUE(reset.ok()) << reset.error().message();
  // Finding both addresses under the slow hash shows that each write waited for its hash and
  // stored it.
  EXPECT_EQ(db_->scalar("SELECT string_agg(email, ',' ORDER BY email) FROM users WHERE password_hash = '" + slowHash +
                        "'::bytea"),
            "dora@example.org,ida@example.org");
}

TEST_F(WritesTest, ActivationRemovesActivationTokensAndAlwaysRaisesVersion) {
  auto u = create("eve@example.org", false, true).user;
  // Adds a second activation token to the one from the invitation, so the activation has more than
  // one to remove.
  addToken(u.id, "activation");
  // addToken returns the digest in the form that tokens() prints, which the check below puts
  // together with the scope.
  std::string auth = addToken(u.id, "authentication");

  auto a = st_->setActivated(ctx_, "eve@example.org", true);
  ASSERT_TRUE(a.ok()) << a.error().message();
  EXPECT_TRUE(a->activated);
  EXPECT_EQ(a->id, u.id);
  EXPECT_EQ(tokens(u.id), "authentication:" + auth);
  EXPECT_EQ(version(u.id), "2");

  // Already active: still an update, the version rises again.
  auto again = st_->setActivated(ctx_, "eve@example.org", true);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(version(u.id), "3");
  // Equality is accepted, since two updates close together may get the same time.
  EXPECT_GE(again->updatedAt.unixNanos(), a->updatedAt.unixNanos());
}

TEST_F(WritesTest, DeactivationRemovesEveryTokenTheAccountCouldUse) {
  // An invited account and an active one with a login and a reset pending;
  // a token of another scope and another account's token stay.
  auto invited = create("finn@example.org", false, true).user;
  auto active = create("gina@example.org", true, false).user;
  addToken(active.id, "authentication");
  addToken(active.id, "password-reset");
  std::string other = addToken(active.id, "email-change");
  std::string bystander = addToken(create("hugo@example.org", true, false).user.id, "authentication");

  // The invited account was never active, yet its deactivation still counts as an update and
  // raises the version to 2.
  for (const auto& u : {invited, active}) {
    auto d = st_->setActivated(ctx_, u.email, false);
    ASSERT_TRUE(d.ok()) << d.error().message();
    EXPECT_FALSE(d->activated);
    EXPECT_EQ(version(u.id), "2");
  }
  EXPECT_EQ(tokens(invited.id), "");
  EXPECT_EQ(tokens(active.id), "email-change:" + other);
  // Looks for Hugo's token by its digest, so the check does not depend on his account's id.
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM tokens WHERE encode(hash, 'hex') = '" + bystander + "'"), "1");
}

TEST_F(WritesTest, TwoInvitationsLeaveExactlyTheSecondToken) {
  // The creation already issues an activation token. Three are made in all, and each new
  // invitation has to replace the one before it.
  auto u = create("gus@example.org", false, true).user;
  std::string reset = addToken(u.id, "password-reset");
  auto first = st_->issueInvitation(ctx_, "gus@example.org", std::chrono::hours(72));
  ASSERT_TRUE(first.ok()) << first.error().message();
  auto second = st_->issueInvitation(ctx_, "gus@example.org", std::chrono::hours(72));
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_NE(first->token.plaintext, second->token.plaintext);
  std::vector<std::string> want = {"activation:" + digest(second->token.plaintext), "password-reset:" + reset};
  // Brings the expected entries into the sorted order of the text they are compared with.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(tokens(u.id), want[0] + "," + want[1]);
  // The account row itself is not changed.
  EXPECT_EQ(version(u.id), "1");
  // An invitation touches the token table alone, so version and change time stay as they were.
  EXPECT_EQ(second->user.updatedAt, u.updatedAt);
}

TEST_F(WritesTest, InvitationOfActiveOrMissingUser) {
  auto u = create("hal@example.org", true, false).user;
  std::string auth = addToken(u.id, "authentication");
  auto r = st_->issueInvitation(ctx_, "hal@example.org", std::chrono::hours(72));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(kErrUserAlreadyActive));
  // The refused invitation neither adds an activation token nor takes away the login.
  EXPECT_EQ(tokens(u.id), "authentication:" + auth);

  r = st_->issueInvitation(ctx_, "nobody@example.org", std::chrono::hours(72));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(kErrUserNotFound));
}

TEST_F(WritesTest, ResetPasswordRemovesOnlyAuthenticationAndResetTokens) {
  auto u = create("ida@example.org", false, true).user;
  addToken(u.id, "authentication");
  addToken(u.id, "password-reset");
  std::string before = tokens(u.id);
  // The entries are sorted and separated by commas, and "activation" comes before "authentication"
  // and "password-reset". The part up to the first comma is therefore the activation token from
  // the invitation.
  std::string activation = before.substr(0, before.find(','));
  // Makes sure that the cut above really took the activation token; rfind with position 0 tests
  // whether the text begins with it.
  ASSERT_EQ(activation.rfind("activation:", 0), 0u);

  const std::string newHash = "$2a$12$zyxwvutsrqponmlkjihgfeZYXWVUTSRQPONMLKJIHGFEDCBA9876543";
  auto r = st_->resetPassword(ctx_, "ida@example.org", newHash);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(tokens(u.id), activation);
  EXPECT_EQ(db_->scalar("SELECT convert_from(password_hash, 'UTF8') FROM users WHERE id = " + std::to_string(u.id)),
            newHash);
  EXPECT_EQ(version(u.id), "2");
}

TEST_F(WritesTest, SetUserRoleChangesOnlyTheRole) {
  // Active and invited at once, so there is a token present that the change of role must leave
  // alone.
  auto u = create("jo@example.org", true, true).user;
  std::string before = tokens(u.id);
  auto r = st_->setUserRole(ctx_, "jo@example.org", "application:admin");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->role, "application:admin");
  EXPECT_EQ(db_->scalar("SELECT application_role FROM users WHERE id = " + std::to_string(u.id)), "application:admin");
  EXPECT_EQ(version(u.id), "2");
  EXPECT_EQ(tokens(u.id), before);
}

TEST_F(WritesTest, SoftDeletedUsersAreNotFoundAndNotChanged) {
  auto u = create("kim@example.org", false, false).user;
  // Set by SQL and not through deleteUser, so that nothing but the deletion time differs from a
  // live account.
  ASSERT_EQ(db_->tryExec("UPDATE users SET deleted_at = now() WHERE id = " + std::to_string(u.id)), "");
  // The query runs before and after the calls. The account is inactive, so a wrongful activation
  // would show in the flag, while a deactivation could be noticed by the version alone.
  std::string snapshot =
      "SELECT activated::text || application_role || version || encode(password_hash, 'hex') "
      "FROM users WHERE id = " +
      std::to_string(u.id);
  std::string before = db_->scalar(snapshot);

  EXPECT_TRUE(st_->setActivated(ctx_, "kim@example.org", true).error().is(kErrUserNotFound));
  EXPECT_TRUE(st_->setActivated(ctx_, "kim@example.org", false).error().is(kErrUserNotFound));
  EXPECT_TRUE(st_->issueInvitation(ctx_, "kim@example.org", std::chrono::hours(1)).error().is(kErrUserNotFound));
  EXPECT_TRUE(st_->resetPassword(ctx_, "kim@example.org", kHash).error().is(kErrUserNotFound));
  EXPECT_TRUE(st_->setUserRole(ctx_, "kim@example.org", "application:admin").error().is(kErrUserNotFound));
  EXPECT_EQ(db_->scalar(snapshot), before);
  EXPECT_EQ(tokens(u.id), "");
}

// One active account that belongs to no garden yet, and two gardens with a role of their own each.
// The tests add the memberships through the store.
class MembershipTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // A skip in the base class returns from its SetUp() alone, so it has to be checked for here
    // before the database is used.
    if (IsSkipped()) return;
    user_ = create("lea@example.org", true, false).user;
    garden_ = std::stoll(db_->scalar("INSERT INTO gardens (name) VALUES ('Sonnengarten') RETURNING id"));
    other_ = std::stoll(db_->scalar("INSERT INTO gardens (name) VALUES ('Schattengarten') RETURNING id"));
    ASSERT_EQ(db_->tryExec("INSERT INTO roles (name, scope, garden_id) VALUES ('gießer', 'garden', " +
                           std::to_string(garden_) + "), ('pflücker', 'garden', " + std::to_string(other_) + ")"),
              "");
  }
  UserView user_;
  int64_t garden_ = 0, other_ = 0;
};

TEST_F(MembershipTest, AddsWithGlobalOrOwnGardenRole) {
  auto m = st_->addGardenMember(ctx_, garden_, "LEA@example.org", "member");
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ(m->gardenID, garden_);
  EXPECT_EQ(m->userID, user_.id);
  EXPECT_EQ(m->email, "LEA@example.org");  // the address as given
  EXPECT_EQ(m->role, "member");
  EXPECT_GT(m->joinedAt.unixNanos(), 0);

  // "pflücker" belongs to the second garden, so it may be given there. The next test tries the
  // same role in the first garden, where it is refused.
  auto own = st_->addGardenMember(ctx_, other_, "lea@example.org", "pflücker");
  ASSERT_TRUE(own.ok()) << own.error().message();
  EXPECT_EQ(db_->scalar("SELECT string_agg(garden_id || ':' || role, ',' ORDER BY garden_id) FROM garden_members "
                        "WHERE user_id = " +
                        std::to_string(user_.id)),
            std::to_string(garden_) + ":member," + std::to_string(other_) + ":pflücker");
}

// addGardenMember reports each of these misses as the same kind of error, so a caller cannot tell
// from it whether the garden, the account or the role was at fault.
TEST_F(MembershipTest, MissingGardenUserOrUsableRoleIsRecordNotFound) {
  auto deleted = create("max@example.org", true, false).user;
  ASSERT_EQ(db_->tryExec("UPDATE users SET deleted_at = now() WHERE id = " + std::to_string(deleted.id)), "");
  struct Case {
    const char* name;
    int64_t garden;
    std::string email, role;
  };
  const std::vector<Case> cases = {
      {"role of another garden", garden_, "lea@example.org", "pflücker"},
      {"application role", garden_, "lea@example.org", "application:admin"},
      {"unknown role", garden_, "lea@example.org", "gardener"},
      {"unknown garden", other_ + 1000, "lea@example.org", "member"},
      {"soft-deleted user", garden_, "max@example.org", "member"},
      {"unknown user", garden_, "nobody@example.org", "member"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = st_->addGardenMember(ctx_, c.garden, c.email, c.role);
    ASSERT_FALSE(m.ok());
    EXPECT_TRUE(m.error().is(store::kErrRecordNotFound));
  }
  // One count after the loop is enough, as no case may write a row.
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM garden_members"), "0");
}

TEST_F(MembershipTest, SecondMembershipIsTheDatabasesOwnError) {
  ASSERT_TRUE(st_->addGardenMember(ctx_, garden_, "lea@example.org", "member").ok());
  auto m = st_->addGardenMember(ctx_, garden_, "lea@example.org", "viewer");
  ASSERT_FALSE(m.ok());
  EXPECT_FALSE(m.error().is(store::kErrRecordNotFound));
  EXPECT_FALSE(m.error().is(store::kErrDuplicateEmail));
  // The server's error is kept as a typed detail, so a caller can tell a second membership from
  // other failures by code and constraint, without reading the message.
  const auto* se = m.error().detail<pg::ServerError>();
  ASSERT_NE(se, nullptr) << m.error().message();
  // 23505 is PostgreSQL's code for a violated unique constraint, here the table's primary key.
  EXPECT_EQ(se->sqlstate, "23505");
  EXPECT_EQ(se->constraint, "garden_members_pkey");
  // The existing membership is not updated.
  EXPECT_EQ(db_->scalar("SELECT role FROM garden_members"), "member");
}

}  // namespace
}  // namespace verdanel::store
