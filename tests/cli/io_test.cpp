// The reader over standard input: linear in the length of a line, and
// bounded, so that a line without end (from /dev/zero, or a runaway script)
// ends the command quickly instead of running on.
#include "cli/output/io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/run_binary.hpp"

namespace verdanel::cli {
namespace {

using testing::runVerdanel;
using testing::withEnv;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Feeds data through a pipe in pieces of the given size, as a slow writer
// would, and reads two lines from it.
struct PipeRun {
  Result<std::string> first = std::string();
  Result<std::string> second = std::string();
  double seconds = 0;
};

PipeRun readThroughPipe(const std::string& data, std::size_t piece) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    for (std::size_t off = 0; off < data.size(); off += piece) {
      std::size_t n = std::min(piece, data.size() - off);
      if (write(fds[1], data.data() + off, n) != static_cast<ssize_t>(n)) break;  // the reader has gone
    }
    close(fds[1]);
  });
  PipeRun run;
  auto start = std::chrono::steady_clock::now();
  {
    FdReader in(fds[0]);
    run.first = in.readLine();
    run.second = in.readLine();
  }
  run.seconds = secondsSince(start);
  close(fds[0]);  // a writer still writing gets EPIPE and stops
  writer.join();
  return run;
}

TEST(FdReader, LinesUpToTheLimitAndNoFurther) {
  signal(SIGPIPE, SIG_IGN);
  const std::string atLimit(kMaxLineBytes, 'a');
  struct Case {
    std::string what;
    std::string data;
    std::size_t piece;
    std::string first;  // "" with firstTooLong
    bool firstTooLong;
    std::string second;
  };
  const Case cases[] = {
      {"two short lines", "y\nsecret-password\n", 3, "y\n", false, "secret-password\n"},
      {"a line at the limit, in small pieces", atLimit + "\nnext", 7, atLimit + "\n", false, "next"},
      {"at the limit without a line feed", atLimit, 4096, atLimit, false, ""},
      {"one byte past the limit", atLimit + "b\nnext\n", 4096, "", true, ""},
      {"40 MB without a line feed", std::string(40 << 20, 'x'), 1 << 16, "", true, ""},
  };
  for (const Case& c : cases) {
    PipeRun run = readThroughPipe(c.data, c.piece);
    if (c.firstTooLong) {
      ASSERT_FALSE(run.first) << c.what;
      EXPECT_TRUE(run.first.error().is(kErrLineTooLong)) << c.what << ": " << run.first.error().message();
    } else {
      ASSERT_TRUE(run.first) << c.what << ": " << run.first.error().message();
      EXPECT_EQ(run.first.value(), c.first) << c.what;
      ASSERT_TRUE(run.second) << c.what;
      EXPECT_EQ(run.second.value(), c.second) << c.what;
    }
    EXPECT_LT(run.seconds, 2.0) << c.what;
  }
}

TEST(FdReader, EndlessInputStopsAtTheLimit) {
  int fd = open("/dev/zero", O_RDONLY);
  ASSERT_GE(fd, 0);
  FdReader in(fd);
  auto start = std::chrono::steady_clock::now();
  auto line = in.readLine();
  EXPECT_LT(secondsSince(start), 2.0);
  close(fd);
  ASSERT_FALSE(line);
  EXPECT_TRUE(line.error().is(kErrLineTooLong));
}

// The commands that read standard input, given input without end: each ends
// at once with the message its answer gets when it is too long. None of
// them needs the database before reading, so the DSN leads nowhere.
TEST(FdReader, CommandsGiveUpOnEndlessInput) {
  const std::map<std::string, std::string> env{{"VERDANEL_DB_DSN", "host=/nonexistent dbname=none"},
                                               {"VERDANEL_DEMO_RESET_ENABLED", "true"}};
  const std::string tooLong = "error: password must not be more than 72 bytes long\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--yes", "demo", "reset", "--password-stdin"}, tooLong},
      {{"-env", "production", "users", "deactivate", "--email", "a@example.org"},
       "Production: deactivate user a@example.org. Continue? [y/N] error: operation cancelled\n"},
  };
  for (const Case& c : cases) {
    for (const std::string source : {"/dev/zero", "long line"}) {
      auto opts = withEnv(env);
      if (source == "/dev/zero") {
        opts.stdinPath = "/dev/zero";
      } else {
        opts.stdinData = "y" + std::string(40 << 20, ' ');
      }
      opts.timeoutSeconds = 20;
      auto r = runVerdanel(c.args, opts);
      EXPECT_EQ(r.status, 1) << c.args[2] << " " << source;
      EXPECT_EQ(r.err, c.err) << c.args[2] << " " << source;
      EXPECT_EQ(r.out, "");
      EXPECT_LT(r.seconds, 5.0) << c.args[2] << " " << source;
    }
  }
}

}  // namespace
}  // namespace verdanel::cli
