// The version text that the binary prints and the package carries, derived
// from scratch git repositories by the build's own stamping script: it
// sorts the way apt must upgrade, and it is the same from a checkout, a
// shallow clone without tags and a `git archive` tarball.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docs/doc_support.hpp"

namespace verdanel::testing::docs {
namespace {

const std::string kRelease = "0.1.0";

std::string run(const std::string& script) {
  ShellResult r = runShell("set -e\n" + script);
  EXPECT_EQ(r.status, 0) << script << "\n" << r.out;
  return r.out;
}

// The version that a build of the tree at `dir` stamps.
std::string stampedVersion(const std::string& dir, const std::string& release = kRelease) {
  ShellResult r = runShell(shellQuote(cmakeCommand()) + " -DSOURCE_DIR=" + shellQuote(dir) + " -DRELEASE=" + release +
                           " -DCPP=" + shellQuote(dir + ".cpp") + " -DPACKAGE=" + shellQuote(dir + ".cmake") + " -P " +
                           shellQuote(sourcePath("cmake/StampVersion.cmake")));
  EXPECT_EQ(r.status, 0) << r.out;
  std::string package = readFile(dir + ".cmake");
  const std::string head = "set(CPACK_PACKAGE_VERSION \"";
  EXPECT_EQ(package.rfind(head, 0), 0u) << package;
  std::string version = package.substr(head.size(), package.find('"', head.size()) - head.size());
  // The binary's text is the same.
  EXPECT_NE(readFile(dir + ".cpp").find("kVersion = \"" + version + "\";"), std::string::npos) << version;
  return version;
}

bool sortsBefore(const std::string& a, const std::string& b) {
  return runShell("dpkg --compare-versions " + shellQuote(a) + " lt " + shellQuote(b)).status == 0;
}

// A repository with the project's archive-version file and two commits, a
// day apart.
class Versions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    repo_ = scratch_.path() + "/repo";
    run("mkdir -p " + q(repo_ + "/cmake") + "\ncd " + q(repo_) +
        "\ngit init -q -b main"
        "\ncp " +
        q(sourcePath(".gitattributes")) + " " + q(sourcePath("cmake/archive-version")) + " " + q(repo_) +
        "\nmv archive-version cmake/"
        "\necho one > file\ngit add -A\n" +
        commit("2026-12-30T10:00:00Z", "one"));
    first_ = line(run("git -C " + q(repo_) + " rev-parse HEAD"));
    run("cd " + q(repo_) + "\necho two > file\n" + commit("2026-12-31T09:05:07Z", "two"));
    second_ = line(run("git -C " + q(repo_) + " rev-parse HEAD"));
  }

  static std::string q(const std::string& s) { return shellQuote(s); }
  static std::string line(const std::string& s) { return s.substr(0, s.find('\n')); }
  static std::string commit(const std::string& when, const std::string& message) {
    return "GIT_AUTHOR_DATE=" + when + " GIT_COMMITTER_DATE=" + when +
           " git -c user.name=t -c user.email=t@example.org commit -q -a -m " + message + "\n";
  }
  void tagFirst() { run("git -C " + q(repo_) + " tag -a -m release v" + kRelease + " " + first_); }
  // Unpacks `git archive` of a commit; returns the folder.
  std::string archive(const std::string& rev, const std::string& name) {
    const std::string dir = scratch_.path() + "/" + name;
    run("mkdir " + q(dir) + "\ngit -C " + q(repo_) + " archive --format=tar " + rev + " | tar -x -C " + q(dir));
    return dir;
  }

  ScratchDir scratch_;
  std::string repo_, first_, second_;
};

TEST_F(Versions, ConsecutiveCommitsSortInOrderWithoutATag) {
  run("git -C " + q(repo_) + " checkout -q " + first_);
  const std::string older = stampedVersion(repo_);
  run("git -C " + q(repo_) + " checkout -q main");
  const std::string newer = stampedVersion(repo_);

  EXPECT_EQ(older, "0.1.0+git20261230.100000." + first_.substr(0, 12));
  EXPECT_EQ(newer, "0.1.0+git20261231.090507." + second_.substr(0, 12));
  EXPECT_TRUE(sortsBefore(older, newer)) << older << " " << newer;
  EXPECT_FALSE(sortsBefore(newer, older)) << older << " " << newer;
  // Packages of the former scheme (hash only) are upgraded, and the next
  // release is newer than any build before it.
  EXPECT_TRUE(sortsBefore("0.0.0+g6f60aec", older));
  EXPECT_TRUE(sortsBefore(newer, "0.1.1"));
}

TEST_F(Versions, TheTaggedCommitIsTheReleaseAndLaterCommitsSortAfterIt) {
  tagFirst();
  run("git -C " + q(repo_) + " checkout -q " + first_);
  EXPECT_EQ(stampedVersion(repo_), kRelease);
  // A tag of another release is not this one.
  EXPECT_EQ(stampedVersion(repo_, "0.2.0"), "0.2.0+git20261230.100000." + first_.substr(0, 12));

  run("git -C " + q(repo_) + " checkout -q main");
  const std::string after = stampedVersion(repo_);
  EXPECT_EQ(after, "0.1.0+git20261231.090507." + second_.substr(0, 12));
  EXPECT_TRUE(sortsBefore(kRelease, after));
  EXPECT_TRUE(sortsBefore(after, "0.1.1"));
}

TEST_F(Versions, UncommittedChangesToTrackedFilesAreMarked) {
  tagFirst();
  run("git -C " + q(repo_) + " checkout -q " + first_ + "\necho untracked > " + q(repo_ + "/new"));
  EXPECT_EQ(stampedVersion(repo_), kRelease);
  run("echo changed > " + q(repo_ + "/file"));
  const std::string dirty = stampedVersion(repo_);
  EXPECT_EQ(dirty, "0.1.0+git20261230.100000." + first_.substr(0, 12) + ".dirty");
  EXPECT_TRUE(sortsBefore(kRelease, dirty));
}

TEST_F(Versions, AShallowCloneWithoutTagsAndAnArchiveGiveTheCheckoutsVersion) {
  tagFirst();
  const std::string checkout = stampedVersion(repo_);
  const std::string shallow = scratch_.path() + "/shallow";
  run("git clone -q --depth 1 --no-tags file://" + repo_ + " " + q(shallow));
  ASSERT_EQ(run("git -C " + q(shallow) + " tag"), "");
  EXPECT_EQ(stampedVersion(shallow), checkout);

  EXPECT_EQ(stampedVersion(archive("main", "tarball")), checkout);
  EXPECT_EQ(stampedVersion(archive(first_, "release-tarball")), kRelease);
}

TEST_F(Versions, ATreeWithoutHistoryIsTheReleaseAlone) {
  // A copy of the files, the archive-version file not filled in by git.
  const std::string copy = scratch_.path() + "/copy";
  run("cp -r " + q(repo_) + " " + q(copy) + "\nrm -rf " + q(copy + "/.git"));
  EXPECT_EQ(stampedVersion(copy), kRelease);
  // Inside some other repository, that repository's history is not ours.
  const std::string nested = repo_ + "/vendor/verdanel";
  run("mkdir -p " + q(nested) + "\ncp -r " + q(copy + "/cmake") + " " + q(nested));
  EXPECT_EQ(stampedVersion(nested), kRelease);
}

}  // namespace
}  // namespace verdanel::testing::docs
