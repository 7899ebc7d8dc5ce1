/*
 * Drives the mailer in file mode and checks both the messages it returns and the bytes it leaves
 * on disk. The tests build a mailer from a Config, plant something at the mail file's path where
 * the case needs it, then call open or send. What was written is split at the separators by
 * records, and in the layout test each record also goes to Python's parser. Several tests change
 * state of the whole process, such as the umask, a resource limit or a signal handler, and put it
 * back before their expectations run.
 */
#include "mailer/mailer.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mail_test_support.hpp"

namespace verdanel::mailer {
namespace {

using mailtest::parseWithPython;
using mailtest::readFile;
using mailtest::ScratchDir;
using mailtest::writeFile;

// Starts with a line feed of its own, so a blank line stands between a record's closing line feed
// and the next "===". Messages use CRLF line ends, so this text with its bare line feeds does not
// turn up inside one.
const std::string kSeparator = "\n=== verdanel mail ===\n";

// Serves both templates. The 7 comes back in the layout test, which looks for it in the plain text
// part.
TemplateData welcomeData() {
  return {{"userID", int64_t{7}},
          {"activationURL", std::string("http://localhost:4040/activate?token=T")},
          {"activationToken", std::string("T")}};
}

// Host and port keep their defaults, because file mode ignores them; the second case of the New
// test shows this with port -1.
Config fileConfig(const std::string& path) {
  Config c;
  c.mode = "file";
  c.sender = "Verdanel <no-reply@localhost>";
  c.filePath = path;
  return c;
}

// Returns null when creation fails. ASSERT macros cannot be used in a function that returns a
// value, so the failure is recorded here and each caller has to ASSERT_TRUE the pointer before
// using it.
std::unique_ptr<Mailer> mustNew(const Config& c) {
  auto m = Mailer::create(c);
  EXPECT_TRUE(m.ok()) << m.error().message();
  return m.ok() ? std::move(m).value() : nullptr;
}

// The records of a mail file: what stands between the separators, each
// without the line feed that closes it.
std::vector<std::string> records(const std::string& file, std::string* problem) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  // An empty file gives no records and no problem, so callers check the number of records as well
  // as the problem text.
  while (pos < file.size()) {
    if (file.compare(pos, kSeparator.size(), kSeparator) != 0) {
      *problem = "no separator at offset " + std::to_string(pos);
      return out;
    }
    pos += kSeparator.size();
    std::size_t next = file.find(kSeparator, pos);
    std::size_t end = next == std::string::npos ? file.size() : next;
    // The first half matters for an empty record: file[end - 1] would then be the separator's own
    // closing line feed, and the check would pass wrongly.
    if (end == pos || file[end - 1] != '\n') {
      *problem = "record does not end in a line feed";
      return out;
    }
    // With the 23-byte separator, a file of separator, "ab\n", separator has pos 23 and end 26:
    // the record is the 2 bytes "ab", and the next turn starts at 26, on the second separator.
    out.push_back(file.substr(pos, end - 1 - pos));
    pos = end;
  }
  return out;
}

// The port is a long so that values outside the valid range, such as -25 and 65536, reach the
// mailer's own check unchanged.
struct NewCase {
  std::string mode;
  std::string host;
  long port;
  std::string filePath;
  std::string want;  // "" when New succeeds
};

// The mode is matched exactly: other letter case, a leading blank or a trailing line feed is
// refused, and the line feed is shown escaped in the message. Ports 1 and 65535 are the accepted
// ends of the range, 0 and 65536 the nearest refused values.
TEST(New, ModesPathsAndPorts) {
  const std::vector<NewCase> cases = {
      {"file", "", 0, "/tmp/verdanel-test-mails.log", ""},
      {"file", "", -1, "relative.log", ""},  // smtp settings are ignored
      {"file", "mail.example.org", 587, "", "mailer: file path must not be empty in file mode"},
      {"smtp", "mail.example.org", 587, "", ""},
      {"smtp", "mail.example.org", 1, "", ""},
      {"smtp", "mail.example.org", 65535, "", ""},
      {"smtp", "127.0.0.1", 25, "", ""},
      {"smtp", "::1", 25, "", ""},
      {"smtp", "mail.example.org", 0, "", "invalid port 0"},
      {"smtp", "mail.example.org", -25, "", "invalid port -25"},
      {"smtp", "mail.example.org", 65536, "", "invalid port 65536"},
      {"smtp", "", 587, "", "smtp host must not be empty"},
      {"smtp", "mail.example.org/x?y#z", 587, "", "invalid smtp host \"mail.example.org/x?y#z\""},
      {"SMTP", "mail.example.org", 587, "", "mailer: unsupported mode \"SMTP\""},
      {"File", "", 0, "/tmp/x", "mailer: unsupported mode \"File\""},
      {" file", "", 0, "/tmp/x", "mailer: unsupported mode \" file\""},
      {"smtp\n", "mail.example.org", 587, "", "mailer: unsupported mode \"smtp\\n\""},
      {"", "", 0, "", "mailer: unsupported mode \"\""},
  };
  for (const auto& c : cases) {
    Config cfg;
    cfg.mode = c.mode;
    cfg.host = c.host;
    cfg.port = c.port;
    cfg.filePath = c.filePath;
    cfg.sender = "no-reply@localhost";
    auto m = Mailer::create(cfg);
    if (c.want.empty()) {
      EXPECT_TRUE(m.ok()) << c.mode << " " << c.host << ":" << c.port << ": " << m.error().message();
      EXPECT_TRUE(m.ok() && m.value() != nullptr);
    } else {
      // Fatal, because the next line reads the error, which exists only when creation failed.
      ASSERT_FALSE(m.ok()) << c.mode << " " << c.host << ":" << c.port;
      EXPECT_EQ(m.error().message(), c.want);
    }
  }
}

TEST(FileMode, TwoSendsToANewFileGiveTheRecordLayout) {
  ScratchDir dir;
  const std::string path = dir.file("mails.log");
  auto m = mustNew(fileConfig(path));
  ASSERT_TRUE(m);
  mode_t old = umask(0);  // the file mode must come from the mailer, not the umask
  Error first = m->send("ada@example.org", "user_welcome.tmpl", welcomeData());
  Error second = m->send("Bob <bob@example.org>", "token_activation.tmpl", welcomeData());
  // The umask belongs to the whole process, so it is restored before an assertion can leave the
  // test early.
  umask(old);
  ASSERT_TRUE(first.ok()) << first.message();
  ASSERT_TRUE(second.ok()) << second.message();

  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask 07777 drops the file type bits and keeps the permissions together with the setuid,
  // setgid and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  std::string file = readFile(path);
  ASSERT_EQ(file.substr(0, kSeparator.size()), kSeparator);
  std::string problem;
  auto recs = records(file, &problem);
  ASSERT_TRUE(problem.empty()) << problem;
  ASSERT_EQ(recs.size(), 2u);
  // Exactly: separator, message, line feed, separator, message, line feed.
  EXPECT_EQ(file, kSeparator + recs[0] + "\n" + kSeparator + recs[1] + "\n");

  auto one = parseWithPython(recs[0]);
  auto two = parseWithPython(recs[1]);
  EXPECT_TRUE(one["defects"].empty()) << one["defects"].dump();
  EXPECT_TRUE(two["defects"].empty()) << two["defects"].dump();
  EXPECT_EQ(one["subject"], "Welcome to Verdanel!");
  EXPECT_EQ(one["to_addr"], "ada@example.org");
  EXPECT_EQ(one["from_name"], "Verdanel");
  EXPECT_EQ(one["from_addr"], "no-reply@localhost");
  EXPECT_EQ(two["subject"], "Activate your Verdanel account");
  EXPECT_EQ(two["to_name"], "Bob");
  // The next line indexes the parts, so a wrong count has to stop the test here.
  ASSERT_EQ(one["parts"].size(), 2u);
  std::string plain = one["parts"][0]["content"];
  EXPECT_NE(plain.find("your user ID number is 7"), std::string::npos);
  // The message keeps its own final CRLF: records has removed just the single line feed added
  // after it, so on disk the record ends in "\r\n\n".
  EXPECT_EQ(recs[0].substr(recs[0].size() - 2), "\r\n");
}

TEST(FileMode, ExistingFileKeepsItsModeAndContent) {
  ScratchDir dir;
  const std::string path = dir.file("mails.log");
  writeFile(path, "earlier content\n");
  // Mode 0700 gives group and others nothing, so the file is accepted, and it differs from the
  // 0600 of a new file, so a mailer that reset the mode would be noticed.
  ASSERT_EQ(chmod(path.c_str(), 0700), 0);
  auto m = mustNew(fileConfig(path));
  ASSERT_TRUE(m);
  Error e = m->send("ada@example.org", "user_welcome.tmpl", welcomeData());
  ASSERT_TRUE(e.ok()) << e.message();
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  std::string file = readFile(path);
  // "earlier content\n" is 16 bytes long; the first separator has to follow it directly, which
  // shows that the file was appended to and not truncated.
  EXPECT_EQ(file.substr(0, 16 + kSeparator.size()), "earlier content\n" + kSeparator);
}

// A planter of an empty file with the given mode.
std::function<void(const std::string&)> privateFile(mode_t mode) {
  // The mode is captured by value because the planter runs after privateFile has returned. The
  // chmod sets the exact mode whatever the umask took away when the file was created.
  return [mode](const std::string& p) {
    writeFile(p, "");
    ASSERT_EQ(chmod(p.c_str(), mode), 0);
  };
}

// What may stand at the mail file's path, and why each is refused: the file
// is to hold activation tokens, in a folder where anyone may put anything.
TEST(FileMode, OnlyAPrivateRegularFileIsTaken) {
  // The reason is the part of the error message that follows the quoted path.
  struct Case {
    std::string name;
    std::function<void(const std::string& path)> plant;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"symbolic link", [](const std::string& p) { ASSERT_EQ(symlink((p + ".target").c_str(), p.c_str()), 0); },
       "it is a symbolic link"},
      // Nobody reads the FIFO: a blocking open would wait for ever.
      {"FIFO without a reader", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       "not a regular file (a FIFO)"},
      {"directory", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); },
       "not a regular file (a directory)"},
      {"file others may read", privateFile(0604), "group or others may read or write it (mode 0604)"},
      {"file the group may write", privateFile(0620), "group or others may read or write it (mode 0620)"},
      {"file everyone may write", privateFile(0666), "group or others may read or write it (mode 0666)"},
      // Another name of the same file may sit in a folder others can read.
      {"file with a second hard link",
       [](const std::string& p) {
         // Mode 0600 passes the permission check, which leaves the second link as the one ground
         // for refusal.
         privateFile(0600)(p);
         ASSERT_EQ(link(p.c_str(), (p + ".other").c_str()), 0);
       },
       "it has 2 hard links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh folder, so nothing planted by one is in the way of the next.
    ScratchDir dir;
    const std::string path = dir.file("mails.log");
    c.plant(path);
    auto m = mustNew(fileConfig(path));
    ASSERT_TRUE(m);
    auto started = std::chrono::steady_clock::now();
    Error opened = m->open();
    // A failed open is not remembered as done: send runs into the same check and has to report the
    // same reason.
    Error sent = m->send("ada@example.org", "user_welcome.tmpl", welcomeData());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    const std::string want = "mailer: open output file \"" + path + "\": " + c.reason;
    EXPECT_EQ(opened.message(), want);
    EXPECT_EQ(sent.message(), want);
    // symlink_status does not follow links, so the dangling link, the FIFO and the directory are
    // skipped and the planted regular files are read back, still empty.
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) { EXPECT_EQ(readFile(path), ""); }
    // Writing through the planted link would have created its target.
    EXPECT_FALSE(std::filesystem::exists(path + ".target"));
  }
}

