// Shared by the manual page, completion and install tests: the option sets
// and usage lines as the built binary lists them, and running shell
// commands. Deriving the lists from the binary keeps the documentation
// tests from agreeing with a stale copy of them.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands/table.hpp"
#include "support/run_binary.hpp"

namespace verdanel::testing::docs {

struct ListedOption {
  std::string name;  // without dashes
  std::string kind;  // "string", "int" or "" for a switch
  std::string help;
  bool hasDefault = false;
  std::string defaultValue;  // unquoted
};

struct OptionSet {
  std::string name;                // "users create"
  std::vector<std::string> words;  // the words that reach it
  std::map<std::string, std::string> env;
};

// Every option set of the program and the words that select it, from the
// command table. A command whose usage line starts with the global --yes
// gets it; the demo reset parses its options only after its guards: the
// switch, the global --yes and a connection string (the store connects
// lazily, so any non-empty one will do).
inline std::vector<OptionSet> optionSets() {
  const std::map<std::string, std::string> dsn = {{"VERDANEL_DB_DSN", "host=/nonexistent"}};
  std::vector<OptionSet> sets;
  for (const cli::Command& c : cli::commandTable()) {
    if (c.run == nullptr || c.options != cli::Options::kOwn) continue;
    OptionSet set{c.path(), {}, {}};
    if (c.synopsis.substr(0, 6) == "--yes ") set.words.push_back("--yes");
    set.words.emplace_back(c.group);
    if (!c.name.empty()) set.words.emplace_back(c.name);
    if (c.needs == cli::Needs::kDatabase) set.env = dsn;
    if (set.name == "demo reset") set.env["VERDANEL_DEMO_RESET_ENABLED"] = "true";
    sets.push_back(std::move(set));
  }
  return sets;
}

inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Reads an option listing: per option "  -name[ string| int]" and then
// "    \t<help>[ (default ...)]". Stops at the first line of another shape.
inline std::vector<ListedOption> parseListing(const std::vector<std::string>& lines, std::size_t from) {
  std::vector<ListedOption> options;
  for (std::size_t i = from; i + 1 < lines.size(); i += 2) {
    const std::string& head = lines[i];
    const std::string& body = lines[i + 1];
    if (head.rfind("  -", 0) != 0 || body.rfind("    \t", 0) != 0) break;
    ListedOption o;
    std::string declared = head.substr(3);
    auto blank = declared.find(' ');
    o.name = declared.substr(0, blank);
    if (blank != std::string::npos) o.kind = declared.substr(blank + 1);
    o.help = body.substr(5);
    auto d = o.help.rfind(" (default ");
    if (d != std::string::npos && o.help.back() == ')') {
      o.hasDefault = true;
      std::string v = o.help.substr(d + 10, o.help.size() - d - 11);
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      o.defaultValue = v;
      o.help.resize(d);
    }
    options.push_back(o);
  }
  return options;
}

// The usage text and global listing that `verdanel help` writes, with the
// environment empty so that the listed defaults are the built-in ones.
inline std::vector<std::string> helpLines() {
  RunResult r = runVerdanel({"help"});
  EXPECT_EQ(r.status, 0) << r.err;
  return splitLines(r.err);
}

inline std::vector<ListedOption> globalOptions() {
  std::vector<std::string> lines = helpLines();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == "Global options:") return parseListing(lines, i + 1);
  }
  ADD_FAILURE() << "no \"Global options:\" in the usage";
  return {};
}

// The lines "  verdanel ..." of the usage text, without their indentation.
inline std::vector<std::string> usageLines() {
  std::vector<std::string> out;
  for (const std::string& line : helpLines()) {
    if (line.rfind("  verdanel ", 0) == 0) out.push_back(line.substr(2));
  }
  return out;
}

