// The zsh and fish completions docs/verdanel.zsh-completion and
// docs/verdanel.fish-completion, driven by the real shells: zsh through its
// completion system in a pseudo-terminal (tests/docs/zsh_complete.zsh), fish
// through `complete -C`. The command words, sub-command words and option
// lists they must offer are taken from the built binary, as for bash.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "docs/doc_support.hpp"

namespace verdanel::testing::docs {
namespace {

enum class Shell { kZsh, kFish };

std::string shellName(Shell shell) { return shell == Shell::kZsh ? "zsh" : "fish"; }

class ShellCompletion : public ::testing::TestWithParam<Shell> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    if (GetParam() == Shell::kZsh) {
      // compinit finds the function by its installed name.
      ShellResult r = runShell("cp " + shellQuote(sourcePath("docs/verdanel.zsh-completion")) + " " +
                               shellQuote(scratch_.path() + "/_verdanel"));
      ASSERT_EQ(r.status, 0) << r.out;
    }
  }

  // The sorted candidates that the shell offers for the end of the line.
  std::vector<std::string> complete(const std::string& line) {
    ShellResult r;
    if (GetParam() == Shell::kZsh) {
      r = runShell("zsh -f " + shellQuote(sourcePath("tests/docs/zsh_complete.zsh")) + " " +
                   shellQuote(scratch_.path()) + " " + shellQuote(scratch_.path()) + " " + shellQuote(line));
    } else {
      r = runShell(
          "HOME=" + shellQuote(scratch_.path()) + " fish --no-config -c " +
          shellQuote("source " + sourcePath("docs/verdanel.fish-completion") + "; complete -C " + fishQuote(line)));
    }
    EXPECT_EQ(r.status, 0) << shellName(GetParam()) << ": " << line << "\n" << r.out;
    std::vector<std::string> out;
    for (const std::string& l : splitLines(r.out)) {
      // fish writes "candidate<TAB>description".
      if (!l.empty()) out.push_back(l.substr(0, l.find('\t')));
    }
    return sorted(out);
  }

  static std::string fishQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
      if (c == '\'' || c == '\\') q += '\\';
      q += c;
    }
    return q + "'";
  }

  ScratchDir scratch_;
};

TEST_P(ShellCompletion, OffersTheCommandAndSubCommandWordsOfTheUsage) {
  const auto [commands, subcommands] = usageCommandWords();
  EXPECT_EQ(complete("verdanel "), sorted({commands.begin(), commands.end()}));
  EXPECT_EQ(complete("verdanel us"), (std::vector<std::string>{"users"}));
  EXPECT_EQ(complete("verdanel --json --dsn 'host=x' us"), (std::vector<std::string>{"users"}));
  for (const auto& [command, words] : subcommands) {
    EXPECT_EQ(complete("verdanel " + command + " "), sorted(words)) << command;
  }
  EXPECT_EQ(complete("verdanel --env production users set"), (std::vector<std::string>{"set-role"}));
  EXPECT_EQ(complete("verdanel version "), std::vector<std::string>{});
}

TEST_P(ShellCompletion, OffersTheGlobalOptionsAndTheOptionsOfEachSet) {
  std::vector<ListedOption> global = globalOptions();
  ASSERT_FALSE(global.empty());
  EXPECT_EQ(complete("verdanel -"), dashed(global));
  EXPECT_EQ(complete("verdanel --json --w"), (std::vector<std::string>{"--web-base-url"}));
  for (const OptionSet& set : optionSets()) {
    std::string line = "verdanel ";
    for (const std::string& w : set.words) line += w + " ";
    std::vector<std::string> listed = dashed(listedOptions(set));
    EXPECT_EQ(complete(line), listed) << line;
    EXPECT_EQ(complete(line + "--"), listed) << line;
  }
  EXPECT_EQ(complete("verdanel users create --name 'Ann Lee' --e"), (std::vector<std::string>{"--email"}));
  // A word left over after the options ends what can follow.
  EXPECT_EQ(complete("verdanel users show --email ann@example.com extra --"), std::vector<std::string>{});
}

TEST_P(ShellCompletion, OffersRolesAndEnvironmentsAsValues) {
  const std::vector<std::string> application = {"application:admin", "application:user"};
  const std::vector<std::string> garden = {"admin", "member", "owner", "viewer", "worker"};
  const std::vector<std::string> environments = {"development", "production", "staging"};
  struct Case {
    std::string line;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"verdanel users set-role --role ", application},
      {"verdanel users create --name Ann -role ", application},
      {"verdanel users set-role --email ann@example.com --role application:a", {"application:admin"}},
      {"verdanel users list --inactive --role ", application},
      {"verdanel gardens add-user --role ", garden},
      {"verdanel gardens add-user --garden-id 1 --role w", {"worker"}},
      {"verdanel --env ", environments},
      {"verdanel --dsn x -env p", {"production"}},
      // Other values are free text.
      {"verdanel --dsn ", {}},
      {"verdanel users create --name ", {}},
      {"verdanel gardens add-user --garden-id ", {}},
      {"verdanel users list --search ", {}},
      {"verdanel mail test --to ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(complete(c.line), sorted(c.want)) << c.line;

  // An option and its value in one word: zsh completes the value behind the
  // "=", fish the whole word.
  const bool zsh = GetParam() == Shell::kZsh;
  const std::vector<std::string> joinedRoles = {"--role=application:admin", "--role=application:user"};
  const std::vector<std::string> joinedEnv = {"--env=staging"};
  EXPECT_EQ(complete("verdanel users create --role=app"), zsh ? application : joinedRoles);
  EXPECT_EQ(complete("verdanel --env=st"), zsh ? std::vector<std::string>{"staging"} : joinedEnv);
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellCompletion, ::testing::Values(Shell::kZsh, Shell::kFish),
                         [](const ::testing::TestParamInfo<Shell>& p) { return shellName(p.param); });

}  // namespace
}  // namespace verdanel::testing::docs
