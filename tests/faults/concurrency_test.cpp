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

}  // namespace
}  // namespace verdanel::faults
