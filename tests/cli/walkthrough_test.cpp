// The README's walk-through, run as written against what a first
// `scripts/dev` leaves: a fresh database with the demo seeded once. Each
// "$ command" of the block runs in /bin/sh with the built binary first on
// PATH; its standard output must be the lines shown, its standard error the
// lines marked "(on standard error)". Values that differ on every run
// (tokens, generated passwords, times, message ids) match any value of
// their shape, and a line "..." stands for any number of lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "docs/doc_support.hpp"
#include "support/audit_trail.hpp"
#include "support/test_db.hpp"

namespace verdanel::testing::docs {
namespace {

struct Step {
  std::string command;
  std::vector<std::string> out;
  std::vector<std::string> err;
};

const std::string kStderrMark = "(on standard error)";
// The mail file the README names; the test points the tool at its own.
const std::string kMailFile = "/tmp/verdanel-mails.log";

std::string rtrim(std::string s) {
  s.erase(s.find_last_not_of(" \t\r") + 1);
  return s;
}

// The first fenced block after "## A walk-through", cut into its steps.
std::vector<Step> walkthrough() {
  std::vector<std::string> lines = splitLines(readFile(sourcePath("README.md")));
  auto at = std::find(lines.begin(), lines.end(), "## A walk-through");
  EXPECT_NE(at, lines.end()) << "no walk-through in README.md";
  at = std::find(at, lines.end(), "```");
  std::vector<Step> steps;
  for (++at; at < lines.end() && *at != "```"; ++at) {
    const std::string& line = *at;
    if (line.rfind("$ ", 0) == 0) {
      steps.push_back({line.substr(2), {}, {}});
    } else if (!line.empty() && !steps.empty()) {
      std::string text = rtrim(line);
      if (text.size() > kStderrMark.size() &&
          text.compare(text.size() - kStderrMark.size(), std::string::npos, kStderrMark) == 0) {
        steps.back().err.push_back(rtrim(text.substr(0, text.size() - kStderrMark.size())));
      } else {
        steps.back().out.push_back(text);
      }
    }
  }
  return steps;
}

// A README line as a pattern: the varying values become their shapes.
std::regex linePattern(const std::string& line) {
  static const std::vector<std::pair<std::regex, std::string>> shapes = {
      {std::regex("[A-Z2-7]{26}"), "[A-Z2-7]{26}"},
      {std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z)"), R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z)"},
      {std::regex(R"([A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d [+-]\d{4})"),
       R"([A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d [+-]\d{4})"},
      {std::regex("<[0-9a-f]{32}@[^>]+>"), "<[0-9a-f]{32}@[^>]+>"},
  };
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  // Split the line at the varying values, escape the rest.
  std::string pattern;
  std::string rest = line;
  while (!rest.empty()) {
    std::smatch first;
    const std::string* shape = nullptr;
    for (const auto& [re, replacement] : shapes) {
      std::smatch m;
      if (std::regex_search(rest, m, re) && (shape == nullptr || m.position(0) < first.position(0))) {
        first = m;
        shape = &replacement;
      }
    }
    std::string literal = shape == nullptr ? rest : rest.substr(0, first.position(0));
    pattern += std::regex_replace(literal, special, R"(\$&)");
    if (shape == nullptr) break;
    pattern += *shape;
    rest = rest.substr(first.position(0) + first.length(0));
  }
  return std::regex(pattern);
}

// Whether the actual lines are the README's, "..." matching any run.
bool matches(const std::vector<std::string>& want, std::size_t w, const std::vector<std::string>& got, std::size_t g) {
  if (w == want.size()) return g == got.size();
  if (want[w] == "...") {
    for (std::size_t skip = g; skip <= got.size(); ++skip) {
      if (matches(want, w + 1, got, skip)) return true;
    }
    return false;
  }
  return g < got.size() && std::regex_match(got[g], linePattern(want[w])) && matches(want, w + 1, got, g + 1);
}

// The lines without trailing blanks (and the mail file's CR), without the
// empty lines at the end, which the README cannot show.
std::vector<std::string> trimmedLines(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& l : splitLines(text)) out.push_back(rtrim(l));
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

TEST(Walkthrough, TheReadmesWalkthroughHoldsOnAFirstRun) {
  VERDANEL_REQUIRE_DB();
  std::vector<Step> steps = walkthrough();
  ASSERT_GE(steps.size(), 10u);

  TestDatabase db;
  ScratchDir scratch;
  const std::string mails = scratch.path() + "/mails.log";
  const std::string password = "walk-through-demo-password";
  const std::string bindir = std::filesystem::path(VERDANEL_BINARY).parent_path().string();
  const std::string env = "env -i HOME=" + shellQuote(scratch.path()) + " LANG=C.UTF-8 PATH=" + shellQuote(bindir) +
                          ":$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1):/usr/bin:/bin" +
                          " VERDANEL_DB_DSN=" + shellQuote(db.dsn()) + " VERDANEL_SMTP_FILE_PATH=" + shellQuote(mails) +
                          " DEMO_PASSWORD=" + shellQuote(password) + " ";

  // What scripts/dev does after creating the database.
  ShellResult r = runShell("printf '%s\\n' " + shellQuote(password) + " | " + env +
                           "VERDANEL_DEMO_RESET_ENABLED=true verdanel --yes demo reset --password-stdin");
  ASSERT_EQ(r.status, 0) << r.out;

  for (std::size_t i = 0; i < steps.size(); ++i) {
    Step step = steps[i];
    std::string command = step.command;
    for (std::size_t at; (at = command.find(kMailFile)) != std::string::npos;)
      command.replace(at, kMailFile.size(), mails);
    const std::string out = scratch.path() + "/step.out", err = scratch.path() + "/step.err";
    r = runShell(env + "/bin/sh -c " + shellQuote(command) + " >" + shellQuote(out) + " 2>" + shellQuote(err));
    // Where no log daemon listens, a change in production is followed by a
    // warning the README's machine does not show.
    std::string errText = readFile(err);
    if (const std::string w = testing::lostRecordWarning(); !w.empty()) {
      for (std::size_t at; (at = errText.find(w)) != std::string::npos;) errText.erase(at, w.size());
    }
    std::vector<std::string> gotOut = trimmedLines(readFile(out)), gotErr = trimmedLines(errText);
    EXPECT_TRUE(matches(step.out, 0, gotOut, 0)) << "$ " << step.command << "\nREADME shows:\n"
                                                 << joined(step.out) << "standard output was:\n"
                                                 << joined(gotOut);
    EXPECT_TRUE(matches(step.err, 0, gotErr, 0)) << "$ " << step.command << "\nREADME shows on standard error:\n"
                                                 << joined(step.err) << "standard error was:\n"
                                                 << joined(gotErr);
  }
}

// The comparison itself: shapes match only their kind of value, a wrong
// id or missing line fails, "..." absorbs any run of lines.
TEST(Walkthrough, ComparisonAcceptsVaryingValuesOnly) {
  const std::vector<std::string> want = {"ID:      4", "...", "Activation token: K4MXKLDFYEMDA4I4RIMTWSXDA2",
                                         "Token expires: 2027-01-03T08:44:34Z"};
  EXPECT_TRUE(matches(want, 0,
                      {"ID:      4", "Name: x", "Email: y", "Activation token: ZJYRBQ3X4IXGDDXHNRWYM72YOJ",
                       "Token expires: 2027-01-04T00:00:00Z"},
                      0));
  EXPECT_TRUE(matches(
      want, 0, {"ID:      4", "Activation token: ZJYRBQ3X4IXGDDXHNRWYM72YOJ", "Token expires: 2027-01-04T00:00:00Z"},
      0));
  EXPECT_FALSE(matches(
      want, 0, {"ID:      8", "Activation token: ZJYRBQ3X4IXGDDXHNRWYM72YOJ", "Token expires: 2027-01-04T00:00:00Z"},
      0));
  EXPECT_FALSE(matches(want, 0, {"ID:      4", "Activation token: short", "Token expires: 2027-01-04T00:00:00Z"}, 0));
  EXPECT_FALSE(matches(want, 0, {"ID:      4", "Activation token: ZJYRBQ3X4IXGDDXHNRWYM72YOJ"}, 0));
  EXPECT_TRUE(matches({"Date: Thu, 31 Dec 2026 08:44:34 +0000"}, 0, {"Date: Fri, 01 Jan 2027 00:00:00 +0000"}, 0));
  EXPECT_TRUE(matches({"Message-ID: <d6916061e0091c61da02d465383875c2@vm>"}, 0,
                      {"Message-ID: <4eaa1a2a993df85c12ea523dac5185a4@host.example>"}, 0));
  EXPECT_TRUE(matches({"Garden: 1 (x)"}, 0, {"Garden: 1 (x)"}, 0));
  EXPECT_FALSE(matches({"Garden: 1 (x)"}, 0, {"Garden: 1 xx"}, 0));
}

}  // namespace
}  // namespace verdanel::testing::docs
