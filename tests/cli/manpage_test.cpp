// The manual page docs/verdanel.1 against the built binary: every option
// set that the binary lists is documented in the page's section of that
// command, option for option and with the same defaults, so the page
// cannot drift from the code.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cli/commands/table.hpp"
#include "cli/entry/command_table.hpp"
#include "docs/doc_support.hpp"

namespace verdanel::testing::docs {
namespace {

// "\-" is how the page writes every hyphen of a name; read it back as "-".
std::string unescape(std::string s) {
  for (std::size_t p; (p = s.find("\\-")) != std::string::npos;) s.replace(p, 2, "-");
  return s;
}

std::string unquote(std::string s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

struct Entry {
  std::string option;  // without dashes
  std::string text;    // the paragraph, hyphens unescaped
};

struct Section {
  std::string title;
  std::vector<Entry> entries;  // the .TP items whose tag is an option
};

// The .SH and .SS sections of the page with their option items. An item
// is ".TP", then a tag line ".B \-\-name" or ".BI \-\-name " value"", then
// its paragraph up to the next item, paragraph or heading.
std::map<std::string, Section> readSections() {
  std::vector<std::string> lines = splitLines(readFile(sourcePath("docs/verdanel.1")));
  std::map<std::string, Section> sections;
  Section* current = nullptr;
  Entry* entry = nullptr;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.rfind(".SH ", 0) == 0 || line.rfind(".SS ", 0) == 0) {
      std::string title = unquote(unescape(line.substr(4)));
      current = &sections[title];
      current->title = title;
      entry = nullptr;
      continue;
    }
    if (current == nullptr) continue;
    if (line == ".TP" && i + 1 < lines.size()) {
      entry = nullptr;
      std::smatch m;
      static const std::regex tag(R"(^\.BI? \\-(\\-)?([a-z][a-z0-9\\-]*)( .*)?$)");
      if (std::regex_match(lines[i + 1], m, tag)) {
        current->entries.push_back({unescape(m[2].str()), ""});
        entry = &current->entries.back();
        ++i;
      }
      continue;
    }
    if (line.rfind(".PP", 0) == 0 || line.rfind(".IP", 0) == 0) {
      entry = nullptr;
      continue;
    }
    if (entry != nullptr) entry->text += unescape(line) + "\n";
  }
  return sections;
}

// Compares the documented items of a section with the binary's listing:
// the same options, each with its default.
void expectDocumented(const Section& section, const std::vector<ListedOption>& listed) {
  std::set<std::string> documented;
  for (const Entry& e : section.entries) documented.insert(e.option);
  std::set<std::string> names;
  for (const ListedOption& o : listed) names.insert(o.name);
  EXPECT_EQ(documented, names) << "section \"" << section.title << "\"";

  for (const ListedOption& o : listed) {
    auto e = std::find_if(section.entries.begin(), section.entries.end(),
                          [&](const Entry& x) { return x.option == o.name; });
    if (e == section.entries.end()) continue;
    SCOPED_TRACE(section.title + " --" + o.name + ":\n" + e->text);
    if (o.kind.empty()) {
      EXPECT_NE(e->text.find("Off by default"), std::string::npos);
    } else if (o.kind == "int") {
      std::string value = o.hasDefault ? o.defaultValue : "0";
      EXPECT_NE(e->text.find("Default: " + value), std::string::npos);
    } else {
      EXPECT_NE(e->text.find("Default:"), std::string::npos);
      if (o.hasDefault) { EXPECT_NE(e->text.find("\"" + o.defaultValue + "\""), std::string::npos); }
    }
  }
}

TEST(ManPage, DocumentsEveryOptionOfEveryCommandWithItsDefault) {
  std::map<std::string, Section> sections = readSections();
  for (const OptionSet& set : optionSets()) {
    SCOPED_TRACE(set.name);
    std::vector<ListedOption> listed = listedOptions(set);
    auto s = sections.find(set.name);
    ASSERT_NE(s, sections.end()) << "no section \"" << set.name << "\" in the manual page";
    expectDocumented(s->second, listed);
  }
}

TEST(ManPage, DocumentsTheGlobalOptionsWithTheirDefaults) {
  std::map<std::string, Section> sections = readSections();
  std::vector<ListedOption> listed = globalOptions();
  ASSERT_FALSE(listed.empty());
  ASSERT_TRUE(sections.count("GLOBAL OPTIONS"));
  expectDocumented(sections["GLOBAL OPTIONS"], listed);
}

TEST(ManPage, HasASectionForEveryCommandOfTheUsage) {
  std::map<std::string, Section> sections = readSections();
  std::vector<std::string> paths = usageCommandPaths();
  // The usage names every command; "help" is answered without a usage line.
  ASSERT_GE(paths.size(), 11u);
  paths.push_back("help");
  for (const std::string& path : paths) EXPECT_TRUE(sections.count(path)) << "no section \"" << path << "\"";

  // Each command with options (its row says so) is one of the option sets
  // checked above.
  std::set<std::string> setNames, optionless{"help"};
  for (const OptionSet& set : optionSets()) setNames.insert(set.name);
  for (const cli::Command& c : cli::commandTable()) {
    if (c.options == cli::Options::kNone) optionless.insert(c.path());
  }
  EXPECT_TRUE(optionless.count("db ping") && optionless.count("version"));
  for (const std::string& path : paths) {
    if (optionless.count(path)) continue;
    EXPECT_TRUE(setNames.count(path)) << path << " has no option set in the test's list";
  }
}

// Rendered wide enough that nothing wraps, each usage line of the binary
// appears as a line of the SYNOPSIS.
TEST(ManPage, SynopsisRepeatsTheUsageLines) {
  ShellResult r = runShell("groff -man -Tascii -P-cbou -rLL=300n " + shellQuote(sourcePath("docs/verdanel.1")));
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::string> rendered = splitLines(r.out);
  auto begin = std::find(rendered.begin(), rendered.end(), "SYNOPSIS");
  auto end = std::find(rendered.begin(), rendered.end(), "DESCRIPTION");
  ASSERT_TRUE(begin != rendered.end() && end != rendered.end()) << r.out;
  std::set<std::string> synopsis;
  for (auto it = begin; it != end; ++it) {
    std::string line = *it;
    line.erase(0, line.find_first_not_of(' '));
    synopsis.insert(line);
  }
  std::vector<std::string> usage = usageLines();
  ASSERT_GE(usage.size(), 11u);
  for (const std::string& line : usage) EXPECT_TRUE(synopsis.count(line)) << "missing from SYNOPSIS: " << line;
}

// On an 80-column terminal no line of the SYNOPSIS runs past the edge: each
// synopsis wraps under the program name, an option beside its value.
TEST(ManPage, SynopsisFitsEightyColumns) {
  ShellResult r = runShell("MANWIDTH=80 man -l " + shellQuote(sourcePath("docs/verdanel.1")) + " 2>/dev/null");
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::string> rendered = splitLines(r.out);
  auto begin = std::find(rendered.begin(), rendered.end(), "SYNOPSIS");
  auto end = std::find(rendered.begin(), rendered.end(), "DESCRIPTION");
  ASSERT_TRUE(begin != rendered.end() && end != rendered.end()) << r.out;
  ASSERT_GT(end - begin, 11);
  for (auto it = begin; it != end; ++it) {
    std::size_t columns = 0;
    for (unsigned char c : *it) columns += (c & 0xC0) != 0x80;  // UTF-8 lead bytes
    EXPECT_LE(columns, 80u) << *it;
  }
  auto at = std::find_if(begin, end,
                         [](const std::string& l) { return l.find("users create --name NAME") != std::string::npos; });
  ASSERT_NE(at, end) << r.out;
  ASSERT_NE(at + 1, end);
  EXPECT_NE((at + 1)->find("(--active|--invite) [--role ROLE] [options]"), std::string::npos) << *(at + 1);
}

// Every VERDANEL_* name that the program's sources spell out is described
// under ENVIRONMENT, with whether it is trimmed and its default.
TEST(ManPage, DescribesEveryEnvironmentVariableTheProgramReads) {
  std::set<std::string> names;
  static const std::regex literal("\"(VERDANEL_[A-Z_]+)");
  for (const auto& file : std::filesystem::recursive_directory_iterator(sourcePath("src"))) {
    std::string ext = file.path().extension().string();
    if (ext != ".cpp" && ext != ".hpp") continue;
    std::string text = readFile(file.path().string());
    for (std::sregex_iterator it(text.begin(), text.end(), literal), stop; it != stop; ++it) names.insert((*it)[1]);
  }
  ASSERT_GE(names.size(), 11u);

  // ENVIRONMENT items are tagged ".B NAME".
  std::vector<std::string> lines = splitLines(readFile(sourcePath("docs/verdanel.1")));
  auto begin = std::find(lines.begin(), lines.end(), ".SH ENVIRONMENT");
  ASSERT_NE(begin, lines.end());
  std::map<std::string, std::string> items;
  std::string* text = nullptr;
  for (auto it = begin + 1; it != lines.end() && it->rfind(".SH ", 0) != 0; ++it) {
    if (*it == ".TP" && it + 1 != lines.end() && (it + 1)->rfind(".B ", 0) == 0) {
      ++it;
      text = &items[it->substr(3)];
    } else if (it->rfind(".PP", 0) == 0) {
      text = nullptr;
    } else if (text != nullptr) {
      *text += *it + "\n";
    }
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(items.count(name)) << "not described under ENVIRONMENT";
    const std::string& t = items[name];
    EXPECT_NE(t.find("rimmed"), std::string::npos) << t;
    EXPECT_NE(t.find("default"), std::string::npos) << t;
  }
}

}  // namespace
}  // namespace verdanel::testing::docs
