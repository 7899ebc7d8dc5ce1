// The install rules and the Debian package: what an operator gets from
// `cmake --install` and from the package, and that the installed binary,
// manual page and completion work from there.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "docs/doc_support.hpp"

namespace verdanel::testing::docs {
namespace {

namespace fs = std::filesystem;

// The build tree that holds cmake_install.cmake and CPackConfig.cmake: the
// folder of the binary, which is built at the top of the tree.
std::string buildDir() {
#ifdef VERDANEL_BUILD_DIR
  return VERDANEL_BUILD_DIR;
#else
  return fs::path(VERDANEL_BINARY).parent_path().string();
#endif
}

std::string cmakeCommand() {
#ifdef VERDANEL_CMAKE_COMMAND
  return VERDANEL_CMAKE_COMMAND;
#else
  return "cmake";
#endif
}

std::string cpackCommand() {
#ifdef VERDANEL_CPACK_COMMAND
  return VERDANEL_CPACK_COMMAND;
#else
  return "cpack";
#endif
}

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "verdanel-install-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) ? pattern : "";
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    ASSERT_TRUE(fs::exists(buildDir() + "/cmake_install.cmake")) << buildDir();
    ASSERT_TRUE(fs::exists(buildDir() + "/CPackConfig.cmake"))
        << "no CPack configuration in " << buildDir() << "; is cmake/Install.cmake included?";
  }
  ScratchDir scratch_;
};

TEST_F(Install, InstallTargetPutsBinaryManualPageAndCompletionUnderThePrefix) {
  const std::string prefix = scratch_.path() + "/prefix";
  ShellResult r = runShell("unset DESTDIR; " + shellQuote(cmakeCommand()) + " --install " + shellQuote(buildDir()) +
                           " --prefix " + shellQuote(prefix));
  ASSERT_EQ(r.status, 0) << r.out;

  const std::string bin = prefix + "/bin/verdanel";
  const std::string page = prefix + "/share/man/man1/verdanel.1";
  const std::string completion = prefix + "/share/bash-completion/completions/verdanel";
  ASSERT_TRUE(fs::exists(bin));
  EXPECT_NE(fs::status(bin).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(readFile(page), readFile(sourcePath("docs/verdanel.1")));
  EXPECT_EQ(readFile(completion), readFile(sourcePath("docs/verdanel.bash-completion")));

  r = runShell(shellQuote(bin) + " version");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.rfind("Version: ", 0), 0u) << r.out;

  // The page renders without a warning, and man finds it by name once the
  // prefix is on the manual path.
  r = runShell("MANWIDTH=80 man --warnings -l " + shellQuote(page) + " 2>&1 >/dev/null");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  r = runShell("MANWIDTH=80 man -l " + shellQuote(page));
  EXPECT_NE(r.out.find("verdanel - administer"), std::string::npos) << r.out;
  r = runShell("MANPATH=" + shellQuote(prefix + "/share/man") + " man -w verdanel");
  EXPECT_EQ(r.out, page + "\n");

  // bash-completion's loader finds the script under the prefix's data
  // folder by the command's name.
  r = runShell("bash --norc --noprofile -c " +
               shellQuote("source /usr/share/bash-completion/bash_completion && XDG_DATA_DIRS=" +
                          shellQuote(prefix + "/share") +
                          " && BASH_COMPLETION_USER_DIR=/nonexistent"
                          " && __load_completion verdanel && complete -p verdanel"));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "complete -F _verdanel verdanel\n");
}

TEST_F(Install, DebianPackageDependsOnTheLinkedLibraries) {
  ShellResult r = runShell("unset DESTDIR; cd " + shellQuote(buildDir()) + " && " + shellQuote(cpackCommand()) +
                           " -G DEB --config CPackConfig.cmake -B " + shellQuote(scratch_.path()));
  ASSERT_EQ(r.status, 0) << r.out;
  std::string deb;
  for (const auto& f : fs::directory_iterator(scratch_.path())) {
    if (f.path().extension() == ".deb") deb = f.path().string();
  }
  ASSERT_FALSE(deb.empty()) << r.out;

  r = runShell("dpkg-deb -c " + shellQuote(deb) + " | awk '{ print $6 }'");
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* file : {"./usr/bin/verdanel", "./usr/share/man/man1/verdanel.1",
                           "./usr/share/bash-completion/completions/verdanel"}) {
    EXPECT_NE(r.out.find(std::string(file) + "\n"), std::string::npos) << file << " not in\n" << r.out;
  }

  r = runShell("dpkg-deb -f " + shellQuote(deb) + " Package Section Maintainer");
  EXPECT_NE(r.out.find("Package: verdanel\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Section: admin\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Maintainer: "), std::string::npos) << r.out;

  // The package names of Depends, without versions and alternatives.
  r = runShell("dpkg-deb -f " + shellQuote(deb) + " Depends | tr ',|' '\\n\\n' | awk '{ print $1 }'");
  ASSERT_EQ(r.status, 0) << r.out;
  std::set<std::string> depends;
  for (const std::string& line : splitLines(r.out)) {
    if (!line.empty()) depends.insert(line);
  }

  // Each library the built binary names as NEEDED belongs to a Debian
  // package that is among them.
  const std::string bin = shellQuote(VERDANEL_BINARY);
  r = runShell("for lib in $(readelf -d " + bin + " | sed -n 's/.*(NEEDED).*\\[\\(.*\\)\\]/\\1/p'); do\n"
               "  path=$(ldd " + bin + " | awk -v l=\"$lib\" '$1 == l { print $3 }')\n"
               "  pkg=\n"
               "  for p in \"$path\" \"$(readlink -f \"$path\")\" \"/usr$path\" \"${path#/usr}\"; do\n"
               "    pkg=$(dpkg -S \"$p\" 2>/dev/null | head -n 1 | cut -d: -f1)\n"
               "    [ -n \"$pkg\" ] && break\n"
               "  done\n"
               "  echo \"$lib ${pkg:-?}\"\n"
               "done");
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::string> needed = splitLines(r.out);
  ASSERT_GE(needed.size(), 3u) << r.out;
  for (const std::string& line : needed) {
    std::string lib = line.substr(0, line.find(' '));
    std::string pkg = line.substr(line.find(' ') + 1);
    EXPECT_TRUE(depends.count(pkg)) << lib << " comes from " << pkg << ", which Depends lacks";
  }
  EXPECT_TRUE(depends.count("libpq5"));
  // Opened at run time, so no NEEDED entry names it.
  EXPECT_TRUE(depends.count("libcurl4"));

  // The packaged (stripped) binary runs.
  const std::string root = scratch_.path() + "/root";
  r = runShell("dpkg-deb -x " + shellQuote(deb) + " " + shellQuote(root) + " && " +
               shellQuote(root + "/usr/bin/verdanel") + " version");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.rfind("Version: ", 0), 0u) << r.out;
}

}  // namespace
}  // namespace verdanel::testing::docs
