#include "demo/reset_demo.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "pg/pool.hpp"
#include "support/eventually.hpp"
#include "support/session.hpp"
#include "support/test_db.hpp"

namespace verdanel::demo {
namespace {

using testing::TestDatabase;
using Rows = std::vector<std::vector<std::string>>;

// Any 60-byte bcrypt text will do here; that the hash belongs to the
// operator's password is shown through the command.
const std::string kHash = "$2a$12$R9h/cIPz0gi.URNNX3kh2OPST9/PgBkqquzi.Ss7KIUgO2t0jWMUW";

demo::DemoResetInput demoInput(const std::string& email = "demo@example.com") {
  return demo::DemoResetInput{"Demo-Besucher", email, kHash};
}

Result<demo::DemoResetResult> reset(TestDatabase& db, const demo::DemoResetInput& in = demoInput(),
                                    const Context& ctx = Context::background()) {
  pg::Pool pool(db.dsn());
  return resetDemo(ctx, pool, in);
}

// Data of a database in use before the reset: an account with a session
// and a token, a garden with a custom role, a member, a tag and a species of
// its own category, and changed settings.
const char* const kExistingData = R"sql(
  INSERT INTO users (name, email, password_hash, activated) VALUES ('Alte Nutzerin', 'alt@example.org', 'x', true);
  INSERT INTO tokens (hash, user_id, expiry, scope)
    SELECT '\x01', id, now() + interval '1 day', 'activation' FROM users;
  INSERT INTO sessions (token, data, expiry) VALUES ('sitzung', '\x00', now() + interval '1 day');
  INSERT INTO gardens (name) VALUES ('Altgarten');
  INSERT INTO roles (name, scope, label, garden_id) SELECT 'giesshilfe-alt', 'garden', 'Gießhilfe', id FROM gardens;
  INSERT INTO garden_members (garden_id, user_id, role) SELECT g.id, u.id, 'giesshilfe-alt' FROM gardens g, users u;
  INSERT INTO tags (garden_id, name) SELECT id, 'alt' FROM gardens;
  INSERT INTO species_categories (name, sort_order, lifecycle) VALUES ('Pilz', 5, 'annual');
  INSERT INTO species (common_name, category_id) SELECT 'Austernpilz', id FROM species_categories;
  UPDATE application_settings SET lifecycle_status_enabled = false, lifecycle_removal_month = 3,
    lifecycle_removal_day = 15, timezone = 'UTC', version = 7, updated_at = now() - interval '1 day';
)sql";

// Row count and digest of every table, each table's rows in a fixed order.
const char* const kSnapshot = R"sql(
  SELECT table_name,
         (xpath('/row/n/text()', query_to_xml(format(
            'SELECT count(*) || '':'' || md5(coalesce(string_agg(t::text, E''\n'' ORDER BY t::text), '''')) AS n
               FROM %I t', table_name), false, true, '')))[1]::text
    FROM information_schema.tables
   WHERE table_schema = 'public' AND table_type = 'BASE TABLE'
   ORDER BY table_name
)sql";

void seedExisting(TestDatabase& db) { ASSERT_EQ(db.tryExec(kExistingData), ""); }

TEST(ResetDemo, ReplacesAllDataWithTheDemoGarden) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  seedExisting(db);

  auto res = reset(db, demo::DemoResetInput{"Dora Demo", "dora@example.com", kHash});
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ(res->email, "dora@example.com");
  EXPECT_EQ(res->garden, "Sonnengarten");
  EXPECT_EQ(res->images, 3);
  EXPECT_EQ(res->locations, 8);
  EXPECT_EQ(res->species, 12);
  EXPECT_EQ(res->plants, 16);
  EXPECT_EQ(res->tasks, 16);
  EXPECT_EQ(res->journal, 6);
  EXPECT_EQ(res->attachments, 1);

  // The earlier data is gone, cascades included.
  EXPECT_EQ(db.scalar("SELECT count(*) FROM users WHERE email = 'alt@example.org'"), "0");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM sessions"), "0");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM tokens"), "0");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM gardens WHERE name = 'Altgarten'"), "0");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM tags WHERE name = 'alt'"), "0");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM species WHERE common_name = 'Austernpilz'"), "0");

  EXPECT_EQ(db.query("SELECT name, email, encode(password_hash, 'escape'), activated, application_role, color "
                     "FROM users ORDER BY id"),
            (Rows{{"Dora Demo", "dora@example.com", kHash, "t", "application:user", "#1b9e77"},
                  {"Mara Beispiel", "mara@example.com", kHash, "t", "application:user", "#7570b3"},
                  {"Timo Gartenfreund", "timo@example.com", kHash, "t", "application:user", "#d95f02"}}));

  const std::string gardenID = db.scalar("SELECT id FROM gardens");
  EXPECT_EQ(
      db.query("SELECT g.name, g.description, i.file_name FROM gardens g JOIN images i ON i.id = g.image_id"),
      (Rows{{"Sonnengarten", "Ein lebendiger Gemeinschaftsgarten mit Gemüsebeeten, Gewächshaus und kleiner Obstwiese.",
             "sonnengarten-uebersicht.jpg"}}));

  const std::string role = "erntehilfe-" + gardenID;
  EXPECT_EQ(db.query("SELECT name, scope, label, garden_id FROM roles WHERE NOT system"),
            (Rows{{role, "garden", "Erntehilfe", gardenID}}));
  EXPECT_EQ(db.query("SELECT role_name, permission FROM role_permissions WHERE role_name LIKE 'erntehilfe-%' "
                     "ORDER BY permission"),
            (Rows{{role, "garden:read"},
                  {role, "tasks:complete:other"},
                  {role, "tasks:complete:own"},
                  {role, "tasks:read:other"},
                  {role, "tasks:read:own"}}));
  EXPECT_EQ(db.query("SELECT m.garden_id, u.name, m.role FROM garden_members m JOIN users u ON u.id = m.user_id "
                     "ORDER BY u.id"),
            (Rows{{gardenID, "Dora Demo", "owner"},
                  {gardenID, "Mara Beispiel", "member"},
                  {gardenID, "Timo Gartenfreund", role}}));
  EXPECT_EQ(db.query("SELECT garden_id, role_name, permission, granted FROM garden_role_permission_overrides "
                     "ORDER BY role_name"),
            (Rows{{gardenID, "member", "plants:delete:own", "f"}, {gardenID, "viewer", "tasks:complete:other", "t"}}));

  // The invitation is pending, by nobody redeemable, and expires five days
  // after the reset by the database's clock.
  EXPECT_EQ(db.query("SELECT i.garden_id, i.email, i.role, octet_length(i.token_hash), u.name, "
                     "i.expires_at - i.created_at, i.expires_at > now() + interval '4 days 23 hours', "
                     "i.accepted_at IS NULL FROM garden_invites i JOIN users u ON u.id = i.invited_by"),
            (Rows{{gardenID, "einladung@example.com", "viewer", "32", "Dora Demo", "5 days", "t", "t"}}));
  EXPECT_EQ(db.scalar("SELECT count(*) FROM users WHERE email = 'einladung@example.com'"), "0");

  EXPECT_EQ(db.query("SELECT lifecycle_status_enabled, lifecycle_removal_month, lifecycle_removal_day, timezone, "
                     "version, updated_at > now() - interval '1 minute' FROM application_settings"),
            (Rows{{"t", "12", "1", "Europe/Berlin", "8", "t"}}));
  EXPECT_EQ(db.query("SELECT name, sort_order, lifecycle FROM species_categories ORDER BY sort_order"),
            (Rows{{"Gehölz", "10", "perennial"},
                  {"Gemüse", "20", "annual"},
                  {"Kraut", "30", "annual"},
                  {"Obst", "40", "perennial"},
                  {"Staude", "50", "perennial"},
                  {"Blume", "60", "annual"}}));
}

TEST(ResetDemo, SecondResetGivesNewIdsAndKeepsOneCustomRole) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  auto first = reset(db);
  ASSERT_TRUE(first.ok()) << first.error().message();
  const Rows firstIDs = db.query(
      "SELECT (SELECT id FROM gardens), (SELECT min(id) FROM users), "
      "(SELECT min(id) FROM images), (SELECT min(id) FROM locations)");

  auto second = reset(db);
  ASSERT_TRUE(second.ok()) << second.error().message();
  const Rows secondIDs = db.query(
      "SELECT (SELECT id FROM gardens), (SELECT min(id) FROM users), "
      "(SELECT min(id) FROM images), (SELECT min(id) FROM locations)");

  ASSERT_EQ(secondIDs.size(), 1u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_GT(std::stoll(secondIDs[0][i]), std::stoll(firstIDs[0][i])) << "column " << i;
  }
  EXPECT_EQ(db.query("SELECT name FROM roles WHERE NOT system"), (Rows{{"erntehilfe-" + secondIDs[0][0]}}));
  EXPECT_EQ(db.scalar("SELECT count(*) FROM gardens"), "1");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM users"), "3");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM garden_invites"), "1");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM species_categories"), "6");
  EXPECT_EQ(db.scalar("SELECT version FROM application_settings"), "3");

  EXPECT_EQ(second->images, first->images);
  EXPECT_EQ(second->locations, first->locations);
  EXPECT_EQ(second->species, first->species);
  EXPECT_EQ(second->plants, first->plants);
  EXPECT_EQ(second->tasks, first->tasks);
  EXPECT_EQ(second->journal, first->journal);
  EXPECT_EQ(second->attachments, first->attachments);
}

TEST(ResetDemo, DuplicateExampleAddressFailsAndChangesNothing) {
  VERDANEL_REQUIRE_DB();
  struct Case {
    std::string email;
    std::string prefix;
  };
  for (const Case& c :
       {Case{"mara@example.com", "create example member: "}, Case{"TIMO@example.com", "create example worker: "}}) {
    SCOPED_TRACE(c.email);
    TestDatabase db;
    seedExisting(db);
    const Rows before = db.query(kSnapshot);

    auto res = reset(db, demoInput(c.email));
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().message().rfind(c.prefix, 0), 0u) << res.error().message();
    const auto* server = res.error().detail<pg::ServerError>();
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->sqlstate, "23505");
    EXPECT_EQ(server->constraint, "users_email_key");
    EXPECT_EQ(db.query(kSnapshot), before);
  }
}

// A seeder failing halfway, after the wipe and the fixed rows, leaves every
// table exactly as it was, the rows the wipe deleted included.
TEST(ResetDemo, FailureInsideASeederRollsEverythingBack) {
  VERDANEL_REQUIRE_DB();
  struct Case {
    std::string table;
    std::string message;
  };
  for (const Case& c : {Case{"images", "create demo image \"sonnengarten-uebersicht.jpg\": "},
                        Case{"locations", "create demo location \"Gemüsegarten\": "},
                        Case{"entity_image_history", "record demo location images: "}}) {
    SCOPED_TRACE(c.table);
    TestDatabase db;
    seedExisting(db);
    ASSERT_EQ(db.tryExec("CREATE FUNCTION fail_demo() RETURNS trigger LANGUAGE plpgsql AS "
                         "$$BEGIN RAISE EXCEPTION 'injected failure'; END$$; "
                         "CREATE TRIGGER fail_demo BEFORE INSERT ON " +
                         c.table + " FOR EACH STATEMENT EXECUTE FUNCTION fail_demo()"),
              "");
    const Rows before = db.query(kSnapshot);

    auto res = reset(db);
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().message().rfind(c.message, 0), 0u) << res.error().message();
    EXPECT_NE(res.error().message().find("injected failure"), std::string::npos) << res.error().message();
    EXPECT_EQ(db.query(kSnapshot), before);
  }
}

// The hash is computed on its own thread while the wipe runs. Its failure
// after the wipe rolls everything back; a database failure while it is still
// running waits for the thread and leaves the data alone as well.
TEST(ResetDemo, EitherSideOfTheHashThreadFailingRollsBack) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  seedExisting(db);
  const Rows before = db.query(kSnapshot);

  auto failing = auth::PendingHash::start("passwort", [](const std::string&) -> Result<std::string> {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return Error::make("out of memory");
  });
  auto res = reset(db, demo::DemoResetInput{"Demo-Besucher", "demo@example.com", failing});
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().message(), "hash demo password: out of memory");
  EXPECT_EQ(db.query(kSnapshot), before);

  // The connection is made while the hash is still being made, and nothing
  // is begun on it before the hash is there (it may only ask, outside any
  // transaction, how the photographs can be stored); then the wipe fails.
  ASSERT_EQ(db.tryExec("CREATE FUNCTION fail_wipe() RETURNS trigger LANGUAGE plpgsql AS "
                       "$$BEGIN RAISE EXCEPTION 'injected failure'; END$$; "
                       "CREATE TRIGGER fail_wipe BEFORE DELETE ON sessions "
                       "FOR EACH STATEMENT EXECUTE FUNCTION fail_wipe()"),
            "");
  const Rows armed = db.query(kSnapshot);
  testing::Session watcher(db.dsn());
  const std::string resetSessions =
      "SELECT state, query FROM pg_stat_activity WHERE datname = current_database() AND application_name = 'verdanel' "
      // A session still starting up has no state yet: neither ready nor begun.
      "AND state IS NOT NULL";
  const std::string question =
      "SELECT 'lz4' = ANY (enumvals) FROM pg_settings WHERE name = 'default_toast_compression'";
  std::atomic<bool> connectedWhileHashing{false};
  std::atomic<bool> begunWhileHashing{false};
  std::string begunState;
  auto notBegun = [&](const std::vector<std::string>& row) {
    return row[0] == "idle" || (row[0] == "active" && row[1] == question);
  };
  auto slow = auth::PendingHash::start("passwort", [&](const std::string&) -> Result<std::string> {
    testing::eventually(
        [&] {
          for (const auto& row : watcher.query(resetSessions)) {
            if (row[0] == "idle") connectedWhileHashing = true;
            if (!notBegun(row)) {
              begunWhileHashing = true;
              begunState = row[0] + ": " + row[1];
            }
          }
          return connectedWhileHashing.load();
        },
        std::chrono::seconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (const auto& row : watcher.query(resetSessions)) {
      if (row[0] != "idle") {
        begunWhileHashing = true;
        begunState = row[0] + ": " + row[1];
      }
    }
    return kHash;
  });
  res = reset(db, demo::DemoResetInput{"Demo-Besucher", "demo@example.com", slow});
  EXPECT_TRUE(connectedWhileHashing);
  EXPECT_FALSE(begunWhileHashing) << begunState;
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().message().rfind("clear demo data: ", 0), 0u) << res.error().message();
  EXPECT_EQ(db.query(kSnapshot), armed);
}

// A server that ends a session idle in a transaction after 100 ms does not
// end a reset whose hash takes longer: the transaction begins once the hash
// is there, and its batches follow one another at once.
TEST(ResetDemo, ASlowHashKeepsNoTransactionWaiting) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  ASSERT_EQ(db.tryExec("ALTER DATABASE " + db.name() + " SET idle_in_transaction_session_timeout = 100"), "");
  auto slow = auth::PendingHash::start("passwort", [](const std::string&) -> Result<std::string> {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return kHash;
  });
  auto res = reset(db, demo::DemoResetInput{"Demo-Besucher", "demo@example.com", slow});
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ(db.scalar("SELECT count(*) FROM users WHERE password_hash = convert_to('" + kHash + "', 'UTF8')"), "3");
}

// The photographs do not compress, so they are stored as they are, byte for
// byte the size of the photograph, as the server's usual compression leaves
// them; the faster compression the reset asks for where the server has it
// holds for its transaction only, not for the session the pool keeps.
TEST(ResetDemo, PhotographsAreStoredAsTheyAreAndTheCompressionSettingEndsWithTheReset) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  const std::string sessionDefault = db.scalar("SHOW default_toast_compression");
  pg::Pool pool(db.dsn());
  auto res = resetDemo(Context::background(), pool, demoInput());
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ(
      db.query("SELECT file_name, pg_column_compression(data) IS NULL, pg_column_size(data) = octet_length(data) "
               "FROM (SELECT id, file_name, data FROM images UNION ALL "
               "      SELECT id, 'attachment ' || file_name, data FROM journal_attachments) p ORDER BY file_name"),
      (Rows{{"apfelbaum-auf-der-obstwiese.jpg", "t", "t"},
            {"attachment tomaten-gewaechshaus.jpg", "t", "t"},
            {"sonnengarten-uebersicht.jpg", "t", "t"},
            {"tomaten-im-gewaechshaus.jpg", "t", "t"}}));
  // The pool keeps the reset's connection for its next statement: a session
  // that began before the reset was over.
  const std::string resetDone = db.scalar("SELECT clock_timestamp()");
  auto after = pool.query(Context::background(),
                          "SELECT current_setting('default_toast_compression'), backend_start < $1::timestamptz "
                          "FROM pg_stat_activity WHERE pid = pg_backend_pid()",
                          {resetDone});
  ASSERT_TRUE(after.ok()) << after.error().message();
  ASSERT_EQ(after->size(), 1);
  EXPECT_TRUE(after->front().getBool(1)) << "not the reset's session";
  EXPECT_EQ(after->front().getText(0), sessionDefault);
}

// A connection that holds the demo lock makes the reset wait at its first
// statement; when the caller's deadline passes first, the reset gives up
// there and leaves the data alone.
TEST(ResetDemo, WaitsForTheLockUntilTheDeadline) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  seedExisting(db);
  const Rows before = db.query(kSnapshot);

  double waited = 0;
  Result<demo::DemoResetResult> res = Error::make("not run");
  {
    testing::Session holder(db.dsn());
    ASSERT_EQ(holder.tryExec("BEGIN; SELECT pg_advisory_xact_lock(" + std::to_string(demo::kResetLockKey) + ")"), "");
    auto start = std::chrono::steady_clock::now();
    res = reset(db, demoInput(), Context::background().withTimeout(std::chrono::milliseconds(700)));
    waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    holder.tryExec("COMMIT");
  }

  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().message().rfind("lock demo reset: ", 0), 0u) << res.error().message();
  EXPECT_TRUE(res.error().is(pg::kErrDeadlineExceeded)) << res.error().message();
  EXPECT_GE(waited, 0.6);
  EXPECT_LT(waited, 10.0);
  EXPECT_EQ(db.query(kSnapshot), before);
  // Nothing of the abandoned reset stays behind on the server (its backend
  // may take a moment to go away after the client left).
  std::string locks;
  testing::eventually(
      [&] {
        locks = db.scalar(
            "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' "
            "AND database = (SELECT oid FROM pg_database WHERE datname = current_database())");
        return locks == "0";
      },
      std::chrono::seconds(5), std::chrono::milliseconds(100));
  EXPECT_EQ(locks, "0");
}

TEST(ResetDemo, UnreachableDatabaseFailsWithTheClientError) {
  pg::Pool pool("host=/nonexistent/verdanel-socket-dir port=1 dbname=none connect_timeout=2");
  auto res = resetDemo(Context::background(), pool, demoInput());
  ASSERT_FALSE(res.ok());
  // The begin's own error, without a step's prefix.
  EXPECT_EQ(res.error().message().find("lock demo reset"), std::string::npos) << res.error().message();
  EXPECT_NE(res.error().message().find("/nonexistent/verdanel-socket-dir"), std::string::npos) << res.error().message();
}

}  // namespace
}  // namespace verdanel::demo
