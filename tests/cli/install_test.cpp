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

TEST_F(Install, InstallTargetPutsBinaryManualPageCompletionsAndDocsUnderThePrefix) {
  const std::string prefix = scratch_.path() + "/prefix";
  ShellResult r = runShell("unset DESTDIR; " + shellQuote(cmakeCommand()) + " --install " + shellQuote(buildDir()) +
                           " --prefix " + shellQuote(prefix) + " --strip");
  ASSERT_EQ(r.status, 0) << r.out;

  const std::string bin = prefix + "/bin/verdanel";
  const std::string page = prefix + "/share/man/man1/verdanel.1.gz";
  const std::string completion = prefix + "/share/bash-completion/completions/verdanel";
  ASSERT_TRUE(fs::exists(bin));
  EXPECT_NE(fs::status(bin).permissions() & fs::perms::owner_exec, fs::perms::none);
  r = runShell("gzip -dc " + shellQuote(page));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, readFile(sourcePath("docs/verdanel.1")));
  EXPECT_EQ(readFile(completion), readFile(sourcePath("docs/verdanel.bash-completion")));
  // Below a prefix other than /usr, zsh on Debian looks in site-functions.
  EXPECT_EQ(readFile(prefix + "/share/zsh/site-functions/_verdanel"),
            readFile(sourcePath("docs/verdanel.zsh-completion")));
  EXPECT_EQ(readFile(prefix + "/share/fish/vendor_completions.d/verdanel.fish"),
            readFile(sourcePath("docs/verdanel.fish-completion")));
  EXPECT_EQ(readFile(prefix + "/share/doc/verdanel/LICENSE"), readFile(sourcePath("LICENSE")));
  EXPECT_EQ(readFile(prefix + "/share/doc/verdanel/README.md"), readFile(sourcePath("README.md")));
  EXPECT_EQ(readFile(prefix + "/share/doc/verdanel/examples/verdanel.env"),
            readFile(sourcePath("docs/verdanel.env.example")));
  // --strip leaves no debugging information.
  r = runShell("readelf -S " + shellQuote(bin) + " | grep -c '\\.debug_' || true");
  EXPECT_EQ(r.out, "0\n");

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
  r = runShell(
      "bash --norc --noprofile -c " +
      shellQuote("source /usr/share/bash-completion/bash_completion && XDG_DATA_DIRS=" + shellQuote(prefix + "/share") +
                 " && BASH_COMPLETION_USER_DIR=/nonexistent"
                 " && __load_completion verdanel && complete -p verdanel"));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "complete -F _verdanel verdanel\n");

  // So do zsh's compinit and fish's loader, which loads the completion of a
  // command found on PATH.
  r = runShell("zsh -f " + shellQuote(sourcePath("tests/docs/zsh_complete.zsh")) + " " +
               shellQuote(prefix + "/share/zsh/site-functions") + " " + shellQuote(scratch_.path()) + " 'verdanel us'");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "users\n");
  r = runShell("PATH=" + shellQuote(prefix + "/bin") + ":$PATH HOME=" + shellQuote(scratch_.path()) +
               " XDG_DATA_DIRS=" + shellQuote(prefix + "/share") + " fish -c 'complete -C \"verdanel us\"'");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "users\n");
}

TEST_F(Install, DebianPackageDependsOnTheLinkedLibrariesAndCarriesTheBinarysVersion) {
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
  for (const char* file :
       {"./usr/bin/verdanel", "./usr/share/man/man1/verdanel.1.gz", "./usr/share/bash-completion/completions/verdanel",
        "./usr/share/zsh/vendor-completions/_verdanel", "./usr/share/fish/vendor_completions.d/verdanel.fish",
        "./usr/share/doc/verdanel/copyright", "./usr/share/doc/verdanel/changelog.gz",
        "./usr/share/doc/verdanel/README.md", "./usr/share/doc/verdanel/examples/verdanel.env"}) {
    EXPECT_NE(r.out.find(std::string(file) + "\n"), std::string::npos) << file << " not in\n" << r.out;
  }
  // The settings file is the administrator's own: the package ships an
  // example, and nothing under /etc.
  EXPECT_EQ(r.out.find("./etc/"), std::string::npos) << r.out;
  r = runShell("dpkg-deb -I " + shellQuote(deb) + " conffiles");
  EXPECT_NE(r.status, 0) << "the package has conffiles: " << r.out;
  // The copyright file stands for the licence text.
  EXPECT_EQ(r.out.find("LICENSE"), std::string::npos) << r.out;

  r = runShell("dpkg-deb -f " + shellQuote(deb) + " Package Section Maintainer");
  EXPECT_NE(r.out.find("Package: verdanel\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Section: admin\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Maintainer: "), std::string::npos) << r.out;

  // The package's version is the one the binary prints, and the newest
  // entry of its changelog.
  r = runShell("dpkg-deb -f " + shellQuote(deb) + " Version");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string version = r.out;
  ASSERT_GT(version.size(), 1u);
  RunResult printed = runVerdanel({"version"});
  EXPECT_EQ("Version: " + version, printed.out);
  r = runShell("dpkg-deb --fsys-tarfile " + shellQuote(deb) +
               " | tar -xO ./usr/share/doc/verdanel/changelog.gz | gzip -dc | head -n 1");
  EXPECT_EQ(r.out, "verdanel (" + version.substr(0, version.size() - 1) + ") unstable; urgency=medium\n");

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
  r = runShell(
      "for lib in $(readelf -d " + bin +
      " | sed -n 's/.*(NEEDED).*\\[\\(.*\\)\\]/\\1/p'); do\n"
      "  path=$(ldd " +
      bin +
      " | awk -v l=\"$lib\" '$1 == l { print $3 }')\n"
      // The dynamic loader is listed by its path alone.
      "  [ -n \"$path\" ] || path=$(ldd " +
      bin +
      " | awk -v l=\"/$lib\" 'substr($1, length($1) - length(l) + 1) == l { print $1 }')\n"
      "  pkg=\n"
      "  [ -n \"$path\" ] && for p in \"$path\" \"$(readlink -f \"$path\")\" \"/usr$path\" \"${path#/usr}\"; do\n"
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