TEST(FileMode, FIFOWithAReaderAndADeviceAreRefused) {
  ScratchDir dir;
  const std::string fifo = dir.file("mails.log");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // O_NONBLOCK lets the reading end open at once instead of waiting for a writer. With a reader
  // present, opening the FIFO for writing would succeed, so the refusal has to come from the
  // file's type.
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  auto m = mustNew(fileConfig(fifo));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->open().message(), "mailer: open output file \"" + fifo + "\": not a regular file (a FIFO)");
  char buf[64];
  // Gives 0 when no writer has the FIFO open and -1 when one does but has sent nothing; a positive
  // count would be mail bytes.
  EXPECT_LE(read(reader, buf, sizeof buf), 0);  // nothing came through
  close(reader);

  // The FIFO half has already run by now; the skip leaves out just the device half.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  m = mustNew(fileConfig("/dev/full"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->open().message(), "mailer: open output file \"/dev/full\": not a regular file (a character device)");
}

TEST(FileMode, FileOfAnotherUserIsRefused) {
  // Changing a file's owner to another user takes root's rights, so an ordinary test run cannot
  // set this case up.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  ScratchDir dir;
  const std::string path = dir.file("mails.log");
  writeFile(path, "");
  // With mode 0600, a single link and a regular file, the owner is the one thing left to object
  // to.
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  auto m = mustNew(fileConfig(path));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->send("ada@example.org", "user_welcome.tmpl", welcomeData()).message(),
            "mailer: open output file \"" + path + "\": owned by uid 65534, not by the effective user (uid 0)");
  EXPECT_EQ(readFile(path), "");
}