// The command paths of the usage lines: "users create", "users activate",
// "users deactivate" (from "activate|deactivate"), "db ping", "version".
inline std::vector<std::string> usageCommandPaths() {
  std::vector<std::string> paths;
  for (const std::string& line : usageLines()) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    std::vector<std::string> path;
    for (std::size_t i = 1; i < words.size(); ++i) {
      const std::string& w = words[i];
      if (w == "[global" || w == "options]" || w == "--yes") {
        if (path.empty()) continue;
      }
      if (w.empty() || w[0] == '-' || w[0] == '[' || w[0] == '(') break;
      path.push_back(w);
    }
    if (path.empty()) continue;
    std::string head = path[0];
    std::vector<std::string> found;
    if (path.size() == 1) {
      found.push_back(head);
    } else {
      std::istringstream alternatives(path[1]);
      for (std::string sub; std::getline(alternatives, sub, '|');) found.push_back(head + " " + sub);
    }
    // A command may have a second line for its options ("users list").
    for (const std::string& p : found) {
      if (std::find(paths.begin(), paths.end(), p) == paths.end()) paths.push_back(p);
    }
  }
  return paths;
}

// The words a completion offers first (the usage lines' commands and
// "help"), and the sub-command words of each command that has them.
struct CommandWords {
  std::set<std::string> commands;
  std::map<std::string, std::vector<std::string>> subcommands;
};

inline CommandWords usageCommandWords() {
  CommandWords w;
  w.commands.insert("help");
  for (const std::string& path : usageCommandPaths()) {
    auto blank = path.find(' ');
    w.commands.insert(path.substr(0, blank));
    if (blank != std::string::npos) w.subcommands[path.substr(0, blank)].push_back(path.substr(blank + 1));
  }
  return w;
}

inline std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The options as a completion offers them, sorted: "--name".
inline std::vector<std::string> dashed(const std::vector<ListedOption>& options) {
  std::vector<std::string> out;
  for (const ListedOption& o : options) out.push_back("--" + o.name);
  return sorted(out);
}

// One option set's listing, from "<words> -help": the parser writes
// "Usage of <set>:" and the options, then the run fails with
// "flag: help requested".
inline std::vector<ListedOption> listedOptions(const OptionSet& set) {
  std::vector<std::string> args = set.words;
  args.push_back("-help");
  RunResult r = runVerdanel(args, withEnv(set.env));
  EXPECT_EQ(r.status, 1) << set.name;
  std::vector<std::string> lines = splitLines(r.err);
  if (lines.empty() || lines.front() != "Usage of " + set.name + ":") {
    ADD_FAILURE() << set.name << ": no option listing; stderr:\n" << r.err;
    return {};
  }
  EXPECT_EQ(lines.back(), "error: flag: help requested") << set.name;
  std::vector<ListedOption> options = parseListing(lines, 1);
  EXPECT_EQ(1 + 2 * options.size() + 1, lines.size()) << set.name << ": listing not understood:\n" << r.err;
  return options;
}

struct ShellResult {
  int status = -1;
  std::string out;  // standard output and standard error together
};

// Runs a script with /bin/sh, its standard error joined to its output.
inline ShellResult runShell(const std::string& script) {
  ShellResult r;
  auto run = testing::runProgram({"/bin/sh", "-c", "exec 2>&1\n" + script});
  r.status = run.status;
  r.out = run.out;
  return r;
}

inline std::string shellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string sourcePath(const std::string& relative) { return std::string(VERDANEL_SOURCE_DIR) + "/" + relative; }

// The build tree that holds cmake_install.cmake and CPackConfig.cmake: the
// folder of the binary, which is built at the top of the tree.
inline std::string buildDir() {
#ifdef VERDANEL_BUILD_DIR
  return VERDANEL_BUILD_DIR;
#else
  return std::filesystem::path(VERDANEL_BINARY).parent_path().string();
#endif
}

inline std::string cmakeCommand() {
#ifdef VERDANEL_CMAKE_COMMAND
  return VERDANEL_CMAKE_COMMAND;
#else
  return "cmake";
#endif
}

inline std::string cpackCommand() {
#ifdef VERDANEL_CPACK_COMMAND
  return VERDANEL_CPACK_COMMAND;
#else
  return "cpack";
#endif
}

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "verdanel-scratch-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) ? pattern : "";
  }
  // A failed test keeps its folder to look at.
  ~ScratchDir() {
    if (path_.empty()) return;
    if (::testing::Test::HasFailure()) {
      std::fprintf(stderr, "scratch folder kept: %s\n", path_.c_str());
      return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace verdanel::testing::docs
