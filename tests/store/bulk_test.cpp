// The store's operations on many accounts against a real database: the
// checks and the all-or-nothing import, the invitation states of the
// listing with the first membership an export writes, and the cull.
#include <gtest/gtest.h>

#include "store/errors.hpp"
#include "store_fixture.hpp"

namespace verdanel::store {
namespace {

using storetest::kHash;
using storetest::StoreTest;

// Adds gardens, account records and a collecting import to the store fixture. The tests act
// through the store and then read the tables with SQL of their own, so a wrong result cannot hide
// behind the store's own reads.
class BulkTest : public StoreTest {
 protected:
  // A garden of its own (with a custom role) and its id.
  int64_t garden(const std::string& name) {
    // The name goes into the statement as it stands, so it must not contain a single quote.
    auto id = std::stoll(db_->scalar("INSERT INTO gardens (name) VALUES ('" + name + "') RETURNING id"));
    // The garden's id is part of the role's name: garden 7 gets helper-7. That lets a test give an
    // account the role of a different garden. An empty string from tryExec means success.
    EXPECT_EQ(db_->tryExec("INSERT INTO roles (name, scope, garden_id) VALUES ('helper-" + std::to_string(id) +
                           "', 'garden', " + std::to_string(id) + ")"),
              "");
    return id;
  }

  // The line is the number that error messages quote, independent of the position in the vector.
  // Garden 0 with an empty role gives an account without a membership.
  ImportAccount account(int64_t line, const std::string& email, int64_t gardenID = 0,
                        const std::string& gardenRole = "") {
    return ImportAccount{line, "N " + email, email, "application:user", gardenID, gardenRole};
  }

  // Imports the accounts; the outcomes as "line:created|skipped" in the
  // order they came.
  Result<std::vector<ImportedAccount>> import(const std::vector<ImportAccount>& accounts, bool invite,
                                              bool skipExisting = false, bool dryRun = false) {
    ImportInput in;
    // Only a pointer is handed over; the accounts must outlive the importUsers call.
    in.accounts = &accounts;
    // An invited account starts inactive and gets a token, any other is active at once.
    in.activated = !invite;
    in.invite = invite;
    in.tokenTTL = std::chrono::hours(72);
    in.skipExisting = skipExisting;
    // The setting stays on the store between calls, so it is written every time, false included.
    st_->setDryRun(dryRun);
    hashed_ = 0;
    in.hashOf = [&](std::size_t i) -> Result<std::string> {
      EXPECT_FALSE(dryRun) << "a dry run hashes nothing";
      // Checks and counts in one step: hashes must be asked for from index 0 upwards without gaps.
      // A test in which accounts are passed over needs a callback of its own.
      EXPECT_EQ(i, hashed_++);
      return kHash;
    };
    std::vector<ImportedAccount> out;
    Error err = st_->importUsers(ctx_, in, [&](const ImportedAccount& a) {
      out.push_back(a);
      return Error();
    });
    // After a failure the outcomes collected so far are dropped and only the error is returned.
    if (err) return err;
    return out;
  }

  // The count comes back as text, hence the comparisons with "0" and not 0.
  std::string count(const std::string& table) { return db_->scalar("SELECT count(*) FROM " + table); }

