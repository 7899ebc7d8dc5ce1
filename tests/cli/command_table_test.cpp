// The command table and what is read from it: the usage text, the answers
// to a group word without a command, the audit record and production
// question each row asks for, and the rules a new row must keep.
#include "cli/entry/command_table.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands/table.hpp"
#include "cli/output/io.hpp"
#include "support/fake_store.hpp"

namespace verdanel::cli {
namespace {

TEST(CommandTable, UsageText) {
  EXPECT_EQ(usageText(commandTable()),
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
            "  verdanel [global options] users import --file FILE (--active|--invite) [--send-email] [--skip-existing] "
            "[--dry-run]\n"
            "  verdanel [global options] users list [--pending|--lapsed|--deactivated] [--role ROLE] [--search TEXT]\n"
            "  verdanel [global options] users cull --lapsed-for DAYS [--dry-run]\n"
            "  verdanel [global options] users update (--email EMAIL | --id ID) [--new-email EMAIL] [--name NAME] "
            "[--dry-run]\n"
            "  verdanel [global options] users list --deleted [--role ROLE] [--search TEXT]\n"
            "  verdanel [global options] users restore (--email EMAIL | --id ID) [--activate]\n"
            "  verdanel [global options] users purge (--email EMAIL | --id ID) [--dry-run]\n"
            "  verdanel [global options] users gardens (--email EMAIL | --id ID)\n"
            "  verdanel [global options] gardens set-role --garden-id ID (--email EMAIL | --user-id ID) --role ROLE "
            "[--dry-run]\n"
            "  verdanel [global options] users delete --email EMAIL --dry-run\n"
            "  verdanel [global options] users deactivate --email EMAIL --dry-run\n"
            "  verdanel [global options] gardens remove-user --garden-id ID --email EMAIL --dry-run\n"
            "  verdanel [global options] db check\n"
            "  verdanel [global options] users export [--format csv|ndjson] "
            "[--active|--inactive|--pending|--lapsed|--deactivated] [--role ROLE] [--search TEXT]\n"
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
      // Every command of the group, in the order of the usage text.
      {{"users"},
       "missing users command: create, list, show, activate, deactivate, invite, reset-password, set-role, delete, "
       "import, cull, update, restore, purge, gardens, or export"},
      {{"users", "remove"}, "unknown users command \"remove\""},
      {{"gardens"}, "missing gardens command: add-user, list, members, remove-user, or set-role"},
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
    app.commands = commandTable();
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
// usage line answers with its first command's (db: the ping's, as before the
// check was added), and no other row of it is marked so.
TEST(CommandTable, RowsAreConsistent) {
  std::set<std::string> runnable;
  std::map<std::string, Needs> needs;
  std::map<std::string, int> usageRows;
  std::map<std::string, std::string> firstCommand, usageCommand;
  for (const Command& c : commandTable()) {
    const std::string path = c.path();
    SCOPED_TRACE(path);
    const std::string group(c.group);
    if (c.run == nullptr) {
      EXPECT_TRUE(runnable.count(path)) << "a usage line for no command above it";
      EXPECT_FALSE(c.synopsis.empty());
    } else {
      EXPECT_TRUE(runnable.insert(path).second) << "two rows run the same command";
      firstCommand.emplace(group, path);
      if (c.missing == Missing::kUsage) {
        ++usageRows[group];
        usageCommand.emplace(group, path);
      }
    }
    if (!c.synopsis.empty()) { EXPECT_NE(c.synopsis.find(path), std::string::npos) << c.synopsis; }
    auto [it, first] = needs.emplace(group, c.needs);
    EXPECT_TRUE(first || it->second == c.needs) << "the rows of one group need different things";
  }
  for (const auto& [group, rows] : usageRows) {
    EXPECT_EQ(rows, 1) << group;
    EXPECT_EQ(usageCommand[group], firstCommand[group]) << group;
  }
  EXPECT_EQ(needsOf(commandTable(), "mail"), Needs::kNothing);
  EXPECT_EQ(needsOf(commandTable(), "version"), Needs::kNothing);
  EXPECT_EQ(needsOf(commandTable(), "users"), Needs::kDatabase);
  EXPECT_EQ(needsOf(commandTable(), "frobnicate"), Needs::kDatabase);
}

// The words after the command's own in its usage line, with the required
// options given a sample value and the optional ones left out: what the
// command needs to get past its checks. "--yes" in front of a line is the
// global option and is left to the configuration.
// With optional, the optional options that take a value ("[--role ROLE]")
// are given too, and "[options]" stands for its sample value when it has
// one.
std::vector<std::string> sampleWords(const Command& row, const std::map<std::string, std::string>& values,
                                     bool optional = false) {
  std::string_view synopsis = row.synopsis;
  std::istringstream in{std::string(synopsis)};
  // A value for the group's own use of a placeholder ("gardens:ROLE") comes
  // before the placeholder's.
  auto sample = [&](const std::string& placeholder) {
    if (auto it = values.find(std::string(row.group) + ":" + placeholder); it != values.end()) return it->second;
    if (auto it = values.find(placeholder); it != values.end()) return it->second;
    return std::string();
  };
  std::vector<std::string> words;
  std::string w;
  bool pastPath = false;
  while (in >> w) {
    if (!pastPath) {
      // The command's own words end at the first option after the name.
      if (w.rfind("-", 0) != 0 && w != "[global" && w != "options]" && w.find(row.group) == std::string::npos &&
          (row.name.empty() || w.find(row.name) != std::string::npos)) {
        pastPath = true;
      }
      continue;
    }
    if (w.front() == '[') {
      std::string group = w;
      while (group.back() != ']' && in >> w) group += " " + w;
      if (!optional) continue;
      std::istringstream inner(group.substr(1, group.size() - 2));
      std::vector<std::string> parts;
      while (inner >> w) parts.push_back(w);
      if (parts.size() == 2 && parts[0].rfind("--", 0) == 0 && !sample(parts[1]).empty()) {
        words.push_back(parts[0]);
        words.push_back(sample(parts[1]));
      } else if (auto it = values.find(group); it != values.end()) {
        words.push_back(it->second);
      }
      continue;
    }
    if (w.front() == '(') {
      // "(--email EMAIL | --id ID)": the first of the alternatives.
      std::string group = w.substr(1);
      while (group.back() != ')' && in >> w) group += " " + w;
      std::istringstream first(group.substr(0, group.find_first_of("|)")));
      while (first >> w) words.push_back(sample(w).empty() ? w : sample(w));
      continue;
    }
    words.push_back(sample(w).empty() ? w : sample(w));
  }
  return words;
}

// The entry begins the audit record of every row that changes something,
// whatever the command then makes of its words, and of no other row.
TEST(CommandTable, TheEntryBeginsTheAuditRecordOfEveryChange) {
  for (const Command& c : commandTable()) {
    if (c.run == nullptr || c.options == Options::kNone) continue;
    SCOPED_TRACE(c.path());
    StringReader in("");
    StringWriter out, err;
    testing::FakeStore st;  // fails the test on any call
    Application app;
    app.commands = commandTable();
    app.stdIn = &in;
    app.stdOut = &out;
    app.stdErr = &err;
    Config cfg;
    cfg.yes = true;
    cfg.demoResetEnabled = true;
    std::vector<std::string> words{std::string(c.group)};
    if (!c.name.empty()) words.emplace_back(c.name);
    words.emplace_back("--no-such-option");
    Error outcome = dispatch(app, Context::background(), cfg, &st, words);
    EXPECT_EQ(outcome.message(), "flag provided but not defined: -no-such-option");
    EXPECT_EQ(app.audit.active(), c.audited());
    if (c.audited()) { EXPECT_EQ(app.audit.command(), c.path()); }
  }
}

// A harmful change names what it is about to do in production and stops at
// any answer but y, before it reaches the store; its question is the row's,
// filled in with the values recorded for the audit. The other rows carry no
// question.
TEST(CommandTable, HarmfulChangesAskTheirRowsQuestionFirst) {
  const std::map<std::string, std::string> values = {
      {"EMAIL", "ops@example.org"}, {"ID", "7"}, {"NAME", "Olga"}, {"ROLE", "application:user"}};
  const std::map<std::string, std::string> recorded = {{"email", "ops@example.org"}, {"garden", "7"}};
  std::string lastSynopsis;
  int harmful = 0;
  for (const Command& c : commandTable()) {
    if (!c.synopsis.empty()) lastSynopsis = c.synopsis;
    if (c.run == nullptr) continue;
    SCOPED_TRACE(c.path());
    if (c.effect != Effect::kHarms) {
      EXPECT_TRUE(c.confirm.empty()) << c.confirm;
      continue;
    }
    ++harmful;
    ASSERT_FALSE(c.confirm.empty()) << "a harmful change without its production question";
    // {key} holes name values that the command records.
    std::string want(c.confirm);
    static const std::regex hole("\\{([a-z]+)\\}");
    std::smatch m;
    while (std::regex_search(want, m, hole)) {
      auto it = recorded.find(m[1]);
      ASSERT_NE(it, recorded.end()) << "no sample value for " << m[0];
      want.replace(static_cast<std::size_t>(m.position(0)), static_cast<std::size_t>(m.length(0)), it->second);
    }
    Command withLine = c;
    withLine.synopsis = lastSynopsis;
    StringReader in("n\n");
    StringWriter out, err;
    testing::FakeStore st;  // fails the test on any call
    Application app;
    app.commands = commandTable();
    app.stdIn = &in;
    app.stdOut = &out;
    app.stdErr = &err;
    Config cfg;
    cfg.environment = "production";
    std::vector<std::string> words{std::string(c.group), std::string(c.name)};
    for (std::string& w : sampleWords(withLine, values)) words.push_back(std::move(w));
    SCOPED_TRACE(::testing::PrintToString(words));
    Error outcome = dispatch(app, Context::background(), cfg, &st, words);
    EXPECT_EQ(outcome.message(), "operation cancelled");
    EXPECT_EQ(err.text, "Production: " + want + ". Continue? [y/N] ");
    EXPECT_EQ(out.text, "");
    EXPECT_TRUE(app.audit.active());
  }
  EXPECT_GE(harmful, 4);
}

// A row that says its command only reads must not call an operation that
// the store interface says writes, and a row that says it changes the
// database must reach one: each usage line's command runs with the words of
// that line, once with the required options alone and once with the
// optional ones that take a value too, against a store that answers every
// call with an empty success and records it.
TEST(CommandTable, OnlyRowsThatChangeSomethingCallAWritingOperation) {
  std::string dir = (std::filesystem::temp_directory_path() / "verdanel-effects-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string importFile = dir + "/accounts.csv";
  std::ofstream(importFile) << "name,email\nOlga,olga@example.org\n";
  const std::map<std::string, std::string> values = {
      {"EMAIL", "ops@example.org"},        {"ID", "7"},    {"NAME", "Olga"}, {"ROLE", "application:user"},
      {"gardens:ROLE", "member"},          {"DAYS", "30"}, {"TEXT", "ol"},   {"FILE", importFile},
      {"[options]", "--generate-password"}};
  std::map<std::string, const Command*> runs;  // the runnable row of each path
  std::map<std::string, bool> wrote;
  std::string lastSynopsis;
  for (const Command& c : commandTable()) {
    if (!c.synopsis.empty()) lastSynopsis = c.synopsis;
    if (c.run != nullptr) runs[c.path()] = &c;
    if (c.needs != Needs::kDatabase) continue;
    ASSERT_TRUE(runs.count(c.path()) != 0) << c.path();
    const Command& row = *runs.at(c.path());
    Command withLine = row;
    withLine.synopsis = lastSynopsis;
    bool reached = false;
    std::string refused;
    for (bool optional : {false, true}) {
      std::vector<std::string> words{std::string(c.group)};
      if (!c.name.empty()) words.emplace_back(c.name);
      for (std::string& w : sampleWords(withLine, values, optional)) words.push_back(std::move(w));
      SCOPED_TRACE(::testing::PrintToString(words));
      StringReader in("Gartenfreude2026\n");
      StringWriter out, err;
      testing::FakeStore st;
      st.answerEverything = true;
      Application app;
      app.commands = commandTable();
      app.stdIn = &in;
      app.stdOut = &out;
      app.stdErr = &err;
      Config cfg;
      cfg.yes = true;
      cfg.demoResetEnabled = true;
      cfg.webBaseURL = kDefaultWebBaseURL;
      cfg.mail.filePath = dir + "/mails.log";
      Error outcome = dispatch(app, Context::background(), cfg, &st, words);
      reached = reached || !st.calls.empty();
      for (store::Operation op : st.calls) {
        const store::OperationInfo& info = store::describe(op);
        if (info.access != store::Access::kWrites) continue;
        wrote[row.path()] = true;
        EXPECT_NE(row.effect, Effect::kReads) << "calls " << info.name << ", but its row says it only reads";
      }
      if (st.calls.empty()) refused += "\n  " + ::testing::PrintToString(words) + ": " + outcome.message();
    }
    EXPECT_TRUE(reached) << "the words of \"" << lastSynopsis << "\" never reach the store:" << refused;
  }
  for (const auto& [path, row] : runs) {
    if (row->needs != Needs::kDatabase || row->effect == Effect::kReads) continue;
    EXPECT_TRUE(wrote[path]) << path << " is a change, but no usage line of it reaches an operation that writes";
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace verdanel::cli
