// A listing larger than the memory the process may have: under an address
// space limit, the members of a garden of 3000 accounts with 100 kB names
// each (300 MB as text) cannot be held, and the tool ends with one error
// line and status 1 instead of dying of the exception. The same limit lets
// it list a small garden, so the failure is the size's.
#include <gtest/gtest.h>

#include <string>

#include "users_fixture.hpp"

namespace verdanel {
namespace {

using testing::RunResult;

class OutOfMemory : public testing::userstest::CommandTest {
 protected:
  RunResult limited(const std::string& garden) {
    testing::RunOptions o = testing::withEnv({{"VERDANEL_DB_DSN", db_->dsn()}});
    o.wrapper = {"/usr/bin/prlimit", "--as=" + std::to_string(150 << 20), "--"};
    return testing::runVerdanel({"gardens", "members", "--garden-id", garden}, o);
  }
};

TEST_F(OutOfMemory, ALargeGardenIsOneErrorLine) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves far more address space than the limit; the release build runs this";
#endif
  const std::string small = db_->scalar("INSERT INTO gardens (name) VALUES ('Klein') RETURNING id");
  const std::string large = db_->scalar("INSERT INTO gardens (name) VALUES ('Gross') RETURNING id");
  ASSERT_EQ(db_->tryExec("INSERT INTO users (name, email, password_hash) SELECT repeat('x', 100000) || i, "
                         "'u' || i || '@example.org', 'h' FROM generate_series(1, 3000) i;"
                         "INSERT INTO garden_members (garden_id, user_id, role) SELECT " +
                         large +
                         ", id, 'member' FROM users;"
                         "INSERT INTO garden_members (garden_id, user_id, role) SELECT " +
                         small + ", id, 'owner' FROM users WHERE id = 1"),
            "");
  RunResult r = limited(small);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("EMAIL ", 0), 0u);
  EXPECT_NE(r.out.find("\nu1@example.org  " + std::string(100000, 'x') + "1  owner  "), std::string::npos);

  r = limited(large);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: out of memory\n");
}

}  // namespace
}  // namespace verdanel