TEST(FileMode, OpenHoldsTheFileForLaterSends) {
  ScratchDir dir;
  const std::string path = dir.file("mails.log");
  auto m = mustNew(fileConfig(path));
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->open().ok());
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // What stands at the path later is not looked at again: the mail goes to
  // the file that passed the checks.
  ASSERT_EQ(rename(path.c_str(), dir.file("checked.log").c_str()), 0);
  // If send opened the path again, it would meet this link and fail, as the symbolic link case
  // above does.
  ASSERT_EQ(symlink(dir.file("elsewhere").c_str(), path.c_str()), 0);
  ASSERT_TRUE(m->send("ada@example.org", "user_welcome.tmpl", welcomeData()).ok());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test: the
  // renamed file begins with a whole separator and a message.
  EXPECT_EQ(readFile(dir.file("checked.log")).rfind(kSeparator + "MIME-Version: 1.0\r\n", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir.file("elsewhere")));
}

// Creating a mailer accepts a malformed sender; open reports it. No file appears, so the sender is
// checked before the path is touched.
TEST(FileMode, OpenChecksTheSender) {
  ScratchDir dir;
  Config cfg = fileConfig(dir.file("mails.log"));
  cfg.sender = "broken sender";
  auto m = mustNew(cfg);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->open().message(), "invalid From address \"broken sender\": missing \"@\"");
  EXPECT_FALSE(std::filesystem::exists(dir.file("mails.log")));
}

