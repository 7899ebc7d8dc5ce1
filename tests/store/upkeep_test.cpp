// The upkeep of accounts and memberships against a real database: change of
// address and name, lookup by id, the deleted listing, restore, erasure,
// garden roles, the gardens of an account, dry runs, and the races between
// them, forced to overlap on the server.
#include <gtest/gtest.h>

#include <crypt.h>

#include <functional>
#include <thread>

#include "auth/token.hpp"
#include "store/errors.hpp"
#include "store_fixture.hpp"
#include "support/eventually.hpp"
#include "support/snapshot.hpp"

namespace verdanel::store {
namespace {

using storetest::StoreTest;
using verdanel::testing::snapshotTables;

// 2024-03-01 10:00:00 UTC, when the fixtures' members joined.
constexpr int64_t kJoined = 1'709'287'200'000'000'000;

// The helpers below go to the tables through db_, past the store, so that what a test prepares and
// checks does not rest on the store method it is testing. The exception is remove(), which deletes
// with the store's own deleteUser.
class UpkeepTest : public StoreTest {
 protected:
  std::string id(int64_t v) { return std::to_string(v); }
  // Deletes through the store, as "users delete" does.
  void remove(const std::string& email) {
    // A failed ASSERT in a helper returns from the helper and not from the test, so the test is
    // marked as failed but still runs on with the account undeleted.
    auto d = st_->deleteUser(ctx_, email);
    ASSERT_TRUE(d.ok()) << d.error().message();
  }
  // string_agg gives NULL when there is no row, which coalesce turns into an empty string. The
  // order by scope makes the text independent of the order in which the tokens were written, for
  // example "activation,authentication,password-reset".
  std::string scopes(int64_t userID) {
    return db_->scalar("SELECT coalesce(string_agg(scope, ',' ORDER BY scope), '') FROM tokens WHERE user_id = " +
                       id(userID));
  }
  // Writes the garden alone, with no members. A test that needs an owner has to call join()
  // itself.
  int64_t garden(const std::string& name) {
    return std::stoll(db_->scalar("INSERT INTO gardens (name) VALUES ('" + name + "') RETURNING id"));
  }
  // Writes the membership directly, at the same instant as kJoined but spelled as SQL text. The
  // tests compare joined_at with both forms, so the two must be changed together.
  void join(int64_t gardenID, int64_t userID, const std::string& role) {
    ASSERT_EQ(db_->tryExec("INSERT INTO garden_members (garden_id, user_id, role, joined_at) VALUES (" + id(gardenID) +
                           ", " + id(userID) + ", '" + role + "', '2024-03-01 10:00:00+00')"),
              "");
  }
  std::string roleOf(int64_t gardenID, int64_t userID) {
    return db_->scalar("SELECT coalesce((SELECT role FROM garden_members WHERE garden_id = " + id(gardenID) +
                       " AND user_id = " + id(userID) + "), '<none>')");
  }
};

// A new address takes the activation and password-reset tokens with it, while the login token
// stays. A new name, or the same address in other letter case, removes none of them.
TEST_F(UpkeepTest, UpdateChangesAddressOrNameAndRemovesOnlyTheMailedTokens) {
  struct Case {
    const char* name;
    bool byID;
    UserChange change;
    std::string email, userName;
    // Together with scopesLeft this accounts for the three tokens that each case writes: 2 removed
    // and 1 left, or 0 removed and 3 left.
    int64_t removed;
    std::string scopesLeft;
  };
  const std::vector<Case> cases = {
      {"new address by address",
       false,
       {"neu@example.org", std::nullopt},
       "neu@example.org",
       "Ann",
       2,
       "authentication"},
      {"new address and name by id",
       true,
       {"neu@example.org", "Ann Neu"},
       "neu@example.org",
       "Ann Neu",
       2,
       "authentication"},
      {"name only",
       true,
       {std::nullopt, "Ann Neu"},
       "ann@example.org",
       "Ann Neu",
       0,
       "activation,authentication,password-reset"},
      {"only the case of the address",
       false,
       {"Ann@Example.org", std::nullopt},
       "Ann@Example.org",
       "Ann",
       0,
       "activation,authentication,password-reset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(db_->tryExec("DELETE FROM users"), "");
    auto u = create("ann@example.org", false, false).user;
    for (const char* scope : {auth::kScopeActivation, auth::kScopePasswordReset, auth::kScopeAuthentication}) {
      addToken(u.id, scope);
    }
    // Moves updated_at back so that the update's own stamp can be recognised: the check below asks
    // for a time after 2024-01-02, which the value set here does not meet.
    ASSERT_EQ(db_->tryExec("UPDATE users SET updated_at = '2024-01-01 00:00:00+00' WHERE id = " + id(u.id)), "");
    auto r = st_->updateAccount(ctx_, c.byID ? UserRef::byID(u.id) : UserRef::byEmail("ann@example.org"), c.change);
    ASSERT_TRUE(r.ok()) << r.error().message();
    // The old address is reported even when just the name changes.
    EXPECT_EQ(r->oldEmail, "ann@example.org");
    EXPECT_EQ(r->user.id, u.id);
    EXPECT_EQ(r->user.email, c.email);
    EXPECT_EQ(r->user.name, c.userName);
    EXPECT_EQ(r->tokens, c.removed);
    EXPECT_EQ(scopes(u.id), c.scopesLeft);
    // A boolean joined to text with || is written as "true", unlike a boolean selected on its own,
    // which arrives as "t". The version is 1 after creation and 2 after this one update, even when
    // address and name change together.
    EXPECT_EQ(db_->scalar("SELECT email || '|' || name || '|' || version || '|' || (updated_at > '2024-01-02') "
                          "FROM users WHERE id = " +
                          id(u.id)),
              c.email + "|" + c.userName + "|2|true");
  }
}

// An address counts as taken regardless of letter case, and also when its holder is deleted but
// not erased. A deleted account cannot itself be updated: it is reported as not found, although
// findUser still returns it.
TEST_F(UpkeepTest, UpdateRefusalsChangeNothing) {
  auto ann = create("ann@example.org", true, false).user;
  auto bea = create("bea@example.org", true, false).user;
  create("gone@example.org", true, false);
  remove("gone@example.org");
  addToken(ann.id, auth::kScopeActivation);
  struct Case {
    const char* name;
    UserRef user;
    UserChange change;
    // A reference to one of the store's named error kinds, which outlive the table. It makes Case
    // impossible to assign, but filling a vector from a list needs just the copy constructor.
    const ErrorKind& kind;
  };
  const std::vector<Case> cases = {
      {"address of a live account",
       UserRef::byEmail("ann@example.org"),
       {"BEA@example.org", std::nullopt},
       store::kErrDuplicateEmail},
      {"address of a deleted account", UserRef::byID(ann.id), {"gone@example.org", "Neu"}, store::kErrDuplicateEmail},
      {"unknown address", UserRef::byEmail("nobody@example.org"), {std::nullopt, "Neu"}, kErrUserNotFound},
      {"unknown id", UserRef::byID(bea.id + 100), {std::nullopt, "Neu"}, kErrUserNotFound},
      {"deleted account", UserRef::byEmail("gone@example.org"), {std::nullopt, "Neu"}, kErrUserNotFound},
  };
  // Taken after the whole setup, so that nothing but the refused calls lies between it and the
  // comparisons. One snapshot serves every case because none of them may write.
  const std::string before = snapshotTables(*db_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = st_->updateAccount(ctx_, c.user, c.change);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is(c.kind)) << r.error().message();
    // Compared inside the loop, so that the trace names the case that wrote something.
    EXPECT_EQ(snapshotTables(*db_), before);
  }
}

// findUser returns live and deleted accounts alike. The caller has to look at deletedAt to tell
// them apart, and at purged to learn whether a deleted one has been erased too.
TEST_F(UpkeepTest, FindUserByAddressOrIdLiveOrDeleted) {
  auto ann = create("ann@example.org", true, false).user;
  auto bea = create("bea@example.org", false, false).user;
  remove("bea@example.org");
  auto live = st_->findUser(ctx_, UserRef::byID(ann.id));
  ASSERT_TRUE(live.ok()) << live.error().message();
  EXPECT_EQ(live->user.email, "ann@example.org");
  EXPECT_FALSE(live->deletedAt.has_value());
  auto deleted = st_->findUser(ctx_, UserRef::byEmail("BEA@example.org"));
  ASSERT_TRUE(deleted.ok()) << deleted.error().message();
  EXPECT_EQ(deleted->user.id, bea.id);
  // An ASSERT, because the next statement dereferences the optional.
  ASSERT_TRUE(deleted->deletedAt.has_value());
  // The server makes the comparison: the text from postgresText() is read as the column's type, so
  // the two times must be equal as instants and need not be spelled alike. A boolean selected on
  // its own arrives as "t".
  EXPECT_EQ(db_->scalar("SELECT deleted_at = '" + deleted->deletedAt->postgresText() +
                        "' FROM users WHERE id = " + id(bea.id)),
            "t");
  EXPECT_FALSE(deleted->purged);
  // Bea is the last account created here, so the id after hers is unused.
  EXPECT_TRUE(st_->findUser(ctx_, UserRef::byID(bea.id + 1)).error().is(kErrUserNotFound));
  EXPECT_TRUE(st_->findUser(ctx_, UserRef::byEmail("nobody@example.org")).error().is(kErrUserNotFound));
}

// The accounts are deleted in the order in which they were made, and Bea's time is then moved to
// an early date. The expected order b, c, d therefore follows both the ids and the deletion times.
TEST_F(UpkeepTest, DeletedListingHasOnlyDeletedAccountsWithTheirTime) {
  create("ann@example.org", true, false, "Ann");
  auto bea = create("bea@example.org", true, false, "Bea Beet").user;
  auto cleo = create("cleo@example.org", false, false, "Cleo").user;
  auto dora = create("dora@example.org", true, false, "Dora 50%").user;
  ASSERT_EQ(db_->tryExec("UPDATE users SET application_role = 'application:admin' WHERE id = " + id(dora.id)), "");
  for (const char* e : {"bea@example.org", "cleo@example.org", "dora@example.org"}) remove(e);
  // A fixed time gives one entry whose seconds are known beforehand: 2025-05-01 12:00:00 UTC is
  // 1746100800. The other two accounts keep the moment at which the test deleted them.
  ASSERT_EQ(db_->tryExec("UPDATE users SET deleted_at = '2025-05-0" + std::string("1") +
                         " 12:00:00+00' WHERE id = " + id(bea.id)),
            "");
  // Writes each row as "address@seconds;" in the order the callback receives it, so that one
  // string comparison covers the rows, their order and their times. An empty Error stands for
  // success: the callback returns it to go on, and the listing returns it at the end. The check is
  // an EXPECT because ASSERT cannot be used in a lambda that returns a string.
  auto list = [&](const UserFilter& f) {
    std::string out;
    EXPECT_FALSE(st_->listDeletedUsers(ctx_, f, [&](const UserRow& r, const Timestamp& at) {
      out += std::string(r.email) + "@" + std::to_string(at.unixSeconds) + ";";
      return Error();
    }));
    return out;
  };
  // A cast to bigint rounds, so the fraction is cut off first: 12:00:00.7 would otherwise count as
  // 12:00:01, a second more than the whole seconds the listing reports.
  auto at = [&](int64_t userID) {
    return db_->scalar("SELECT extract(epoch FROM date_trunc('second', deleted_at))::bigint FROM users WHERE id = " +
                       id(userID));
  };
  const std::string b = "bea@example.org@" + at(bea.id) + ";";
  const std::string c = "cleo@example.org@" + at(cleo.id) + ";";
  const std::string d = "dora@example.org@" + at(dora.id) + ";";
  // Checks the at() helper against the known number before its results serve as expectations for
  // the listing.
  EXPECT_EQ(b, "bea@example.org@1746100800;");
  EXPECT_EQ(list({}), b + c + d);
  // The second field filters by application role, the third searches by text. Dora is the one
  // deleted account with the admin role.
  EXPECT_EQ(list({std::nullopt, "application:admin", ""}), d);
  // The search ignores letter case: "BEET" finds the name "Bea Beet".
  EXPECT_EQ(list({std::nullopt, "", "BEET"}), b);
  EXPECT_EQ(list({std::nullopt, "", "50%"}), d);
  // Both filters fit Ann, who has the default role and that name. She is missing because her
  // account is live, so the filters narrow the deleted accounts and never widen the listing.
  EXPECT_EQ(list({std::nullopt, "application:user", "ann"}), "");
}

TEST_F(UpkeepTest, RestoreBringsTheAccountBackInactiveUnlessAsked) {
  // The account was active before its deletion. The round without activation thus shows that
  // restoring does not bring the old state back by itself.
  for (bool activate : {false, true}) {
    SCOPED_TRACE(activate ? "with activation" : "without");
    ASSERT_EQ(db_->tryExec("DELETE FROM users"), "");
    auto u = create("ann@example.org", true, false).user;
    remove("ann@example.org");
    // Read before the restore, which clears the column. Afterwards the time is available just in
    // the result.
    const std::string deletedAt = db_->scalar("SELECT deleted_at FROM users");
    auto r = st_->restoreUser(ctx_, UserRef::byEmail("ann@example.org"), activate);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->user.id, u.id);
    EXPECT_EQ(r->user.activated, activate);
    // Both texts are compared as timestamptz, so a difference in spelling or time zone does not
    // matter.
    EXPECT_EQ(db_->scalar("SELECT '" + r->deletedAt.postgresText() + "'::timestamptz = '" + deletedAt + "'"), "t");
    // Version 3 is creation (1), deletion (2) and restore (3). The query needs no WHERE because
    // the round began by emptying the table and created a single account.
    EXPECT_EQ(db_->scalar("SELECT (deleted_at IS NULL) || '|' || activated || '|' || version FROM users"),
              std::string("true|") + (activate ? "true" : "false") + "|3");
    ASSERT_TRUE(st_->getUser(ctx_, "ann@example.org").ok());
  }
}

// Erasing overwrites name, address and password hash in place and keeps the row with its id, since
// an invitation may still name the account as its sender. The new address is built from the id, as
// in "deleted-7@invalid" for id 7, so two erased accounts never share one.
TEST_F(UpkeepTest, PurgeErasesThePersonButKeepsTheRow) {
  auto ann = create("ann@example.org", true, false, "Ann Apfel").user;
  create("bea@example.org", true, false);
  const int64_t g = garden("Sonnengarten");
  // Invitations to the address (in any case) go; one the account sent stays
  // and still names it.
  ASSERT_EQ(db_->tryExec("INSERT INTO garden_invites (garden_id, email, role, token_hash, invited_by, expires_at) "
                         "VALUES (" +
                         id(g) + ", 'ANN@example.org', 'member', 'a', NULL, now() + interval '1 day'), (" + id(g) +
                         ", 'ann@example.org', 'viewer', 'b', NULL, now()), (" + id(g) +
                         ", 'bea@example.org', 'member', 'c', " + id(ann.id) + ", now() + interval '1 day')"),
            "");
  remove("ann@example.org");
  // Gives the purge a token of its own to remove, which is the 1 expected in r->tokens below.
  addToken(ann.id, auth::kScopeAuthentication);  // written after the delete
  auto r = st_->purgeUser(ctx_, UserRef::byID(ann.id));
  ASSERT_TRUE(r.ok()) << r.error().message();
  // The old name and address come back in "before"; the row itself no longer holds them.
  EXPECT_EQ(r->before.email, "ann@example.org");
  EXPECT_EQ(r->before.name, "Ann Apfel");
  EXPECT_EQ(r->user.id, ann.id);
  EXPECT_EQ(r->user.name, "Deleted user " + id(ann.id));
  EXPECT_EQ(r->user.email, "deleted-" + id(ann.id) + "@invalid");
  EXPECT_EQ(r->tokens, 1);
  // The two are the one whose address differs in letter case and the one whose expiry is already
  // reached. The invitation sent to Bea does not count.
  EXPECT_EQ(r->invitations, 2);
  // encode with 'escape' shows the stored bytes as text, here the single character "!". Version 3
  // is creation, deletion and purge.
  EXPECT_EQ(db_->scalar("SELECT name || '|' || email || '|' || encode(password_hash, 'escape') || '|' || activated || "
                        "'|' || (deleted_at IS NOT NULL) || '|' || version FROM users WHERE id = " +
                        id(ann.id)),
            "Deleted user " + id(ann.id) + "|deleted-" + id(ann.id) + "@invalid|!|false|true|3");
  // Joining NULL to text gives NULL, and string_agg leaves NULL out. With coalesce a lost sender
  // would show up as "-"; without it the whole invitation would seem to be gone.
  EXPECT_EQ(db_->scalar("SELECT string_agg(email || ':' || coalesce(invited_by::text, '-'), ',') FROM garden_invites"),
            "bea@example.org:" + id(ann.id));
  EXPECT_EQ(scopes(ann.id), "");
  // The hash the web application checks matches no password: bcrypt refuses
  // it as a setting, so whatever is typed hashes to something else.
  for (const char* typed : {"", "!", "passwort", "Ann Apfel"}) {
    // crypt_r needs its data cleared before the first call, which the empty braces do.
    struct crypt_data data {};
    // Depending on the library, a refused setting gives a null pointer or a short failure string.
    // Both count as no match, and null is tested first because a std::string must not be built
    // from it.
    const char* out = crypt_r(typed, kErasedPasswordHash, &data);
    EXPECT_TRUE(out == nullptr || std::string(out) != kErasedPasswordHash) << typed;
  }
  // The address is free again; the erased account is found by id only.
  EXPECT_EQ(create("ann@example.org", true, false).user.email, "ann@example.org");
  // The id still leads to the row, with purged set, although the address now belongs to a new
  // account.
  auto found = st_->findUser(ctx_, UserRef::byID(ann.id));
  ASSERT_TRUE(found.ok());
  EXPECT_TRUE(found->purged);
}

// Restore and purge both need an account that is deleted but not yet erased, so they refuse the
// same states with the same error kinds. One table therefore serves both.
TEST_F(UpkeepTest, RestoreAndPurgeRefusalsChangeNothing) {
  auto ann = create("ann@example.org", true, false).user;
  auto bea = create("bea@example.org", true, false).user;
  remove("bea@example.org");
  // Purging Bea prepares two cases: her id now leads to an erased account, and her old address to
  // no account at all.
  ASSERT_TRUE(st_->purgeUser(ctx_, UserRef::byID(bea.id)).ok());
  struct Case {
    const char* name;
    UserRef user;
    const ErrorKind& kind;
  };
  const std::vector<Case> cases = {
      {"live account", UserRef::byEmail("ann@example.org"), kErrUserNotDeleted},
      {"live account by id", UserRef::byID(ann.id), kErrUserNotDeleted},
      {"purged account", UserRef::byID(bea.id), kErrUserPurged},
      {"unknown address", UserRef::byEmail("bea@example.org"), kErrUserNotFound},
      {"unknown id", UserRef::byID(bea.id + 100), kErrUserNotFound},
  };
  const std::string before = snapshotTables(*db_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto restored = st_->restoreUser(ctx_, c.user, true);
    ASSERT_FALSE(restored.ok());
    EXPECT_TRUE(restored.error().is(c.kind)) << restored.error().message();
    auto purged = st_->purgeUser(ctx_, c.user);
    ASSERT_FALSE(purged.ok());
    EXPECT_TRUE(purged.error().is(c.kind)) << purged.error().message();
    // Compared after both calls, so it covers the refused restore as well as the refused purge.
    EXPECT_EQ(snapshotTables(*db_), before);
  }
}

// The first garden has two owners, Ann and Bea. The second has Ann as its single owner and Cleo as
// a viewer. Each garden also has one role of its own that the other must not accept. Many
// expectations below depend on exactly this layout.
class GardenRoleTest : public UpkeepTest {
 protected:
  void SetUp() override {
    // The base goes first, since create() and garden() need the database it provides. The dry-run
    // test calls SetUp() again between its cases, so every field must be assigned anew here and
    // not just on the first call.
    UpkeepTest::SetUp();
    // A skip in the base class returns from that function alone, so without this line the setup
    // would carry on after it.
    if (IsSkipped()) return;
    ann_ = create("ann@example.org", true, false).user;
    bea_ = create("bea@example.org", true, false).user;
    cleo_ = create("cleo@example.org", true, false).user;
    garden_ = garden("Sonnengarten");
    other_ = garden("Schattengarten");
    ASSERT_EQ(db_->tryExec("INSERT INTO roles (name, scope, garden_id) VALUES ('gießer', 'garden', " + id(garden_) +
                           "), ('pflücker', 'garden', " + id(other_) + ")"),
              "");
    join(garden_, ann_.id, "owner");
    join(garden_, bea_.id, "owner");
    join(other_, ann_.id, "owner");
    join(other_, cleo_.id, "viewer");
  }
  UserView ann_, bea_, cleo_;
  int64_t garden_ = 0, other_ = 0;
};

// The cases build on each other and must keep their order. Bea goes from owner to member and then
// to "gießer", as the old roles in the table show. That leaves Ann the single owner of the first
// garden, which the last case needs: setting her to owner again is allowed, because no owner is
// lost.
TEST_F(GardenRoleTest, ChangesTheRoleInPlace) {
  struct Case {
    const char* name;
    int64_t garden;
    UserRef user;
    std::string role, oldRole;
  };
  const std::vector<Case> cases = {
      {"an owner with another owner demoted", garden_, UserRef::byEmail("BEA@example.org"), "member", "owner"},
      {"the garden's own role", garden_, UserRef::byID(bea_.id), "gießer", "member"},
      {"promoted to owner", other_, UserRef::byID(cleo_.id), "owner", "viewer"},
      {"the last owner stays owner", garden_, UserRef::byID(ann_.id), "owner", "owner"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = st_->setGardenRole(ctx_, c.garden, c.user, c.role);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->oldRole, c.oldRole);
    EXPECT_EQ(r->member.role, c.role);
    EXPECT_EQ(r->member.gardenID, c.garden);
    EXPECT_EQ(r->gardenName, c.garden == garden_ ? "Sonnengarten" : "Schattengarten");
    // An unchanged joining time shows that the membership was updated where it stands and not
    // deleted and written anew.
    EXPECT_EQ(r->member.joinedAt.unixNanos(), kJoined);
    // Uses the id from the result, because a case may name the account by address.
    EXPECT_EQ(roleOf(c.garden, r->member.userID), c.role);
  }
  // Looks at every membership, including the ones that no case touched.
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM garden_members WHERE joined_at <> '2024-03-01 10:00:00+00'"), "0");
}

TEST_F(GardenRoleTest, RefusalsAreDistinctAndChangeNothing) {
  create("gone@example.org", true, false);
  remove("gone@example.org");
  // With Cleo as a second owner, Ann can be demoted further down, which then leaves Cleo as the
  // one owner. Without this step that demotion of Ann would itself be refused.
  ASSERT_TRUE(st_->setGardenRole(ctx_, other_, UserRef::byID(cleo_.id), "owner").ok());
  struct Case {
    const char* name;
    int64_t garden;
    UserRef user;
    std::string role;
    const ErrorKind* kind;  // null for the last owner
  };
  // Ann's garden here has Bea as a second owner, so a refused role for Ann cannot be mistaken for
  // the loss of the last owner. A role of another garden and an application role both count as not
  // found, just like an unknown name.
  const std::vector<Case> cases = {
      {"unknown garden", other_ + 100, UserRef::byID(ann_.id), "member", &kErrGardenNotFound},
      {"unknown account", garden_, UserRef::byEmail("nobody@example.org"), "member", &kErrUserNotFound},
      {"deleted account", garden_, UserRef::byEmail("gone@example.org"), "member", &kErrUserNotFound},
      {"not a member", garden_, UserRef::byID(cleo_.id), "member", &kErrMembershipNotFound},
      {"unknown role", garden_, UserRef::byID(ann_.id), "gardener", &kErrGardenRoleNotFound},
      {"another garden's role", garden_, UserRef::byID(ann_.id), "pflücker", &kErrGardenRoleNotFound},
      {"an application role", garden_, UserRef::byID(ann_.id), "application:admin", &kErrGardenRoleNotFound},
  };
  // Demoting the one owner left fails as the deletion does.
  ASSERT_TRUE(st_->setGardenRole(ctx_, other_, UserRef::byID(ann_.id), "admin").ok());
  const std::string before = snapshotTables(*db_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = st_->setGardenRole(ctx_, c.garden, c.user, c.role);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is(*c.kind)) << r.error().message();
    EXPECT_EQ(snapshotTables(*db_), before);
  }
  auto last = st_->setGardenRole(ctx_, other_, UserRef::byID(cleo_.id), "member");
  ASSERT_FALSE(last.ok());
  // This refusal is recognised by the typed detail it carries, which names the garden. detail()
  // gives null when the error holds no such detail, hence the ASSERT before it is used.
  const auto* detail = last.error().detail<LastOwner>();
  ASSERT_NE(detail, nullptr) << last.error().message();
  EXPECT_EQ(detail->gardenID, other_);
  EXPECT_EQ(detail->gardenName, "Schattengarten");
  EXPECT_EQ(snapshotTables(*db_), before);
}

