// Many processes at once against one database: demo resets queue behind
// their advisory lock, and the unique address decides between concurrent
// account creations.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "demo/reset_demo.hpp"
#include "faults/fault_support.hpp"

namespace verdanel::faults {
namespace {

// Runs job(i) for i in [0, n), all on their own threads released at once.
std::vector<RunResult> allAtOnce(int n, const std::function<RunResult(int)>& job) {
  std::vector<RunResult> results(static_cast<std::size_t>(n));
  std::latch start(n);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      results[static_cast<std::size_t>(i)] = job(i);
    });
  }
  for (auto& t : threads) t.join();
  return results;
}

TEST(Concurrency, TenResetsAtOnceRunOneAfterAnother) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  Session watcher(db.dsn());

  // The test holds the resets' lock until all ten wait for it, so that they
  // truly run at the same time; then they queue behind it.
  Session holder(db.dsn());
  ASSERT_EQ(holder.tryExec("SELECT pg_advisory_lock(" + std::to_string(demo::kResetLockKey) + ")"), "");
  std::string waiting;
  std::thread release([&] {
    waiting = waitForRow(watcher,
                         "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                         "AND application_name = 'verdanel' AND wait_event = 'advisory' HAVING count(*) = 10",
                         30);
    EXPECT_EQ(holder.tryExec("SELECT pg_advisory_unlock_all()"), "");
  });
  auto results = allAtOnce(10, [&](int i) {
    return runVerdanel(
        {"--yes", "demo", "reset", "--password-stdin", "--email", "demo" + std::to_string(i) + "@example.com"},
        withEnv(toolEnv(db.dsn()), kDemoPassword + "\n"));
  });
  release.join();
  EXPECT_EQ(waiting, "10") << "the ten resets never all waited at once";

  int succeeded = 0;
  int timedOut = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const RunResult& r = results[i];
    if (r.status == 0) {
      ++succeeded;
      EXPECT_EQ(r.out.rfind("Demo reset complete.\nLogin: demo" + std::to_string(i) + "@example.com\n", 0), 0u)
          << r.out;
      EXPECT_EQ(r.err, "");
    } else {
      ++timedOut;
      EXPECT_EQ(r.err, "error: reset demo data: lock demo reset: context deadline exceeded\n") << "reset " << i;
    }
  }
  std::printf("ten resets at once, all waiting for the lock: %d succeeded in turn, %d ended at their deadline\n",
              succeeded, timedOut);
  EXPECT_GE(succeeded, 1);

  // One demo garden with its custom role, written by one reset.
  EXPECT_EQ(watcher.scalar("SELECT count(*) FROM gardens"), "1");
  EXPECT_EQ(watcher.scalar("SELECT count(*) FROM roles WHERE NOT system"), "1");
  EXPECT_EQ(watcher.scalar("SELECT count(*) FROM roles r JOIN gardens g ON r.name = 'erntehilfe-' || g.id "
                           "AND r.garden_id = g.id"),
            "1");
  EXPECT_EQ(watcher.scalar("SELECT count(*) FROM users"), "3");
  EXPECT_EQ(watcher.scalar("SELECT count(*) FROM species_categories"), "6");
  EXPECT_EQ(watcher.scalar("SELECT (SELECT count(*) FROM images) || '/' || (SELECT count(*) FROM locations) || '/' || "
                           "(SELECT count(*) FROM species) || '/' || (SELECT count(*) FROM plants) || '/' || "
                           "(SELECT count(*) FROM tasks) || '/' || (SELECT count(*) FROM journal_entries)"),
            "3/8/12/16/16/6");
}

RunResult createUser(const std::string& dsn, const std::string& name, const std::string& email) {
  return runVerdanel({"users", "create", "--name", name, "--email", email, "--active", "--password-stdin"},
                     withEnv(toolEnv(dsn), "geheimes-passwort-1\n"));
}

TEST(Concurrency, TwentyAccountsWithDistinctAddressesAtOnce) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  auto results = allAtOnce(20, [&](int i) {
    return createUser(db.dsn(), "Nutzer " + std::to_string(i), "nutzer" + std::to_string(i) + "@example.com");
  });
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].status, 0) << i << ": " << results[i].err;
    EXPECT_NE(results[i].out.find("Email:   nutzer" + std::to_string(i) + "@example.com\n"), std::string::npos)
        << results[i].out;
  }
  Session s(db.dsn());
  EXPECT_EQ(
      s.scalar("SELECT count(DISTINCT email) || '/' || count(*) FROM users WHERE email LIKE 'nutzer%@example.com'"),
      "20/20");
}

TEST(Concurrency, TwentyAccountsWithTheSameAddressAtOnce) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  auto results =
      allAtOnce(20, [&](int i) { return createUser(db.dsn(), "Nutzer " + std::to_string(i), "gleich@example.com"); });
  int created = 0;
  int refused = 0;
  std::string winner;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const RunResult& r = results[i];
    if (r.status == 0) {
      ++created;
      winner = "Nutzer " + std::to_string(i);
      EXPECT_NE(r.out.find("Name:    " + winner + "\n"), std::string::npos) << r.out;
    } else {
      ++refused;
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "error: a user with email gleich@example.com already exists\n");
    }
  }
  EXPECT_EQ(created, 1);
  EXPECT_EQ(refused, 19);
  Session s(db.dsn());
  EXPECT_EQ(s.scalar("SELECT count(*) FROM users"), "1");
  EXPECT_EQ(s.scalar("SELECT name FROM users WHERE email = 'gleich@example.com'"), winner);
}

