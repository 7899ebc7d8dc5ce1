/*
 * Checks the production confirmation and the password prompt, first over in-memory streams and
 * then at a pseudo-terminal. The in-memory tests wire an Application to string streams, make a
 * call, and compare the error text, standard error and the input still unread. The terminal tests
 * fork: the child runs obtainPassword on the terminal and reports its result through a pipe, while
 * the parent types a script and records the screen. Because report and screen travel separately, a
 * character echoed by mistake shows up in the screen alone.
 */
#include "cli/commands/prompts.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/output/io.hpp"
#include "support/eventually.hpp"

namespace verdanel::cli {
namespace {

// An application over in-memory streams.
struct Harness {
  // The application holds pointers to the sibling members, so a copied Harness would still use the
  // original's streams. Each case therefore builds its own in place.
  explicit Harness(std::string input) : in(std::move(input)) {
    app.stdIn = &in;
    app.stdOut = &out;
    app.stdErr = &err;
  }
  // Everything the reader has not handed out yet.
  std::string unread() {
    // Draining is destructive: a second call returns an empty string. Expected values such as
    // "next line\n" count on readLine keeping the line's terminator.
    std::string rest;
    while (!in.eof()) rest += in.readLine().value();
    return rest;
  }
  StringReader in;
  StringWriter out;
  StringWriter err;
  Application app;
};

// Since eof() stays false, a caller that tests for the end of input first still goes on to the
// failing read. The descriptor -1 can never be a terminal.
class FailingReader final : public Reader {
 public:
  Result<std::string> readLine() override { return Error::make("read standard input: input/output error"); }
  bool eof() const override { return false; }
  int fd() const override { return -1; }
};

Config environment(const std::string& env, bool yes) {
  Config cfg;
  cfg.environment = env;
  cfg.yes = yes;
  return cfg;
}

TEST(ConfirmProduction, Answers) {
  const std::string question = "Production: deactivate user a@b.c. Continue? [y/N] ";
  struct Case {
    std::string env;
    bool yes;
    std::string input;
    std::string wantErr;  // empty: proceeds
    // Whether the question must have been written to standard error.
    bool asked;
    std::string unread;
  };
  // The environment name is matched without regard to case, and the answer must be a lone y or Y
  // once blanks are trimmed, so "yes" cancels. Where no question is asked, the input stays
  // untouched. The last two rows sit on either side of the limit: y plus kMaxLineBytes blanks is
  // one byte too long and cancels, while y plus kMaxLineBytes - 1 blanks fits exactly, is accepted
  // and leaves "next\n" unread.
  const std::vector<Case> cases = {
      {"production", false, "Y\n", "", true, ""},
      {"production", false, "  y \t\nnext line\n", "", true, "next line\n"},
      {"Production", false, "y", "", true, ""},
      {"PRODUCTION", false, "yes\n", "operation cancelled", true, ""},
      {"production", false, "n\n", "operation cancelled", true, ""},
      {"production", false, "\n", "operation cancelled", true, ""},
      {"production", false, "", "operation cancelled", true, ""},
      {"staging", false, "y\n", "", false, "y\n"},
      {"", false, "n\n", "", false, "n\n"},
      {"production", true, "n\n", "", false, "n\n"},
      // An answer past the reader's limit is no yes, whatever it begins with.
      {"production", false, "y" + std::string(kMaxLineBytes, ' ') + "\n", "operation cancelled", true, ""},
      {"production", false, "y" + std::string(kMaxLineBytes - 1, ' ') + "\nnext\n", "", true, "next\n"},
  };
  for (const auto& c : cases) {
    Harness h(c.input);
    Error err = confirmProduction(h.app, "deactivate user a@b.c", environment(c.env, c.yes));
    const std::string label = c.env + (c.yes ? " -yes " : " ") + '"' + c.input + '"';
    // Success is an Error with an empty message, so an empty wantErr stands for "go ahead".
    EXPECT_EQ(err.message(), c.wantErr) << label;
    EXPECT_EQ(h.err.text, c.asked ? question : "") << label;
    EXPECT_EQ(h.unread(), c.unread) << label;
    EXPECT_EQ(h.out.text, "") << label;
  }
}

TEST(ConfirmProduction, ReadErrorIsReturnedUnchanged) {
  FailingReader in;
  StringWriter out, err;
  Application app;
  app.stdIn = &in;
  app.stdOut = &out;
  app.stdErr = &err;
  // A failed read must stay distinguishable from a refusal: it may not turn into "operation
  // cancelled", which is what an empty input gives.
  Error e = confirmProduction(app, "reset password for a@b.c", environment("production", false));
  EXPECT_EQ(e.message(), "read standard input: input/output error");
}

TEST(ObtainPassword, FromStdin) {
  struct Case {
    std::string input;
    std::string want;  // the password when wantErr is empty
    std::string wantErr;
    std::string unread;
  };
  // Only the line ending is removed: the newline and any carriage returns just before it, so
  // "\r\r\n" goes entirely while a \r inside the text and blanks at either end stay. The 73-byte
  // row is one past the limit of 72. The row longer than kMaxLineBytes must give that same length
  // message rather than an error of the reader, and nothing of the line may stay unread.
  const std::vector<Case> cases = {
      {"secret-password\r\n", "secret-password", "", ""},
      {"secret-password \n", "secret-password ", "", ""},
      {" secret-password", " secret-password", "", ""},
      {"secret-password\r\r\n", "secret-password", "", ""},
      {"secret-password\r", "secret-password", "", ""},
      {"first-password\nsecond-password\n", "first-password", "", "second-password\n"},
      {"secret\rpassword\n", "secret\rpassword", "", ""},
      {"short\n", "", "password must be at least 8 bytes long", ""},
      {"\n", "", "password must be provided", ""},
      {"", "", "password must be provided", ""},
      {std::string(73, 'p') + "\n", "", "password must not be more than 72 bytes long", ""},
      {std::string(kMaxLineBytes + 1, 'p') + "\n", "", "password must not be more than 72 bytes long", ""},
  };
  for (const auto& c : cases) {
    Harness h(c.input);
    auto got = obtainPassword(h.app, PasswordSource::kStandardInput);
    if (c.wantErr.empty()) {
      // ASSERT ends the test here, because the lines below would otherwise take a password out of
      // a failed result.
      ASSERT_TRUE(got) << '"' << c.input << "\": " << got.error().message();
      EXPECT_EQ(got->password, c.want);
      EXPECT_FALSE(got->generated);
    } else {
      ASSERT_FALSE(got) << '"' << c.input << '"';
      EXPECT_EQ(got.error().message(), c.wantErr);
    }
    EXPECT_EQ(h.unread(), c.unread);
    EXPECT_EQ(h.err.text, "");
  }
}

TEST(ObtainPassword, ConfirmationAndPasswordShareOneReader) {
  Harness h("y\nsecret-password\n");
  // An Error is true when something failed, so ASSERT_FALSE means the answer y was accepted. Had
  // the confirmation taken more than its own line from the reader, the password below would be
  // lost.
  ASSERT_FALSE(confirmProduction(h.app, "reset password for a@b.c", environment("production", false)));
  auto got = obtainPassword(h.app, PasswordSource::kStandardInput);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->password, "secret-password");
}

TEST(ObtainPassword, StdinReadErrorIsReturned) {
  FailingReader in;
  StringWriter out, err;
  Application app;
  app.stdIn = &in;
  app.stdOut = &out;
  app.stdErr = &err;
  // The failure must not be taken for the end of input, which would give "password must be
  // provided".
  auto got = obtainPassword(app, PasswordSource::kStandardInput);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "read standard input: input/output error");
}