// The garden created first is expected first. By name "Schattengarten" would come before
// "Sonnengarten", so the listing is not in order of names.
TEST_F(GardenRoleTest, GardensOfAnAccount) {
  auto ann = st_->listUserGardens(ctx_, UserRef::byEmail("ann@example.org"));
  ASSERT_TRUE(ann.ok()) << ann.error().message();
  EXPECT_EQ(ann->user.id, ann_.id);
  // An ASSERT, because the lines below index the list.
  ASSERT_EQ(ann->gardens.size(), 2u);
  EXPECT_EQ(ann->gardens[0].gardenID, garden_);
  EXPECT_EQ(ann->gardens[0].gardenName, "Sonnengarten");
  EXPECT_EQ(ann->gardens[0].role, "owner");
  EXPECT_EQ(ann->gardens[0].joinedAt.unixNanos(), kJoined);
  EXPECT_EQ(ann->gardens[1].gardenID, other_);
  // An account without gardens is a success with an empty list. Once it is deleted, the same call
  // reports the account as not found.
  auto none = create("dora@example.org", true, false).user;
  auto dora = st_->listUserGardens(ctx_, UserRef::byID(none.id));
  ASSERT_TRUE(dora.ok()) << dora.error().message();
  EXPECT_EQ(dora->user.email, "dora@example.org");
  EXPECT_TRUE(dora->gardens.empty());
  remove("dora@example.org");
  EXPECT_TRUE(st_->listUserGardens(ctx_, UserRef::byID(none.id)).error().is(kErrUserNotFound));
  EXPECT_TRUE(st_->listUserGardens(ctx_, UserRef::byEmail("x@example.org")).error().is(kErrUserNotFound));
}