TEST(FileMode, FailedWriteLeavesNoPartialRecord) {
  ScratchDir dir;
  const std::string path = dir.file("mails.log");
  auto m = mustNew(fileConfig(path));
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->send("ada@example.org", "user_welcome.tmpl", welcomeData()).ok());
  const std::string before = readFile(path);
  // A file size limit a little above what is there: the next record is cut
  // off part-way with EFBIG.
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit low = old;
  // Lowers the soft limit alone, since an unprivileged process could not raise the hard limit
  // again. The 100 bytes leave room for the separator and the start of the message, so the write
  // begins and then fails.
  low.rlim_cur = before.size() + 100;
  // By default SIGXFSZ ends the process; when it is ignored, the write that hits the limit returns
  // EFBIG instead.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
  Error e = m->send("ada@example.org", "user_welcome.tmpl", welcomeData());
  // The limit covers every file this process writes, including any test report, so it is lifted
  // before the results are judged.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(e.message(), "mailer: append to output file \"" + path + "\": " + std::strerror(EFBIG));
  // The bytes that did fit have to be gone again, or the next record would follow a fragment.
  EXPECT_EQ(readFile(path), before);
}

TEST(FileMode, AppendWaitsForAnotherSendersLockAndGivesUp) {
  ScratchDir dir;
  const std::string path = dir.file("mails.log");
  // Uses MailFile directly, because its append takes the longest wait as an argument.
  auto file = MailFile::open(path);
  ASSERT_TRUE(file.ok()) << file.error().message();
  // A flock lock belongs to the open file description, so this second open in the same process
  // competes with the first just as another process would.
  int other = open(path.c_str(), O_WRONLY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  // Released in time: the record goes out after it.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    flock(other, LOCK_UN);
  });
  EXPECT_TRUE(file->append("one\n", std::chrono::seconds(5)).ok());
  // Joined before the lock is taken again, so that the thread's unlock cannot release the second
  // one.
  release.join();
  // Held for good: a bounded wait, then the reason.
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(file->append("two\n", std::chrono::milliseconds(200)).message(),
            "mailer: lock output file \"" + path + "\": still locked by another sender after 200 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  close(other);
  // Holds the first text alone: the append that gave up wrote nothing, and append adds no
  // separator of its own.
  EXPECT_EQ(readFile(path), "one\n");
}