  std::size_t hashed_ = 0;
};

TEST_F(BulkTest, ImportWritesAccountsTokensAndMemberships) {
  int64_t g = garden("Nord");
  std::vector<ImportAccount> accounts = {account(2, "a@example.org"), account(3, "b@example.org", g, "viewer"),
                                         account(5, "c@example.org", g, "helper-" + std::to_string(g))};
  // Replaces the default role, so that the role is seen to come from the record and not from a
  // constant.
  accounts[0].role = "application:admin";
  auto r = import(accounts, true);
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ(hashed_, 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& a = (*r)[i];
    EXPECT_EQ(a.index, i);
    EXPECT_FALSE(a.skipped);
    EXPECT_EQ(a.user.email, accounts[i].email);
    EXPECT_EQ(a.user.name, accounts[i].name);
    EXPECT_FALSE(a.user.activated);
    ASSERT_TRUE(a.token.has_value());
    // The table holds a digest of the token; the plaintext is at hand only in the import's
    // outcome, so the test digests it again to compare.
    EXPECT_EQ(tokens(a.user.id), "activation:" + digest(a.token->plaintext));
  }
  EXPECT_EQ((*r)[0].user.role, "application:admin");
  // The ORDER BY inside string_agg fixes the order of the text. The first account has no garden
  // and must not appear.
  EXPECT_EQ(db_->scalar("SELECT string_agg(u.email || '=' || m.role, ',' ORDER BY u.email) FROM garden_members m "
                        "JOIN users u ON u.id = m.user_id WHERE m.garden_id = " +
                        std::to_string(g)),
            "b@example.org=viewer,c@example.org=helper-" + std::to_string(g));
  // The hash is stored as bytes and has to be decoded before it is compared with text. PostgreSQL
  // writes true as "t".
  EXPECT_EQ(db_->scalar("SELECT convert_from(password_hash, 'UTF8') = '" + kHash +
                        "' AND version = 1 FROM users WHERE email = 'a@example.org'"),
            "t");
}

TEST_F(BulkTest, ActiveImportWritesNoTokens) {
  auto r = import({account(2, "a@example.org")}, false);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE((*r)[0].user.activated);
  EXPECT_FALSE((*r)[0].token.has_value());
  EXPECT_EQ(count("tokens"), "0");
}

TEST_F(BulkTest, CheckImportFindsTakenAddressesAndMissingGardens) {
  int64_t g = garden("Nord");
  int64_t other = garden("Süd");
  create("live@example.org", true, false);
  auto gone = create("gone@example.org", true, false);
  // Marks the account as deleted but keeps its row, so the address remains occupied.
  ASSERT_EQ(db_->tryExec("UPDATE users SET deleted_at = now() WHERE id = " + std::to_string(gone.user.id)), "");
  // The sum g + other + 100 is larger than either garden's id, so it names neither of them.
  std::vector<ImportAccount> accounts = {
      account(2, "new@example.org", g, "member"),
      account(3, "LIVE@example.org"),                                     // another case
      account(4, "gone@example.org"),                                     // deleted, still taken
      account(5, "x@example.org", g + other + 100, "member"),             // no such garden
      account(6, "y@example.org", g, "helper-" + std::to_string(other)),  // another garden's role
      account(7, "z@example.org", g, "helper-" + std::to_string(g)),      // its own role
      account(8, "w@example.org", g, "nobody"),                           // no such role
      account(9, "v@example.org", g + other + 100, "nobody"),             // neither
  };
  auto r = st_->checkImport(ctx_, accounts);
  ASSERT_TRUE(r.ok()) << r.error().message();
  std::vector<std::pair<std::size_t, ImportConflict::Kind>> got;
  for (const auto& c : *r) got.emplace_back(c.index, c.kind);
  using K = ImportConflict::Kind;
  EXPECT_EQ(got, (std::vector<std::pair<std::size_t, K>>{{1, K::kAddressTaken},
                                                         {2, K::kAddressTaken},
                                                         {3, K::kGardenMissing},
                                                         {4, K::kRoleMissing},
                                                         {6, K::kRoleMissing},
                                                         {7, K::kGardenMissing}}));
  EXPECT_EQ(count("users"), "2");  // it only reads
}

TEST_F(BulkTest, ATakenAddressFailsTheWholeImportNamingItsLine) {
  // More than one batch: the conflict is in the second, after 500 accounts
  // were inserted in the first.
  std::vector<ImportAccount> accounts;
  for (int i = 0; i < 520; ++i) accounts.push_back(account(i + 2, "u" + std::to_string(i) + "@example.org"));
  // The capital U also shows that letter case does not make an address different. The error quotes
  // the spelling of the import.
  create("U510@example.org", true, false);  // as if created between the check and the import
  auto r = import(accounts, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "line 512: a user with email u510@example.org already exists");
  EXPECT_TRUE(r.error().is(kErrDuplicateEmail));
  // The one user left is the one created above; the first batch's 500 accounts are gone again.
  EXPECT_EQ(count("users"), "1");
  EXPECT_EQ(count("tokens"), "0");
}

TEST_F(BulkTest, SkipExistingLeavesTakenAddressesAloneAndASecondRunChangesNothing) {
  // Neither activated nor invited, so a token or a new version found on this account later could
  // only come from the import.
  auto old = create("b@example.org", false, false, "Old Name");
  std::vector<ImportAccount> accounts = {account(2, "a@example.org"), account(3, "b@example.org"),
                                         account(4, "c@example.org")};
  auto r = import(accounts, true, true);
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_FALSE((*r)[0].skipped);
  EXPECT_TRUE((*r)[1].skipped);
  EXPECT_FALSE((*r)[1].token.has_value());
  EXPECT_EQ((*r)[1].user.email, "b@example.org");
  EXPECT_FALSE((*r)[2].skipped);
  // The name and the version are joined without a gap: "Old Name" and 1 give "Old Name1", the row
  // as it was created.
  EXPECT_EQ(db_->scalar("SELECT name || version FROM users WHERE id = " + std::to_string(old.user.id)), "Old Name1");
  EXPECT_EQ(tokens(old.user.id), "");
  // A snapshot of ids, addresses and update times, so that an added row or a changed update time
  // shows in the comparison after the second run.
  const std::string before = db_->scalar("SELECT string_agg(id || email || updated_at, ',' ORDER BY id) FROM users");
  auto again = import(accounts, true, true);
  ASSERT_TRUE(again.ok()) << again.error().message();
  // import sets the counter back to 0, so these three hashes belong to the second run alone.
  EXPECT_EQ(hashed_, 3u);  // nobody told the store they were taken
  for (const auto& a : *again) EXPECT_TRUE(a.skipped);
  EXPECT_EQ(db_->scalar("SELECT string_agg(id || email || updated_at, ',' ORDER BY id) FROM users"), before);
  // The tokens of a and c from the first run; the second run added none.
  EXPECT_EQ(count("tokens"), "2");
}

TEST_F(BulkTest, AccountsKnownTakenAreNeitherHashedNorInserted) {
  create("b@example.org", true, false);
  std::vector<ImportAccount> accounts = {account(2, "a@example.org"), account(3, "b@example.org")};
  // Parallel to the accounts: entry i tells whether account i's address is already known to be
  // taken.
  std::vector<bool> taken = {false, true};
  ImportInput in;
  in.accounts = &accounts;
  in.activated = true;
  in.skipExisting = true;
  in.taken = &taken;
  std::vector<std::size_t> asked;
  // Records the indexes asked for, since the point here is which accounts are hashed and not only
  // how many.
  in.hashOf = [&](std::size_t i) -> Result<std::string> {
    asked.push_back(i);
    return kHash;
  };
  std::vector<bool> skipped;
  Error err = st_->importUsers(ctx_, in, [&](const ImportedAccount& a) {
    skipped.push_back(a.skipped);
    return Error();
  });
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(asked, std::vector<std::size_t>{0});
  // A known taken account is still reported to the sink, as skipped and in its place, so the
  // outcomes match the accounts one to one.
  EXPECT_EQ(skipped, (std::vector<bool>{false, true}));
  EXPECT_EQ(count("users"), "2");
}

TEST_F(BulkTest, DryRunReportsTheOutcomesAndWritesNothing) {
  int64_t g = garden("Nord");
  create("b@example.org", true, false);
  std::vector<ImportAccount> accounts = {account(2, "a@example.org", g, "member"), account(3, "b@example.org")};
  auto r = import(accounts, true, true, true);
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_FALSE((*r)[0].skipped);
  // The outcome carries an id and a token as in a real run, although the counts below show that
  // neither was kept.
  EXPECT_GT((*r)[0].user.id, 0);
  EXPECT_TRUE((*r)[0].token.has_value());
  EXPECT_TRUE((*r)[1].skipped);
  EXPECT_EQ(hashed_, 0u);
  // Only the account created above.
  EXPECT_EQ(count("users"), "1");
  EXPECT_EQ(count("tokens"), "0");
  EXPECT_EQ(count("garden_members"), "0");
}

TEST_F(BulkTest, AFailingSinkRollsBack) {
  std::vector<ImportAccount> accounts = {account(2, "a@example.org")};
  ImportInput in;
  in.accounts = &accounts;
  in.activated = true;
  in.hashOf = [](std::size_t) -> Result<std::string> { return kHash; };
  // The sink is called before the import is final. Its error comes back unchanged, and the account
  // it was told about is undone.
  Error err = st_->importUsers(ctx_, in, [](const ImportedAccount&) { return Error::make("output failed"); });
  EXPECT_EQ(err.message(), "output failed");
  EXPECT_EQ(count("users"), "0");
}

TEST_F(BulkTest, AGardenRemovedSinceTheCheckFailsTheImport) {
  std::vector<ImportAccount> accounts = {account(2, "a@example.org"), account(3, "b@example.org", 999999, "member")};
  auto r = import(accounts, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "line 3: garden 999999, user b@example.org, or role member was not found");
  EXPECT_EQ(count("users"), "0");
}

// Accounts in each invitation state, and what the listing shows of them.
class InvitationStates : public BulkTest {
 protected:
  void SetUp() override {
    BulkTest::SetUp();
    // A skip in the base class returns only from its own SetUp, so without this check the lines
    // below would go on without a database.
    if (IsSkipped()) return;
    // The two flags are whether the account is active and whether it gets an invitation token.
    active_ = create("active@example.org", true, false).user.id;
    pending_ = create("pending@example.org", false, true).user.id;
    lapsed_ = create("lapsed@example.org", false, true).user.id;
    // Two tokens, both expired: the newer one counts.
    ASSERT_EQ(
        db_->tryExec("UPDATE tokens SET expiry = '2026-01-10 00:00:00+00' WHERE user_id = " + std::to_string(lapsed_)),
        "");
    // Inserted after the update above, which would otherwise give this token the later date too.
    // The listing must then show 10 January and not 1 January.
    ASSERT_EQ(db_->tryExec("INSERT INTO tokens (hash, user_id, expiry, scope) VALUES (sha256('x'), " +
                           std::to_string(lapsed_) + ", '2026-01-01 00:00:00+00', 'activation')"),
              "");
    deactivated_ = create("deactivated@example.org", false, false).user.id;
    // An expired token of another scope makes nobody lapsed.
    ASSERT_EQ(db_->tryExec("INSERT INTO tokens (hash, user_id, expiry, scope) VALUES (sha256('y'), " +
                           std::to_string(deactivated_) + ", '2026-01-01 00:00:00+00', 'password-reset')"),
              "");
  }

