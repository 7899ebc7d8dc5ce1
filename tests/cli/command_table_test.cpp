// The command table and what is read from it: the usage text, the answers
// to a group word without a command, and the rules a new row must keep.
#include "cli/command_table.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/io.hpp"

namespace verdanel::cli {
namespace {

TEST(CommandTable, UsageText) {
  EXPECT_EQ(usageText(),
            "Verdanel administration CLI\n"
            "\n"
            "Usage:\n"
            "  verdanel [global options] users create --name NAME --email EMAIL (--active|--invite) [--role ROLE] "
            "[options]\n"
            "  verdanel [global options] users list\n"
            "  verdanel [global options] users show --email EMAIL\n"
            "  verdanel [global options] users activate|deactivate --email EMAIL\n"
            "  verdanel [global options] users invite --email EMAIL [--send-email]\n"
            "  verdanel [global options] users reset-password --email EMAIL [options]\n"
            "  verdanel [global options] users set-role --email EMAIL --role ROLE\n"
            "  verdanel [global options] gardens add-user --garden-id ID --email EMAIL [--role ROLE]\n"
            "  verdanel [global options] db ping\n"
            "  verdanel --yes demo reset --password-stdin [--name NAME] [--email EMAIL]\n"
            "  verdanel [global options] version\n"
            // The commands added later follow the first set, which stays as it was.
            "  verdanel [global options] users list [--active|--inactive] [--role ROLE] [--search TEXT]\n"
            "  verdanel [global options] users delete --email EMAIL\n"
            "  verdanel [global options] gardens list\n"
            "  verdanel [global options] gardens members --garden-id ID\n"
            "  verdanel [global options] gardens remove-user --garden-id ID --email EMAIL\n"
            "  verdanel [global options] mail test --to EMAIL\n"
            "\n"
            "Global options:");
}

// None of these runs a command, so no store is needed.
TEST(CommandTable, GroupWordWithoutACommand) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"users"},
       "missing users command: create, list, show, activate, deactivate, invite, reset-password, or set-role"},
      {{"users", "remove"}, "unknown users command \"remove\""},
      {{"gardens"}, "missing gardens command: add-user"},
      {{"gardens", "add"}, "unknown gardens command \"add\""},
      {{"mail"}, "missing mail command: test"},
      {{"mail", "send"}, "unknown mail command \"send\""},
      {{"db"}, "usage: verdanel db ping"},
      {{"db", "pong"}, "usage: verdanel db ping"},
      {{"demo"}, "usage: verdanel --yes demo reset --password-stdin [--name NAME] [--email EMAIL]"},
      {{"demo", "Reset"}, "usage: verdanel --yes demo reset --password-stdin [--name NAME] [--email EMAIL]"},
      {{"garden", "list"}, "unknown command \"garden\"; run verdanel help"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    StringReader in("");
    StringWriter out, err;
    Application app;
    app.stdIn = &in;
    app.stdOut = &out;
    app.stdErr = &err;
    EXPECT_EQ(dispatch(app, Context::background(), Config{}, nullptr, c.words).message(), c.message);
    EXPECT_FALSE(app.audit.active());
    EXPECT_EQ(out.text, "");
    EXPECT_EQ(err.text, "");
  }
}

// A usage line without a command adds to the command of its words above it;
// each command is one row; a group needs one thing; a group answered with a
// usage line has that one command.
TEST(CommandTable, RowsAreConsistent) {
  std::set<std::string> runnable;
  std::map<std::string, Needs> needs;
  std::map<std::string, int> commandsInGroup;
  std::set<std::string> usageGroups;
  for (const Command& c : commandTable()) {
    const std::string path = c.path();
    SCOPED_TRACE(path);
    const std::string group(c.group);
    if (c.run == nullptr) {
      EXPECT_TRUE(runnable.count(path)) << "a usage line for no command above it";
      EXPECT_FALSE(c.synopsis.empty());
    } else {
      EXPECT_TRUE(runnable.insert(path).second) << "two rows run the same command";
      ++commandsInGroup[group];
      if (c.missing == Missing::kUsage) usageGroups.insert(group);
    }
    if (!c.synopsis.empty()) { EXPECT_NE(c.synopsis.find(path), std::string::npos) << c.synopsis; }
    auto [it, first] = needs.emplace(group, c.needs);
    EXPECT_TRUE(first || it->second == c.needs) << "the rows of one group need different things";
  }
  for (const std::string& group : usageGroups) EXPECT_EQ(commandsInGroup[group], 1) << group;
  EXPECT_EQ(needsOf("mail"), Needs::kNothing);
  EXPECT_EQ(needsOf("version"), Needs::kNothing);
  EXPECT_EQ(needsOf("users"), Needs::kDatabase);
  EXPECT_EQ(needsOf("frobnicate"), Needs::kDatabase);
}

}  // namespace
}  // namespace verdanel::cli