TEST(FileMode, MissingFolderIsAnOpenError) {
  ScratchDir dir;
  const std::string path = dir.file("no/such/folder/mails.log");
  auto m = mustNew(fileConfig(path));
  ASSERT_TRUE(m);
  Error e = m->send("ada@example.org", "user_welcome.tmpl", welcomeData());
  // Missing parent folders are not created; the system's ENOENT text is passed on.
  EXPECT_EQ(e.message(), "mailer: open output file \"" + path + "\": " + std::strerror(ENOENT));
}

// Each run of the tool is a process of its own; several of them appending to
// one mail file at once must leave whole records.
TEST(FileMode, ConcurrentSendersDoNotInterleave) {
  ScratchDir dir;
  const std::string path = dir.file("mails.log");
  constexpr int kSenders = 6;
  constexpr int kEach = 5;
  std::vector<pid_t> children;
  for (int t = 0; t < kSenders; ++t) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0) << std::strerror(errno);
    if (pid == 0) {
      // The child's status is the number of sends that failed.
      int failures = kEach;
      // Each child creates its mailer after the fork and so opens the file for itself. A
      // descriptor inherited from the parent would share one lock among the children, and they
      // would not exclude each other.
      auto m = Mailer::create(fileConfig(path));
      if (m.ok()) {
        // The count starts at kEach, so a child that gets no mailer reports 5 failures; it drops
        // to 0 once there is one to send with.
        failures = 0;
        for (int i = 0; i < kEach; ++i) {
          if (!(*m)->send("ada@example.org", "user_welcome.tmpl", welcomeData()).ok()) ++failures;
        }
      }
      // _exit skips destructors and the rest of the test run. A normal return would let the
      // child's copy of the scratch folder object delete the folder while the others still write
      // to it.
      _exit(failures);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  std::string problem;
  // Read after every child has been reaped, so the file no longer changes; 6 senders with 5 mails
  // each make 30 records.
  auto recs = records(readFile(path), &problem);
  ASSERT_TRUE(problem.empty()) << problem;
  ASSERT_EQ(recs.size(), static_cast<std::size_t>(kSenders * kEach));
  for (const auto& r : recs) {
    EXPECT_EQ(r.rfind("MIME-Version: 1.0\r\n", 0), 0u);
    // A whole message ends with the closing multipart boundary, which has "--" after it. Together
    // with the check of the first line, this catches a record that was cut short or mixed with
    // another.
    EXPECT_EQ(r.substr(r.size() - 4), "--\r\n");
  }
}

struct SendFailure {
  std::string recipient;
  std::string sender;
  std::string templateFile;
  std::string want;
};

// Covers unknown templates and malformed addresses. A name with "../" is not resolved to a path on
// disk: it is looked up as written among the built-in files and matches none.
TEST(Send, FailuresBeforeDeliveryWriteNothing) {
  const std::vector<SendFailure> cases = {
      {"ada@example.org", "no-reply@localhost", "nope.tmpl",
       "template: pattern matches no built-in file: \"templates/nope.tmpl\""},
      {"ada@example.org", "no-reply@localhost", "../mailer.cpp",
       "template: pattern matches no built-in file: \"templates/../mailer.cpp\""},
      {"ada", "no-reply@localhost", "user_welcome.tmpl", "invalid To address \"ada\": missing \"@\""},
      // The recipient is checked first.
      {"ada", "broken sender", "user_welcome.tmpl", "invalid To address \"ada\": missing \"@\""},
      {"ada@example.org", "broken sender", "user_welcome.tmpl",
       "invalid From address \"broken sender\": missing \"@\""},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    Config cfg = fileConfig(dir.file("mails.log"));
    cfg.sender = c.sender;
    auto m = mustNew(cfg);
    ASSERT_TRUE(m);
    Error e = m->send(c.recipient, c.templateFile, welcomeData());
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.message(), c.want);
    // The file does not even exist, so rendering and address checks come before it is opened.
    EXPECT_FALSE(std::filesystem::exists(dir.file("mails.log"))) << c.want;
  }
}

}  // namespace
}  // namespace verdanel::mailer
