// What a distribution checks before it takes the package: lintian finds no
// error or warning in it, and the installed binary has the hardening
// features of Debian's own packages. Built only for optimised builds
// without sanitizers, the ones that are packaged.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "docs/doc_support.hpp"

namespace verdanel::testing::docs {
namespace {

namespace fs = std::filesystem;

bool haveProgram(const std::string& name) { return runShell("command -v " + shellQuote(name)).status == 0; }

// Makes the package in a scratch folder; returns its path.
std::string makePackage(const std::string& folder) {
  ShellResult r = runShell("unset DESTDIR; cd " + shellQuote(buildDir()) + " && " + shellQuote(cpackCommand()) +
                           " -G DEB --config CPackConfig.cmake -B " + shellQuote(folder));
  EXPECT_EQ(r.status, 0) << r.out;
  for (const auto& f : fs::directory_iterator(folder)) {
    if (f.path().extension() == ".deb") return f.path().string();
  }
  ADD_FAILURE() << "no package in " << folder << "\n" << r.out;
  return "";
}

TEST(Package, LintianFindsNoErrorOrWarning) {
  if (!haveProgram("lintian")) GTEST_SKIP() << "lintian is not installed (scripts/test installs it)";
  ScratchDir scratch;
  const std::string deb = makePackage(scratch.path());
  ASSERT_FALSE(deb.empty());
  ShellResult r = runShell("lintian --fail-on error,warning --no-tag-display-limit " + shellQuote(deb));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("\nE: "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\nW: "), std::string::npos) << r.out;
}

// Debian 12's C start files carry no control-flow protection marks, so the
// linker can mark no program of that release, Debian's own included;
// hardening-check is told not to require them.
TEST(Package, InstalledAndPackagedBinariesAreHardened) {
  if (!haveProgram("hardening-check"))
    GTEST_SKIP() << "hardening-check is not installed (devscripts; scripts/test installs it)";
  ScratchDir scratch;
  const std::string prefix = scratch.path() + "/prefix";
  ShellResult r = runShell("unset DESTDIR; " + shellQuote(cmakeCommand()) + " --install " + shellQuote(buildDir()) +
                           " --prefix " + shellQuote(prefix) + " --strip");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string deb = makePackage(scratch.path());
  ASSERT_FALSE(deb.empty());
  r = runShell("dpkg-deb -x " + shellQuote(deb) + " " + shellQuote(scratch.path() + "/root"));
  ASSERT_EQ(r.status, 0) << r.out;

  for (const std::string& bin : {prefix + "/bin/verdanel", scratch.path() + "/root/usr/bin/verdanel"}) {
    r = runShell("hardening-check --nocfprotection " + shellQuote(bin));
    EXPECT_EQ(r.status, 0) << r.out;
    for (const char* line : {"Position Independent Executable: yes", "Stack protected: yes",
                             "Fortify Source functions: yes", "Read-only relocations: yes", "Immediate binding: yes"}) {
      EXPECT_NE(r.out.find(line), std::string::npos) << bin << ": no \"" << line << "\" in\n" << r.out;
    }
  }
}

}  // namespace
}  // namespace verdanel::testing::docs