TEST(ObtainPassword, GeneratedReadsAndWritesNothing) {
  Harness h("untouched\n");
  auto a = obtainPassword(h.app, PasswordSource::kGenerated);
  auto b = obtainPassword(h.app, PasswordSource::kGenerated);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->generated);
  // With 32 possible characters each one carries 5 bits, so 26 of them have room for 130 bits.
  EXPECT_EQ(a->password.size(), 26u);
  EXPECT_EQ(a->password.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos) << a->password;
  EXPECT_NE(a->password, b->password);
  EXPECT_EQ(h.unread(), "untouched\n");
  EXPECT_EQ(h.err.text, "");
}

TEST(ObtainPassword, RefusesWhenStdinIsNotATerminal) {
  const std::string want = "standard input is not a terminal; use --password-stdin or --generate-password";
  // Two matching lines are waiting, so an implementation that fell back to reading them would
  // succeed. The unread check below shows that none was consumed.
  Harness h("secret-password\nsecret-password\n");
  auto got = obtainPassword(h.app, PasswordSource::kTerminal);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), want);
  EXPECT_EQ(h.err.text, "");
  EXPECT_EQ(h.unread(), "secret-password\nsecret-password\n");

  // A redirected descriptor (here a pipe) is no terminal either.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "secret-password\n", 16), 16);
  // With the write end closed, a mistaken read would meet the data and then the end of input
  // instead of blocking the test.
  close(fds[1]);
  FdReader pipeIn(fds[0]);
  StringWriter out, err;
  Application app;
  app.stdIn = &pipeIn;
  app.stdOut = &out;
  app.stdErr = &err;
  got = obtainPassword(app, PasswordSource::kTerminal);
  close(fds[0]);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), want);
  EXPECT_EQ(err.text, "");
}