  // Gives each account as its address, followed by the token's expiry and by " g<id>:<role>" where
  // the listing supplies them. One string comparison thus also catches a field that should have
  // been left out.
  std::vector<std::string> list(UserFilter f) {
    std::vector<std::string> out;
    Error err = st_->listUsers(ctx_, f, [&](const UserRow& u) {
      out.push_back(std::string(u.email) + (u.tokenExpiry ? " " + u.tokenExpiry->rfc3339() : "") +
                    (u.gardenID ? " g" + std::to_string(u.gardenID) + ":" + std::string(u.gardenRole) : ""));
      return Error();
    });
    EXPECT_FALSE(err) << err.message();
    return out;
  }

  int64_t active_ = 0, pending_ = 0, lapsed_ = 0, deactivated_ = 0;
};

TEST_F(InvitationStates, ListingsTellThemApart) {
  UserFilter f;
  f.invitation = UserFilter::Invitation::kPending;
  auto pending = list(f);
  ASSERT_EQ(pending.size(), 1u);
  // The expiry depends on when the test runs, so only the start is compared. The address has 19
  // characters, and the space as the 20th shows that an expiry follows.
  EXPECT_EQ(pending[0].substr(0, 20), "pending@example.org ");  // with its token's expiry
  f.invitation = UserFilter::Invitation::kLapsed;
  EXPECT_EQ(list(f), std::vector<std::string>{"lapsed@example.org 2026-01-10T00:00:00Z"});
  f.invitation = UserFilter::Invitation::kDeactivated;
  EXPECT_EQ(list(f), std::vector<std::string>{"deactivated@example.org"});
  // Combined with the other filters.
  f.search = "nobody";
  EXPECT_EQ(list(f), std::vector<std::string>{});
  // Starts afresh, because the search set above would still exclude everyone.
  f = UserFilter();
  f.invitation = UserFilter::Invitation::kLapsed;
  f.role = "application:user";
  EXPECT_EQ(list(f).size(), 1u);
  // The plain listing carries no expiry.
  EXPECT_EQ(list(UserFilter()), (std::vector<std::string>{"active@example.org", "pending@example.org",
                                                          "lapsed@example.org", "deactivated@example.org"}));
}

TEST_F(InvitationStates, TheFirstMembershipComesWithBothListingPaths) {
  // The second garden has the higher id but the earlier joining date below, so the listing must
  // choose by date and not by garden id.
  int64_t g1 = garden("Eins"), g2 = garden("Zwei");
  ASSERT_EQ(db_->tryExec("INSERT INTO garden_members (garden_id, user_id, role, joined_at) VALUES (" +
                         std::to_string(g2) + ", " + std::to_string(active_) + ", 'owner', '2026-01-01'), (" +
                         std::to_string(g1) + ", " + std::to_string(active_) + ", 'viewer', '2026-02-01')"),
            "");
  UserFilter f;
  f.firstMembership = true;
  const std::vector<std::string> want = {"active@example.org g" + std::to_string(g2) + ":owner", "pending@example.org",
                                         "lapsed@example.org", "deactivated@example.org"};
  EXPECT_EQ(list(f), want);  // the binary copy
  f.role = "application:user";
  EXPECT_EQ(list(f), want);  // one row per result
}

TEST_F(InvitationStates, CullDeletesLapsedAccountsButNotTheLastOwner) {
  // Lapsed like the other account, but the only owner of the garden created next, which is what
  // must keep it from being deleted.
  auto owner = create("owner@example.org", false, true).user.id;
  int64_t g = garden("Nord");
  ASSERT_EQ(db_->tryExec("INSERT INTO garden_members (garden_id, user_id, role) VALUES (" + std::to_string(g) + ", " +
                         std::to_string(owner) + ", 'owner')"),
            "");
  ASSERT_EQ(
      db_->tryExec("UPDATE tokens SET expiry = '2026-01-05 00:00:00+00' WHERE user_id = " + std::to_string(owner)), "");
  auto cull = [&](int64_t days, bool dryRun) {
    std::vector<std::string> out;
    st_->setDryRun(dryRun);
    Error err = st_->cullUsers(ctx_, days, [&](const CulledUser& c) {
      // A skipped account is shown with the garden that holds it back, a deleted one with the
      // number of its tokens.
      out.push_back(c.deleted.user.email + (c.skipped ? " skipped " + std::to_string(c.skipped->gardenID)
                                                      : " tokens " + std::to_string(c.deleted.tokens)));
      return Error();
    });
    EXPECT_FALSE(err) << err.message();
    return out;
  };
  // The lapsed account has the two tokens made in SetUp. It comes first although the owner's token
  // expired earlier.
  const std::vector<std::string> want = {"lapsed@example.org tokens 2",
                                         "owner@example.org skipped " + std::to_string(g)};
  // Nothing expired a hundred thousand days ago.
  EXPECT_EQ(cull(100000, false), std::vector<std::string>{});
  // The dry run goes first, while there is still something to delete, and must report exactly what
  // the real run does after it.
  EXPECT_EQ(cull(1, true), want);
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM users WHERE deleted_at IS NOT NULL"), "0");
  EXPECT_EQ(cull(1, false), want);
  EXPECT_EQ(db_->scalar("SELECT string_agg(email, ',') FROM users WHERE deleted_at IS NOT NULL"), "lapsed@example.org");
  // The account's row stays, marked as deleted, while its tokens are really removed.
  EXPECT_EQ(tokens(lapsed_), "");
  EXPECT_NE(tokens(owner), "");
  // A second cull finds only the owner.
  EXPECT_EQ(cull(1, false), std::vector<std::string>{"owner@example.org skipped " + std::to_string(g)});
}

}  // namespace
}  // namespace verdanel::store
