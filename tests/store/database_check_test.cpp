// "db check" against the development schema and against copies of it with
// one requirement broken each.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "store/store_fixture.hpp"

namespace verdanel::store {
namespace {

using storetest::StoreTest;

// Each requirement as "key: ok" or "key: what is wrong".
std::string lines(const DatabaseCheck& check) {
  // The detail of a requirement that is met is left out, so the text does not depend on the
  // server's release.
  std::string out;
  for (const Requirement& r : check.requirements) out += r.key + ": " + (r.ok ? "ok" : r.detail) + "\n";
  return out;
}

class DatabaseCheckTest : public StoreTest {
 protected:
  DatabaseCheck check() {
    // GoogleTest's ASSERT macros cannot be used in a function that returns a value. A failed check
    // is therefore recorded with EXPECT, and an empty result goes back to the caller.
    auto got = st_->checkDatabase(ctx_);
    EXPECT_TRUE(got.ok()) << got.error().message();
    return got.ok() ? std::move(got).value() : DatabaseCheck{};
  }
};

TEST_F(DatabaseCheckTest, TheDevelopmentSchemaMeetsEveryRequirement) {
  DatabaseCheck got = check();
  EXPECT_EQ(lines(got),
            "server: ok\nwrites: ok\ntables: ok\ngenerated_ids: ok\ndefaults: ok\nemail_key: ok\n"
            "soft_deletion: ok\ngarden_roles: ok\ncascades: ok\nenumerations: ok\n");
  EXPECT_EQ(got.failed(), 0);
  // The release as the server reports it.
  EXPECT_EQ(got.requirements[0].detail, "PostgreSQL " + db_->scalar("SHOW server_version"));
}

// Only one release of the server is at hand, so the decision on the numbers
// the server reports is tested on its own.
TEST(ServerVersionRequirement, TheOldestReleaseTheStatementsRunOnIsEleven) {
  // From release 10 on the number is the major version times 10000 plus the minor one, so 109999
  // and 110000 lie on either side of the limit. Before that each part took two digits: 9.6.24 is
  // 90624. "17devel" shows that the decision rests on the number, as the text could not be read as
  // one.
  const struct {
    int64_t num;
    const char* version;
    bool ok;
  } cases[] = {
      {90624, "9.6.24", false}, {100023, "10.23", false}, {109999, "10.99", false},  {110000, "11.0", true},
      {110022, "11.22", true},  {150004, "15.4", true},   {170000, "17devel", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    Requirement r = serverVersionRequirement(c.num, c.version);
    EXPECT_EQ(r.key, "server");
    EXPECT_EQ(r.label, "server version");
    EXPECT_EQ(r.ok, c.ok);
    const std::string release = std::string("PostgreSQL ") + c.version;
    EXPECT_EQ(r.detail,
              c.ok ? release : release + " is older than 11, the oldest release the tool's statements run on");
  }
}

// The check's lines on a copy broken by one statement: every requirement ok
// but the ones named, which say what is wrong.
struct Broken {
  const char* name;
  // May contain %DB%, which stands for the name of the copy, known only once it has been created.
  std::string sql;
  std::vector<std::pair<std::string, std::string>> failing;  // key, detail
};

// Builds the text that lines() gives, with all ten requirements in the check's order. For a
// failing "tables" the third line becomes "tables: " and its detail, and the others stay "ok". The
// order of the failing entries does not matter, but a key must be spelled as in this list or its
// entry is passed over.
std::string expected(const std::vector<std::pair<std::string, std::string>>& failing) {
  std::string out;
  for (const char* key : {"server", "writes", "tables", "generated_ids", "defaults", "email_key", "soft_deletion",
                          "garden_roles", "cascades", "enumerations"}) {
    std::string line = std::string(key) + ": ok";
    for (const auto& [k, detail] : failing) {
      if (k == key) line = k + ": " + detail;
    }
    out += line + "\n";
  }
  return out;
}

TEST_F(DatabaseCheckTest, ABrokenCopyIsFoundAndNamed) {
  // One statement can break several requirements: without irrigation_runs both the table and its
  // cascade are reported. Every consequence has to be listed, as the complete text is compared.
  const Broken cases[] = {
      {"a column", "ALTER TABLE users DROP COLUMN color", {{"tables", "column users.color is missing"}}},
      {"a table",
       "DROP TABLE irrigation_runs",
       {{"tables", "table irrigation_runs is missing"},
        {"cascades", "irrigation_runs.garden_id has no foreign key to gardens: its rows would outlive theirs"}}},
      {"a type",
       "ALTER TABLE plants ALTER COLUMN acquired_at TYPE text",
       {{"tables", "plants.acquired_at is text, not date"}}},
      {"an enumeration column as text",
       "ALTER TABLE locations ALTER COLUMN soil_reaction TYPE text",
       {{"tables", "locations.soil_reaction is text, not the enumeration soil_reaction"}}},
      {"a generated id",
       "ALTER TABLE gardens ALTER COLUMN id DROP IDENTITY",
       {{"generated_ids", "gardens.id is neither an identity column nor has a default"}}},
      {"a default",
       "ALTER TABLE garden_members ALTER COLUMN joined_at DROP DEFAULT",
       {{"defaults", "garden_members.joined_at has no default"}}},
      {"a column the tool never sets",
       "ALTER TABLE tokens ADD COLUMN issued_by text NOT NULL",
       {{"defaults", "tokens.issued_by is NOT NULL without a default, and the tool never sets it"}}},
      {"the unique constraint",
       "ALTER TABLE users RENAME CONSTRAINT users_email_key TO users_email_unique",
       {{"email_key", "no unique constraint named users_email_key on users: a taken address would not be recognised"}}},
      {"the soft-deletion column",
       "ALTER TABLE users DROP COLUMN deleted_at",
       {{"tables", "column users.deleted_at is missing"},
        {"soft_deletion", "users.deleted_at is missing: deleted accounts cannot be told from live ones"}}},
      {"a built-in role's flag",
       "UPDATE roles SET system = false WHERE name = 'viewer'",
       {{"garden_roles", "role viewer is not a built-in garden role (system, scope garden, no garden)"}}},
      {"a built-in role", "DELETE FROM roles WHERE name = 'worker'", {{"garden_roles", "role worker is missing"}}},
      {"a cascade",
       "ALTER TABLE tokens DROP CONSTRAINT tokens_user_id_fkey, ADD FOREIGN KEY (user_id) REFERENCES users (id)",
       {{"cascades", "tokens.user_id is not deleted with its users row (ON DELETE NO ACTION)"}}},
      {"an enumeration value",
       "ALTER TYPE soil_condition RENAME VALUE 'boggy' TO 'marshy'",
       {{"enumerations", "soil_condition does not accept boggy"}}},
      {"read-only sessions",
       "ALTER DATABASE %DB% SET default_transaction_read_only = on",
       {{"writes",
         "sessions are read-only (default_transaction_read_only is on); every changing command would fail with "
         "\"cannot execute ... in a read-only transaction\": connect to the primary, or add "
         "target_session_attrs=read-write to the DSN"}}},
  };
  for (const Broken& c : cases) {
    SCOPED_TRACE(c.name);
    // A new database for each case, so the damage of one does not reach the next. Declared before
    // the store, it also outlives it.
    verdanel::testing::TestDatabase db;
    std::string sql = c.sql;
    // Replaces the four characters of %DB%, at the first occurrence only.
    if (auto at = sql.find("%DB%"); at != std::string::npos) sql.replace(at, 4, db.name());
    ASSERT_EQ(db.tryExec(sql), "");
    // Opened after the statement has run: a setting made with ALTER DATABASE applies only to
    // sessions started later, so an older connection would not see the read-only default.
    PostgresStore st(db.dsn());
    auto got = st.checkDatabase(ctx_);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(lines(*got), expected(c.failing));
    // Holds only if each failing requirement has exactly one entry in the case, because failed()
    // counts requirements.
    EXPECT_EQ(got->failed(), static_cast<int>(c.failing.size()));
  }
}

}  // namespace
}  // namespace verdanel::store
