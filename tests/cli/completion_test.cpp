// The bash completion docs/verdanel.bash-completion, driven the way bash
// drives it: COMP_WORDS and COMP_CWORD set, the function called, COMPREPLY
// read back. The command words, sub-command words and option lists it
// must offer are taken from the built binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "docs/doc_support.hpp"

namespace verdanel::testing::docs {
namespace {

// Splits a command line as bash does for completion, for unquoted words:
// at blanks, and every run of the word-break characters "=" and ":" is a
// word of its own. A line ending in a blank completes an empty word.
std::vector<std::string> compWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) words.push_back(word);
    word.clear();
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    bool isBreak = c == '=' || c == ':';
    if (c == ' ') {
      flush();
    } else if (isBreak != (!word.empty() && (word.back() == '=' || word.back() == ':'))) {
      flush();
      word += c;
    } else {
      word += c;
    }
  }
  flush();
  if (line.empty() || line.back() == ' ') words.push_back("");
  return words;
}

// The sorted candidates that the completion function offers for the last
// word of the line.
std::vector<std::string> complete(const std::string& line) {
  std::vector<std::string> words = compWords(line);
  std::string script =
      "set -u\n"
      "source " +
      shellQuote(sourcePath("docs/verdanel.bash-completion")) +
      "\n"
      "COMP_WORDS=(";
  for (const std::string& w : words) script += shellQuote(w) + " ";
  script +=
      ")\n"
      "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
      "COMP_LINE=" +
      shellQuote(line) +
      "\n"
      "COMP_POINT=${#COMP_LINE}\n"
      "_verdanel verdanel \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
      "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  ShellResult r = runShell("bash --norc --noprofile -c " + shellQuote(script));
  EXPECT_EQ(r.status, 0) << line << "\n" << r.out;
  std::vector<std::string> out;
  for (const std::string& c : splitLines(r.out)) {
    if (!c.empty()) out.push_back(c);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(BashCompletion, OffersTheCommandAndSubCommandWordsOfTheUsage) {
  // Command and sub-command words as the usage lines name them.
  const auto [commands, subcommands] = usageCommandWords();
  ASSERT_EQ(commands, (std::set<std::string>{"db", "demo", "gardens", "help", "mail", "users", "version"}));

  EXPECT_EQ(complete("verdanel "), sorted({commands.begin(), commands.end()}));
  EXPECT_EQ(complete("verdanel --json --dsn x us"), (std::vector<std::string>{"users"}));
  for (const auto& [command, words] : subcommands) {
    EXPECT_EQ(complete("verdanel " + command + " "), sorted(words)) << command;
  }
  EXPECT_EQ(complete("verdanel --dsn=host=x users res"), (std::vector<std::string>{"reset-password", "restore"}));
  EXPECT_EQ(complete("verdanel --dsn=host=x users rese"), (std::vector<std::string>{"reset-password"}));
  EXPECT_EQ(complete("verdanel --env production users set"), (std::vector<std::string>{"set-role"}));
  EXPECT_EQ(complete("verdanel version "), std::vector<std::string>{});
}

TEST(BashCompletion, OffersTheGlobalOptionsBeforeTheCommandWord) {
  std::vector<ListedOption> global = globalOptions();
  ASSERT_FALSE(global.empty());
  EXPECT_EQ(complete("verdanel -"), dashed(global));
  EXPECT_EQ(complete("verdanel --json --w"), (std::vector<std::string>{"--web-base-url"}));
  // The value of a global text option is free text.
  EXPECT_EQ(complete("verdanel --dsn "), std::vector<std::string>{});
  // "--env" is the value of --dsn here, so a command word comes next.
  EXPECT_EQ(complete("verdanel --dsn --env "),
            (std::vector<std::string>{"db", "demo", "gardens", "help", "mail", "users", "version"}));
}

TEST(BashCompletion, OffersTheOptionsOfEachOptionSet) {
  for (const OptionSet& set : optionSets()) {
    std::vector<ListedOption> listed = listedOptions(set);
    std::string line = "verdanel ";
    for (const std::string& w : set.words) line += w + " ";
    EXPECT_EQ(complete(line), dashed(listed)) << line;
    EXPECT_EQ(complete(line + "-"), dashed(listed)) << line;
  }
  EXPECT_EQ(complete("verdanel users create --name Ann --e"), (std::vector<std::string>{"--email"}));
  EXPECT_EQ(complete("verdanel users create -active --g"), (std::vector<std::string>{"--generate-password"}));
  // A word left over after the options ends what can follow.
  EXPECT_EQ(complete("verdanel users show --email ann@example.com extra --"), std::vector<std::string>{});
}

TEST(BashCompletion, OffersTheRolesAsValuesOfRole) {
  const std::vector<std::string> application = {"application:admin", "application:user"};
  const std::vector<std::string> garden = {"admin", "member", "owner", "viewer", "worker"};
  struct Case {
    std::string line;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"verdanel users create --role ", application},
      {"verdanel users set-role --email ann@example.com -role ", application},
      {"verdanel gardens add-user --role ", garden},
      {"verdanel gardens add-user --role w", {"worker"}},
      {"verdanel users list --role ", application},
      {"verdanel users list --inactive --role=application:", {"admin", "user"}},
      // After a colon bash replaces only the part behind it.
      {"verdanel users set-role --role application:a", {"admin"}},
      {"verdanel users create --role=application:", {"admin", "user"}},
      {"verdanel users create --role=application:u", {"user"}},
      // After "=" the value alone replaces the part behind it.
      {"verdanel gardens add-user --role=", garden},
      {"verdanel gardens add-user --role=m", {"member"}},
      {"verdanel users create --role=app", application},
      // Other values are free text; roles belong to --role only.
      {"verdanel users create --name ", {}},
      {"verdanel gardens add-user --garden-id ", {}},
      {"verdanel users invite --email ", {}},
      {"verdanel users list --search ", {}},
      {"verdanel gardens remove-user --garden-id ", {}},
      {"verdanel mail test --to ", {}},
      // The environment names are the values of the global -env.
      {"verdanel --env ", {"development", "production", "staging"}},
      {"verdanel --dsn x -env p", {"production"}},
      {"verdanel --env=st", {"staging"}},
  };
  for (const Case& c : cases) EXPECT_EQ(complete(c.line), sorted(c.want)) << c.line;
}

}  // namespace
}  // namespace verdanel::testing::docs