// The database or the tool's role may default to a stricter isolation
// level than the statements are written for. Under one, a statement that
// waited for a row or a lock would see a snapshot older than what it waited
// for, and fail with a serialization error (40001). The case's commands all
// wait at once behind the test's own session, which then lets them go.
TEST(Concurrency, StricterDefaultIsolationFailsNoCommand) {
  VERDANEL_REQUIRE_DB();
  struct Case {
    std::string what;
    std::string level;
    bool roleDefault;  // else the database's
  };
  const std::vector<Case> cases{
      {"repeatable read, database default", "repeatable read", false},
      {"serializable, database default", "serializable", false},
      {"repeatable read, role default", "repeatable read", true},
      {"serializable, role default", "serializable", true},
  };
  const std::vector<std::vector<std::string>> writes{
      {"users", "set-role", "--email", "bea@example.com", "--role", "application:admin"},
      {"users", "deactivate", "--email", "bea@example.com"},
      {"users", "activate", "--email", "bea@example.com"},
  };
  constexpr int kResets = 3;
  struct Outcome {
    std::string defaultSeen;  // what a new session of the database gets
    std::string resetsWaited, writesWaited;
    std::vector<RunResult> resets, writes;
    std::string gardens, beasRows;
  };
  std::vector<Outcome> outcomes(cases.size());
  parallelFor(static_cast<int>(cases.size()), static_cast<int>(cases.size()), [&](int, int i) {
    const Case& c = cases[static_cast<std::size_t>(i)];
    Outcome& o = outcomes[static_cast<std::size_t>(i)];
    TestDatabase db;
    // A garden from an earlier reset, which the next wipes.
    if (runReset(db.dsn()).status != 0) return;
    db.query(std::string("DO $$ BEGIN EXECUTE format('ALTER ") +
             (c.roleDefault ? "ROLE %I IN DATABASE %I" : "DATABASE %2$I") +
             " SET default_transaction_isolation = %L', current_user, current_database(), '" + c.level + "'); END $$");
    Session watcher(db.dsn());
    o.defaultSeen = watcher.scalar("SHOW default_transaction_isolation");

    // Resets behind their advisory lock.
    Session holder(db.dsn());
    EXPECT_EQ(holder.tryExec("SELECT pg_advisory_lock(" + std::to_string(demo::kResetLockKey) + ")"), "");
    std::thread release([&] {
      o.resetsWaited = waitForRow(watcher,
                                  "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                  "AND application_name = 'verdanel' AND wait_event = 'advisory' HAVING count(*) = " +
                                      std::to_string(kResets),
                                  30);
      EXPECT_EQ(holder.tryExec("SELECT pg_advisory_unlock_all()"), "");
    });
    o.resets = allAtOnce(kResets, [&](int) { return runReset(db.dsn()); });
    release.join();

    // Writes to Bea's row behind the test's own uncommitted update of it
    // (she comes after the resets, which wipe every account).
    db.query("INSERT INTO users (name, email, password_hash, activated) VALUES ('Bea', 'bea@example.com', 'x', true)");
    EXPECT_EQ(holder.tryExec("BEGIN; UPDATE users SET name = 'Bea B.' WHERE email = 'bea@example.com'"), "");
    std::thread commit([&] {
      o.writesWaited = waitForRow(watcher,
                                  "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                  "AND application_name = 'verdanel' AND wait_event_type = 'Lock' HAVING count(*) = " +
                                      std::to_string(writes.size()),
                                  30);
      EXPECT_EQ(holder.tryExec("COMMIT"), "");
    });
    o.writes = allAtOnce(static_cast<int>(writes.size()), [&](int w) {
      return runVerdanel(writes[static_cast<std::size_t>(w)], withEnv(toolEnv(db.dsn())));
    });
    commit.join();
    o.gardens = watcher.scalar("SELECT count(*) FROM gardens");
    o.beasRows = watcher.scalar("SELECT count(*) FROM users WHERE email = 'bea@example.com' AND name = 'Bea B.'");
  });

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Outcome& o = outcomes[i];
    SCOPED_TRACE(c.what);
    ASSERT_EQ(o.defaultSeen, c.level) << "the stricter default never applied";
    EXPECT_EQ(o.resetsWaited, std::to_string(kResets)) << "the resets never all waited at once";
    ASSERT_EQ(o.resets.size(), static_cast<std::size_t>(kResets));
    for (const RunResult& r : o.resets) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(o.gardens, "1");
    EXPECT_EQ(o.writesWaited, std::to_string(writes.size())) << "the writes never all waited at once";
    ASSERT_EQ(o.writes.size(), writes.size());
    for (std::size_t w = 0; w < writes.size(); ++w) {
      EXPECT_EQ(o.writes[w].status, 0) << writes[w][1] << ": " << o.writes[w].err;
      EXPECT_EQ(o.writes[w].err, "") << writes[w][1];
    }
    EXPECT_EQ(o.beasRows, "1");
  }
}

}  // namespace
}  // namespace verdanel::faults