// obtainPassword at a real pseudo-terminal: a child runs it with the
// terminal as stdin and stderr while the parent types each entry once the
// matching prompt has appeared.
struct TerminalRun {
  std::string screen;  // everything the terminal showed
  std::string report;  // the child's result and the terminal state after it
};

// From standard input the child reads as --password-stdin does; for an empty
// prompt in the script the entry is typed once the child has switched echo
// off (the master shares the terminal's settings).
TerminalRun runAtTerminal(const std::vector<std::pair<std::string, std::string>>& script,
                          PasswordSource source = PasswordSource::kTerminal) {
  // The pipe has to exist before the fork so that both processes inherit it. It keeps the child's
  // report off the terminal, whose output is itself under test.
  int reportPipe[2];
  if (pipe(reportPipe) != 0) return {"", "pipe failed"};
  int master = -1;
  // forkpty makes the new terminal the child's standard input, output and error, and its
  // controlling terminal, so a typed ^C can raise a real signal there.
  pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  if (child < 0) return {"", "forkpty failed"};
  if (child == 0) {
    close(reportPipe[0]);
    // Taken before obtainPassword touches the terminal, as the reference for "restored" below.
    termios before{};
    tcgetattr(0, &before);
    FdReader in(0);
    FdWriter out(1), err(2);
    Application app;
    app.stdIn = &in;
    app.stdOut = &out;
    app.stdErr = &err;
    auto got = obtainPassword(app, source);
    (void)err.flush();
    termios after{};
    tcgetattr(0, &after);
    std::string report = got ? "ok:" + got->password : "error:" + got.error().message();
    report += (after.c_lflag & ECHO) ? " echo=on" : " echo=off";
    const bool restored =
        before.c_lflag == after.c_lflag && before.c_iflag == after.c_iflag && before.c_oflag == after.c_oflag;
    report += restored ? " restored" : " changed";
    if (write(reportPipe[1], report.data(), report.size()) < 0) _exit(2);
    // _exit leaves without running the exit handlers or flushing the stdio buffers inherited from
    // the test process, and keeps the child from going on into the remaining tests.
    _exit(0);
  }
  // While the parent held a write end open, the loop that reads the report would never see the end
  // of the pipe.
  close(reportPipe[1]);

  TerminalRun run;
  // One limit for the whole script, not one for each prompt.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Reads what the terminal shows until want has appeared after offset, or
  // the child has closed the terminal.
  auto readUntil = [&](const std::string& want, std::size_t offset) {
    // An empty want never counts as found, so the loop runs on until the terminal closes or time
    // runs out.
    while (want.empty() || run.screen.find(want, offset) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[512];
      ssize_t n = read(master, buf, sizeof buf);
      // A terminal closed while a prompt is still awaited is a failure; with an empty want it is
      // the expected end.
      if (n <= 0) return want.empty();  // EIO once the child has gone
      run.screen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  };
  std::size_t offset = 0;
  bool ok = true;
  for (const auto& [prompt, typed] : script) {
    if (!prompt.empty()) {
      if (!readUntil(prompt, offset)) {
        ok = false;
        break;
      }
      // The next search starts behind this prompt. "Password: " found at 0 moves the offset to 10,
      // so text already matched cannot satisfy a later entry.
      offset = run.screen.find(prompt, offset) + prompt.size();
    } else {
      termios t{};
      // Anything typed while echo is still on would be shown by the terminal itself and spoil the
      // screen check. The wait also ends when the settings can no longer be read.
      testing::eventually([&] { return tcgetattr(master, &t) != 0 || (t.c_lflag & ECHO) == 0; },
                          deadline - std::chrono::steady_clock::now(), std::chrono::milliseconds(2));
    }
    if (write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) ok = false;
  }
  // Collects what follows the last entry, such as the final line break, before the master is
  // closed.
  if (ok) readUntil("", 0);

  int status = 0;
  // A child still waiting for input would never exit, and waitpid would block with it.
  if (!ok) kill(child, SIGKILL);
  waitpid(child, &status, 0);
  char buf[512];
  ssize_t n;
  while ((n = read(reportPipe[0], buf, sizeof buf)) > 0) run.report.append(buf, static_cast<std::size_t>(n));
  close(reportPipe[0]);
  close(master);
  // Replaces the report, so a stuck script fails the comparison with the screen as its
  // explanation.
  if (!ok) run.report = "terminal script did not complete; screen so far: " + run.screen;
  return run;
}

TEST(ObtainPasswordAtTerminal, Entries) {
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::string>> script;
    std::string report;
    std::string screen;
  };
  // A line break follows each prompt on the screen even when the entry ended with ^D or ^C instead
  // of the enter key.
  const std::string both = "Password: \r\nRepeat password: \r\n";
  const std::string controlTyped = "password must not contain control characters such as ^Z or an arrow key";
  // In "erase and kill", \x15 drops "wrong"; the first \x7f takes both bytes of ü and the second
  // the s, so "correct hor" plus "se" gives "correct horse". Erasing single bytes would leave
  // "correct horsse". The literal is split after \x15 because the c that follows would be read as
  // another hex digit.
  const std::vector<Case> cases = {
      {"matching entries, enter key sends CR",
       {{"Password: ", "correct horse\r"}, {"Repeat password: ", "correct horse\r"}},
       "ok:correct horse echo=on restored",
       both},
      {"blanks belong to the password",
       {{"Password: ", " spaced out \n"}, {"Repeat password: ", " spaced out \n"}},
       "ok: spaced out  echo=on restored",
       both},
      {"mismatch is reported before the length rule",
       {{"Password: ", "short\n"}, {"Repeat password: ", "different-and-long\n"}},
       "error:passwords do not match echo=on restored",
       both},
      {"matching but too short",
       {{"Password: ", "short\n"}, {"Repeat password: ", "short\n"}},
       "error:password must be at least 8 bytes long echo=on restored",
       both},
      {"end of input at the first prompt",
       {{"Password: ", "\x04"}},
       "error:read password: unexpected end of input echo=on restored",
       "Password: \r\n"},
      {"end of input at the second prompt",
       {{"Password: ", "correct horse\n"}, {"Repeat password: ", "\x04"}},
       "error:read password: unexpected end of input echo=on restored",
       both},
      // ^C and ^\ cancel instead of killing the process with echo off.
      {"interrupt at the first prompt",
       {{"Password: ", "half typ\x03"}},
       "error:operation cancelled echo=on restored",
       "Password: \r\n"},
      {"quit at the second prompt",
       {{"Password: ", "correct horse\n"}, {"Repeat password: ", "\x1c"}},
       "error:operation cancelled echo=on restored",
       both},
      // The entry is edited as the terminal would: erase takes a whole
      // character, kill the whole line.
      {"erase and kill",
       {{"Password: ",
         "wrong\x15"
         "correct horsü\x7f\x7f"
         "se\n"},
        {"Repeat password: ", "correct horse\n"}},
       "ok:correct horse echo=on restored",
       both},
      {"typed ahead of the second prompt",
       {{"Password: ", "correct horse\ncorrect horse\n"}},
       "ok:correct horse echo=on restored",
       both},
      // Keys that would hide in the password unseen refuse it at once.
      {"^Z typed",
       {{"Password: ", "correct\x1ahorse\n"}},
       "error:" + controlTyped + " echo=on restored",
       "Password: \r\n"},
      {"an arrow key",
       {{"Password: ", "correct horse\x1b[D\n"}},
       "error:" + controlTyped + " echo=on restored",
       "Password: \r\n"},
      {"a tab at the second prompt",
       {{"Password: ", "correct horse\n"}, {"Repeat password: ", "correct\thorse\n"}},
       "error:" + controlTyped + " echo=on restored",
       both},
  };
  for (const auto& c : cases) {
    TerminalRun run = runAtTerminal(c.script);
    EXPECT_EQ(run.report, c.report) << c.what;
    // Exactly the prompts and their line breaks: nothing typed was echoed.
    EXPECT_EQ(run.screen, c.screen) << c.what;
  }
}

