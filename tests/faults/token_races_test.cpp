// Invitations racing each other and racing an activation of the same
// account: at most one activation token ever exists, and an active account
// holds none.
#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "faults/fault_support.hpp"

namespace verdanel::faults {
namespace {

RunResult tool(const std::string& dsn, const std::vector<std::string>& args) {
  return runVerdanel(args, withEnv(toolEnv(dsn), ""));
}

// Runs every job on its own thread while the test holds the tokens table,
// and lets go once `waiters` of the tool's sessions wait for a lock (on the
// table or on the account's row): every job has then read the account and
// none has written a token.
std::vector<RunResult> heldAtTheTokens(const std::string& dsn, int waiters,
                                       const std::vector<std::function<RunResult()>>& jobs) {
  Session holder(dsn);
  Session watcher(dsn);
  EXPECT_EQ(holder.tryExec("BEGIN; LOCK TABLE tokens IN EXCLUSIVE MODE"), "");
  std::vector<RunResult> results(jobs.size());
  std::latch start(static_cast<std::ptrdiff_t>(jobs.size()));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      results[i] = jobs[i]();
    });
  }
  std::string seen = waitForRow(watcher,
                                "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                "AND application_name = 'verdanel' AND wait_event_type = 'Lock' HAVING count(*) = " +
                                    std::to_string(waiters),
                                4);
  EXPECT_EQ(seen, std::to_string(waiters)) << "the commands never all waited at once";
  EXPECT_EQ(holder.tryExec("COMMIT"), "");
  for (auto& t : threads) t.join();
  return results;
}

constexpr const char* kActivationTokens =
    "SELECT count(*) FROM tokens t JOIN users u ON u.id = t.user_id "
    "WHERE u.email = 'ina@example.org' AND t.scope = 'activation'";

TEST(TokenRaces, TwoInvitationsAtOnceLeaveOneActivationToken) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  Session s(db.dsn());
  ASSERT_EQ(s.tryExec("INSERT INTO users (name, email, password_hash, activated) VALUES ('Ina', 'ina@example.org', "
                      "'h', false)"),
            "");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto invite = [&] { return tool(db.dsn(), {"-json", "users", "invite", "--email", "ina@example.org"}); };
    auto results = heldAtTheTokens(db.dsn(), 2, {invite, invite});
    std::vector<std::string> printed;
    for (const auto& r : results) {
      ASSERT_EQ(r.status, 0) << r.err;
      std::size_t at = r.out.find("\"activation_token\": \"");
      ASSERT_NE(at, std::string::npos) << r.out;
      printed.push_back(r.out.substr(at + 21, 26));
    }
    ASSERT_NE(printed[0], printed[1]);
    EXPECT_EQ(s.scalar(kActivationTokens), "1");
    // The token left is the one of the invitation that ran last.
    std::string left = s.scalar("SELECT encode(hash, 'hex') FROM tokens WHERE scope = 'activation'");
    std::string last;
    for (const auto& p : printed) {
      if (s.scalar("SELECT encode(sha256(convert_to('" + p + "', 'UTF8')), 'hex')") == left) last = p;
    }
    EXPECT_FALSE(last.empty()) << "the stored token is neither of the printed ones";
  }
}

TEST(TokenRaces, InvitationRacingActivationLeavesNoActivationToken) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  Session s(db.dsn());
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(s.tryExec("DELETE FROM users; INSERT INTO users (name, email, password_hash, activated) "
                        "VALUES ('Ina', 'ina@example.org', 'h', false)"),
              "");
    auto results = heldAtTheTokens(db.dsn(), 2,
                                   {[&] {
                                      return tool(db.dsn(), {"users", "invite", "--email", "ina@example.org"});
                                    },
                                    [&] {
                                      return tool(db.dsn(), {"users", "activate", "--email", "ina@example.org"});
                                    }});
    const RunResult& invited = results[0];
    const RunResult& activated = results[1];
    EXPECT_EQ(activated.status, 0) << activated.err;
    // The invitation either ran first (and its token was removed by the
    // activation) or found the account already active.
    if (invited.status != 0) { EXPECT_EQ(invited.err, "error: user ina@example.org is already active\n"); }
    EXPECT_EQ(s.scalar("SELECT activated::text FROM users"), "true");
    EXPECT_EQ(s.scalar(kActivationTokens), "0");
  }
}

}  // namespace
}  // namespace verdanel::faults
