// Output that cannot reach anyone: a pipe whose reader has gone and a
// closed standard output. A write fails with its usual error line and
// status 1 (never the pipe signal's status), and a command that changes
// something is refused before it does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailer/mail_test_support.hpp"
#include "support/child.hpp"

namespace verdanel {
namespace {

// Runs the tool with standard output a pipe whose reading end was closed
// before it started, or with standard output closed; prints the status
// and what it wrote to standard error.
testing::RunResult runWithoutReader(const std::string& how, const std::vector<std::string>& args,
                                    const std::vector<std::string>& env) {
  const std::string script = R"py(
import os, subprocess, sys
how, args = sys.argv[1], sys.argv[2:]
if how == "pipe":
    r, w = os.pipe()
    os.close(r)
    p = subprocess.run(args, stdout=w, stderr=subprocess.PIPE)
else:
    p = subprocess.run(["/bin/sh", "-c", 'exec "$0" "$@" >&-'] + args, stderr=subprocess.PIPE)
sys.stdout.write("status %d\n" % p.returncode + p.stderr.decode())
)py";
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", script, how, VERDANEL_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  testing::ChildOptions o;
  o.env = env;
  return testing::runProgram(argv, o, 30);
}

TEST(ClosedOutput, WritesFailWithTheirErrorLineAndChangesAreRefused) {
  mailer::mailtest::ScratchDir dir;
  const std::string mails = dir.file("mails.log");
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "VERDANEL_SMTP_MODE=file",
                                        "VERDANEL_SMTP_FILE_PATH=" + mails};
  struct Case {
    std::string how;
    std::vector<std::string> args;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"pipe", {"version"}, "status 1\nerror: write standard output: Broken pipe\n"},
      {"closed", {"version"}, "status 1\nerror: write standard output: Bad file descriptor\n"},
      // A change whose output nobody would see is not made.
      {"pipe",
       {"mail", "test", "--to", "ops@example.org"},
       "status 1\nerror: standard output is a pipe that nobody reads\n"},
      {"closed", {"mail", "test", "--to", "ops@example.org"}, "status 1\nerror: standard output is closed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how + " " + c.args[0]);
    testing::RunResult r = runWithoutReader(c.how, c.args, env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.want);
  }
  EXPECT_EQ(mailer::mailtest::readFile(mails), "") << "a mail went out unseen";
}

}  // namespace
}  // namespace verdanel