TEST(ObtainPasswordAtTerminal, PasswordStdinFromATerminalIsHidden) {
  struct Case {
    std::string what, typed, report;
  };
  // Here ^D counts as an empty password, whereas at a prompt it is reported as an unexpected end
  // of input.
  const std::vector<Case> cases = {
      {"typed and ended with the enter key", "correct horse\r", "ok:correct horse echo=on restored"},
      {"a short one meets the rules", "short\n", "error:password must be at least 8 bytes long echo=on restored"},
      {"end of input is an empty password", "\x04", "error:password must be provided echo=on restored"},
      {"interrupt", "correct\x03", "error:operation cancelled echo=on restored"},
      {"an arrow key", "correct\x1b[Ahorse\n",
       "error:password must not contain control characters such as ^Z or an arrow key echo=on restored"},
  };
  for (const auto& c : cases) {
    // The empty prompt makes runAtTerminal wait for echo to go off, as there is no text to wait
    // for.
    TerminalRun run = runAtTerminal({{"", c.typed}}, PasswordSource::kStandardInput);
    EXPECT_EQ(run.report, c.report) << c.what;
    // No prompt, and nothing typed shows.
    EXPECT_EQ(run.screen, "") << c.what;
  }
}

}  // namespace
}  // namespace verdanel::cli