// A dry run returns what the real run returns, refusal or result, and
// leaves every table as it was; switched off, the same call changes them.
TEST_F(GardenRoleTest, DryRunReturnsTheRealOutcomeAndKeepsNothing) {
  addToken(cleo_.id, auth::kScopePasswordReset);
  create("gone@example.org", true, false);
  remove("gone@example.org");
  struct Case {
    const char* name;
    // The functions read cleo_, garden_ and the other fields when they run and not when the table
    // is built, so they stay valid after SetUp() has assigned new ones.
    std::function<std::string()> run;  // the outcome as a text
  };
  auto member = [](const Result<GardenMemberView>& m) {
    return m.ok() ? m->email + ":" + m->role : m.error().message();
  };
  const std::vector<Case> cases = {
      {"update",
       [&] {
         auto r = st_->updateAccount(ctx_, UserRef::byID(cleo_.id), {"neu@example.org", "Neu"});
         return r.ok() ? r->user.email + ":" + std::to_string(r->tokens) : r.error().message();
       }},
      {"update to a taken address",
       [&] {
         auto r = st_->updateAccount(ctx_, UserRef::byID(cleo_.id), {"ann@example.org", std::nullopt});
         return r.ok() ? r->user.email : r.error().message();
       }},
      {"delete",
       [&] {
         auto r = st_->deleteUser(ctx_, "cleo@example.org");
         return r.ok() ? std::to_string(r->tokens) + ":" + std::to_string(r->memberships) : r.error().message();
       }},
      {"delete of an owner", [&] { return st_->deleteUser(ctx_, "ann@example.org").error().message(); }},
      {"deactivate",
       [&] {
         auto r = st_->setActivated(ctx_, "cleo@example.org", false);
         return r.ok() ? std::to_string(r->activated) : r.error().message();
       }},
      {"remove member", [&] { return member(st_->removeGardenMember(ctx_, other_, "cleo@example.org")); }},
      {"remove the last owner", [&] { return member(st_->removeGardenMember(ctx_, other_, "ann@example.org")); }},
      {"set garden role",
       [&] {
         auto r = st_->setGardenRole(ctx_, garden_, UserRef::byID(bea_.id), "viewer");
         return r.ok() ? r->oldRole + ">" + r->member.role : r.error().message();
       }},
      {"purge",
       [&] {
         auto r = st_->purgeUser(ctx_, UserRef::byEmail("gone@example.org"));
         return r.ok() ? r->user.email : r.error().message();
       }},
      {"restore",
       [&] {
         auto r = st_->restoreUser(ctx_, UserRef::byEmail("gone@example.org"), true);
         return r.ok() ? r->user.email : r.error().message();
       }},
      // Statements the store sends without a transaction of its own.
      {"set application role",
       [&] {
         auto r = st_->setUserRole(ctx_, "cleo@example.org", "application:admin");
         return r.ok() ? r->role : r.error().message();
       }},
      {"add member", [&] { return member(st_->addGardenMember(ctx_, garden_, "cleo@example.org", "member")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, since the setup is repeated between them.
    const std::string before = snapshotTables(*db_);
    // The setting stays on the store until it is switched off. The rehearsal has to come before
    // the real run, which changes the data: a second restore, for example, would find a live
    // account and be refused.
    st_->setDryRun(true);
    const std::string rehearsed = c.run();
    EXPECT_EQ(snapshotTables(*db_), before);
    st_->setDryRun(false);
    const std::string real = c.run();
    EXPECT_EQ(rehearsed, real);
    // A new database for the next case.
    SetUp();
    // A failed ASSERT inside SetUp() returns from that function alone. Without this check the loop
    // would go on with a half-built fixture.
    if (HasFatalFailure()) return;
    // Repeats the preparation made above the loop, which SetUp() does not include.
    addToken(cleo_.id, auth::kScopePasswordReset);
    create("gone@example.org", true, false);
    remove("gone@example.org");
  }
}

// ---- Races, forced to overlap: a session of the test's own holds a lock
// ---- until both operations wait on the server, then lets go.

class RaceTest : public GardenRoleTest {
 protected:
  // Runs a and b on threads of their own, each with a store of its own,
  // once both wait for a lock on the server (holding released first).
  void overlap(const std::string& hold, const std::function<void(PostgresStore&)>& a,
               const std::function<void(PostgresStore&)>& b) {
    // The lock must belong to a session apart from the two stores, because a session never waits
    // for its own locks.
    verdanel::testing::Session holder(db_->dsn());
    // The lock lasts as long as this transaction. Without BEGIN a row lock would end with its
    // statement, and LOCK TABLE would be refused.
    ASSERT_EQ(holder.tryExec("BEGIN"), "");
    ASSERT_EQ(holder.tryExec(hold), "");
    // Declared before the threads that use them, and so destroyed after the threads have been
    // joined.
    PostgresStore sa(db_->dsn()), sb(db_->dsn());
    // Polls the server until exactly n of the store's sessions wait for a lock. The conditions
    // leave out other databases, background processes and sessions with another application name.
    // The last count seen is kept for the failure message.
    auto waiting = [&](int n) {
      std::string seen;
      bool ok = verdanel::testing::eventually(
          [&] {
            seen = db_->scalar(
                "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                "AND wait_event_type = 'Lock' AND backend_type = 'client backend' AND application_name = 'verdanel'");
            return seen == std::to_string(n);
          },
          std::chrono::seconds(4));
      // An EXPECT, so that a timeout is recorded but the rollback and the joins still follow.
      // Leaving overlap() with a thread unjoined would end the whole program.
      EXPECT_TRUE(ok) << "waiting: " << seen << " of " << n;
    };
    // The second thread starts when the first is known to be waiting. That settles which of them
    // comes first, and the tests rely on a winning over b.
    std::thread ta([&] { a(sa); });
    waiting(1);
    std::thread tb([&] { b(sb); });
    waiting(2);
    // Lets the first operation go on. The holder has written nothing, so rolling back leaves no
    // trace.
    EXPECT_EQ(holder.tryExec("ROLLBACK"), "");
    // The threads write to variables of the calling test, which may be read as soon as overlap()
    // returns.
    ta.join();
    tb.join();
  }
};

// EXCLUSIVE mode still lets plain reads of the table through but makes writes wait, so the first
// change gets as far as its work on the tokens.
TEST_F(RaceTest, TwoAccountsChangedToOneAddressAtOnce) {
  addToken(ann_.id, auth::kScopeActivation);
  // Both start as errors, so an operation that never ran cannot pass for a success.
  Result<UpdatedUser> first = Error::make("not run"), second = Error::make("not run");
  // The token table's lock stops the first change just before its end; the
  // second then waits on the first one's new address.
  overlap(
      "LOCK TABLE tokens IN EXCLUSIVE MODE",
      [&](PostgresStore& s) {
        first = s.updateAccount(ctx_, UserRef::byID(ann_.id), {"neu@example.org", {}});
      },
      [&](PostgresStore& s) {
        // A unique index makes the second writer wait until the first transaction ends. When that
        // commits, the address is taken and this change is refused; had it rolled back, this one
        // could have gone through.
        second = s.updateAccount(ctx_, UserRef::byID(bea_.id), {"neu@example.org", {}});
      });
  ASSERT_TRUE(first.ok()) << first.error().message();
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(second.error().is(store::kErrDuplicateEmail)) << second.error().message();
  // Bea still has her address and version 1, so the refused change left nothing behind.
  EXPECT_EQ(db_->scalar("SELECT string_agg(id || ':' || email || ':' || version, ',' ORDER BY id) FROM users WHERE id "
                        "IN (" +
                        id(ann_.id) + ", " + id(bea_.id) + ")"),
            id(ann_.id) + ":neu@example.org:2," + id(bea_.id) + ":bea@example.org:1");
}

// Both demotions queue for the garden's row. Two owners exist at the start, so each demotion would
// be allowed alone. The second must judge the owners as they are once it holds the lock; with a
// count made earlier both would pass, and the garden would have no owner.
TEST_F(RaceTest, TwoOwnersDemotedAtOnceExactlyOneSucceeds) {
  Result<GardenRoleChange> first = Error::make("not run"), second = Error::make("not run");
  overlap(
      "SELECT id FROM gardens WHERE id = " + id(garden_) + " FOR UPDATE",
      [&](PostgresStore& s) { first = s.setGardenRole(ctx_, garden_, UserRef::byID(ann_.id), "member"); },
      [&](PostgresStore& s) { second = s.setGardenRole(ctx_, garden_, UserRef::byID(bea_.id), "admin"); });
  ASSERT_TRUE(first.ok()) << first.error().message();
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.error().detail<LastOwner>(), nullptr) << second.error().message();
  EXPECT_EQ(roleOf(garden_, ann_.id) + "," + roleOf(garden_, bea_.id), "member,owner");
}

// Whichever operation gets the row first decides, and the other must see the state it left: an
// erased account cannot be restored, and a restored one cannot be purged.
TEST_F(RaceTest, PurgeAgainstRestore) {
  for (bool purgeFirst : {true, false}) {
    SCOPED_TRACE(purgeFirst ? "purge first" : "restore first");
    auto u = create(purgeFirst ? "p1@example.org" : "p2@example.org", true, false).user;
    remove(u.email);
    Result<PurgedUser> purged = Error::make("not run");
    Result<RestoredUser> restored = Error::make("not run");
    // Both name the account by id. After a purge the old address leads nowhere, so a restore by
    // address would report an unknown account and not a purged one.
    auto purge = [&](PostgresStore& s) { purged = s.purgeUser(ctx_, UserRef::byID(u.id)); };
    auto restore = [&](PostgresStore& s) { restored = s.restoreUser(ctx_, UserRef::byID(u.id), false); };
    // Locks the account's own row, the one both operations need.
    const std::string hold = "SELECT id FROM users WHERE id = " + id(u.id) + " FOR UPDATE";
    if (purgeFirst) {
      overlap(hold, purge, restore);
      ASSERT_TRUE(purged.ok()) << purged.error().message();
      EXPECT_TRUE(restored.error().is(kErrUserPurged)) << restored.error().message();
      EXPECT_EQ(db_->scalar("SELECT email || ':' || (deleted_at IS NOT NULL) FROM users WHERE id = " + id(u.id)),
                "deleted-" + id(u.id) + "@invalid:true");
    } else {
      overlap(hold, restore, purge);
      ASSERT_TRUE(restored.ok()) << restored.error().message();
      EXPECT_TRUE(purged.error().is(kErrUserNotDeleted)) << purged.error().message();
      // The refused purge has erased nothing: the address is still there and the account is live.
      EXPECT_EQ(db_->scalar("SELECT email || ':' || (deleted_at IS NOT NULL) FROM users WHERE id = " + id(u.id)),
                u.email + ":false");
    }
  }
}

}  // namespace
}  // namespace verdanel::store
