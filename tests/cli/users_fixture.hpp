// End-to-end fixture of the account and membership commands: a scratch
// database, a scratch folder for the mail file, and the built binary run
// against both.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_binary.hpp"
#include "support/test_db.hpp"

namespace verdanel::testing::userstest {

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VERDANEL_REQUIRE_DB();
    db_ = std::make_unique<TestDatabase>();
    // Times in the tables are shown in the server's zone; fix it.
    ASSERT_EQ(db_->tryExec("ALTER DATABASE " + db_->name() + " SET timezone = 'UTC'"), "");
    std::string tmpl = (std::filesystem::temp_directory_path() / "verdanel-users-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    scratch_ = tmpl;
    mailFile_ = scratch_ + "/mails.log";
  }
  void TearDown() override {
    if (!scratch_.empty()) std::filesystem::remove_all(scratch_);
  }

  // Runs verdanel on the scratch database with the mail going to the
  // scratch file; extra entries add to or replace the environment.
  RunResult run(const std::vector<std::string>& args, const std::string& input = "",
                const std::map<std::string, std::string>& extra = {}) {
    std::map<std::string, std::string> env = {
        {"VERDANEL_DB_DSN", db_->dsn()},
        {"VERDANEL_SMTP_MODE", "file"},
        {"VERDANEL_SMTP_FILE_PATH", mailFile_},
        {"VERDANEL_WEB_BASE_URL", "https://garten.example"},
    };
    for (const auto& [k, v] : extra) env[k] = v;
    return runVerdanel(args, withEnv(env, input));
  }

  // Runs the words and expects a failure that prints nothing and writes
  // err (the whole of standard error).
  void expectFailure(const std::vector<std::string>& args, const std::string& err, const std::string& input = "",
                     const std::map<std::string, std::string>& extra = {}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    RunResult r = run(args, input, extra);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err);
  }

  // Inserts an account directly; returns its id.
  int64_t addUser(const std::string& name, const std::string& email, bool activated,
                  const std::string& createdAt = "2026-05-01 10:00:00+00") {
    return std::stoll(
        db_->scalar("INSERT INTO users (name, email, password_hash, activated, created_at, updated_at) "
                    "VALUES ('" +
                    name + "', '" + email + "', 'h', " + (activated ? "true" : "false") + ", '" + createdAt + "', '" +
                    createdAt + "') RETURNING id"));
  }

  std::string readMailFile() const {
    std::ifstream in(mailFile_, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::unique_ptr<TestDatabase> db_;
  std::string scratch_;
  std::string mailFile_;
};

}  // namespace verdanel::testing::userstest
