// A result larger than the memory the process may have: under an address
// space limit, the gardens of an account that is in 3000 gardens with
// 100 kB names each (300 MB as text) cannot be held, and the tool ends with
// one error line and status 1 instead of dying of the exception. The same
// limit lets it show an account of one garden, so the failure is the
// size's; and a streamed listing of as much text stays within it.
#include <gtest/gtest.h>

#include <string>

#include "users_fixture.hpp"

namespace verdanel {
namespace {

using testing::RunResult;

class OutOfMemory : public testing::userstest::CommandTest {
 protected:
  RunResult limited(const std::vector<std::string>& args) {
    testing::RunOptions o = testing::withEnv({{"VERDANEL_DB_DSN", db_->dsn()}});
    o.wrapper = {"/usr/bin/prlimit", "--as=" + std::to_string(150 << 20), "--"};
    return testing::runVerdanel(args, o);
  }
};

TEST_F(OutOfMemory, AResultLargerThanMemoryIsOneErrorLine) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves far more address space than the limit; the release build runs this";
#endif
  ASSERT_EQ(
      db_->tryExec("INSERT INTO users (id, name, email, password_hash) VALUES "
                   "(1, 'Viele', 'viele@example.org', 'h'), (2, 'Eine', 'eine@example.org', 'h');"
                   "INSERT INTO gardens (id, name) SELECT i, repeat('x', 100000) || i FROM generate_series(1, 3000) i;"
                   "INSERT INTO garden_members (garden_id, user_id, role) SELECT id, 1, 'member' FROM gardens;"
                   "INSERT INTO garden_members (garden_id, user_id, role) VALUES (1, 2, 'owner')"),
      "");
  RunResult r = limited({"users", "gardens", "--email", "eine@example.org"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(std::string(100000, 'x') + "1"), std::string::npos);

  r = limited({"users", "gardens", "--email", "viele@example.org"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: out of memory\n");

  // The gardens' listing holds one row at a time: all 300 MB of it print,
  // the same bytes as without the limit (counted and summed on the way out).
  auto summed = [&](const std::string& limit) {
    testing::RunOptions o = testing::withEnv({{"VERDANEL_DB_DSN", db_->dsn()}});
    o.wrapper = {"/bin/bash", "-c", "set -o pipefail; " + limit + "\"$@\" | cksum", "sh"};
    return testing::runVerdanel({"gardens", "list"}, o);
  };
  RunResult whole = summed("");
  ASSERT_EQ(whole.status, 0) << whole.err;
  r = summed("/usr/bin/prlimit --as=" + std::to_string(150 << 20) + " -- ");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, whole.out);
  const std::string size = whole.out.substr(whole.out.find(' ') + 1);
  EXPECT_GT(std::stoll(size), 300000000) << whole.out;
}

}  // namespace
}  // namespace verdanel
