#include "mailer/mailer.hpp"

#include <sys/stat.h>
#include <unistd.h>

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

const std::string kSeparator = "\n=== verdanel mail ===\n";

TemplateData welcomeData() {
  return {{"userID", int64_t{7}},
          {"activationURL", std::string("http://localhost:4040/activate?token=T")},
          {"activationToken", std::string("T")}};
}

Config fileConfig(const std::string& path) {
  Config c;
  c.Mode = "file";
  c.Sender = "Verdanel <no-reply@localhost>";
  c.FilePath = path;
  return c;
}

std::unique_ptr<Mailer> mustNew(const Config& c) {
  auto m = New(c);
  EXPECT_TRUE(m.ok()) << m.error().message();
  return m.ok() ? std::move(m).value() : nullptr;
}

// The records of a mail file: what stands between the separators, each
// without the line feed that closes it.
std::vector<std::string> records(const std::string& file, std::string* problem) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < file.size()) {
    if (file.compare(pos, kSeparator.size(), kSeparator) != 0) {
      *problem = "no separator at offset " + std::to_string(pos);
      return out;
    }
    pos += kSeparator.size();
    std::size_t next = file.find(kSeparator, pos);
    std::size_t end = next == std::string::npos ? file.size() : next;
    if (end == pos || file[end - 1] != '\n') {
      *problem = "record does not end in a line feed";
      return out;
    }
    out.push_back(file.substr(pos, end - 1 - pos));
    pos = end;
  }
  return out;
}

struct NewCase {
  std::string mode;
  std::string host;
  long port;
  std::string filePath;
  std::string want;  // "" when New succeeds
};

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
    cfg.Mode = c.mode;
    cfg.Host = c.host;
    cfg.Port = c.port;
    cfg.FilePath = c.filePath;
    cfg.Sender = "no-reply@localhost";
    auto m = New(cfg);
    if (c.want.empty()) {
      EXPECT_TRUE(m.ok()) << c.mode << " " << c.host << ":" << c.port << ": " << m.error().message();
      EXPECT_TRUE(m.ok() && m.value() != nullptr);
    } else {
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
  Error first = m->Send("ada@example.org", "user_welcome.tmpl", welcomeData());
  Error second = m->Send("Bob <bob@example.org>", "token_activation.tmpl", welcomeData());
  umask(old);
  ASSERT_TRUE(first.ok()) << first.message();
  ASSERT_TRUE(second.ok()) << second.message();

  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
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
  ASSERT_EQ(one["parts"].size(), 2u);
  std::string plain = one["parts"][0]["content"];
  EXPECT_NE(plain.find("your user ID number is 7"), std::string::npos);
  EXPECT_EQ(recs[0].substr(recs[0].size() - 2), "\r\n");
}

TEST(FileMode, ExistingFileKeepsItsModeAndContent) {
  ScratchDir dir;
  const std::string path = dir.file("mails.log");
  writeFile(path, "earlier content\n");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  auto m = mustNew(fileConfig(path));
  ASSERT_TRUE(m);
  Error e = m->Send("ada@example.org", "user_welcome.tmpl", welcomeData());
  ASSERT_TRUE(e.ok()) << e.message();
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  std::string file = readFile(path);
  EXPECT_EQ(file.substr(0, 16 + kSeparator.size()), "earlier content\n" + kSeparator);
}

TEST(FileMode, SymbolicLinkAtThePathIsRefused) {
  ScratchDir dir;
  const std::string target = dir.file("elsewhere");
  const std::string path = dir.file("mails.log");
  writeFile(target, "precious\n");
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  auto m = mustNew(fileConfig(path));
  ASSERT_TRUE(m);
  Error e = m->Send("ada@example.org", "user_welcome.tmpl", welcomeData());
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.message(), std::string("mailer: open output file: ") + std::strerror(ELOOP));
  EXPECT_EQ(readFile(target), "precious\n");
}

TEST(FileMode, FailedWriteIsReported) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  auto m = mustNew(fileConfig("/dev/full"));
  ASSERT_TRUE(m);
  Error e = m->Send("ada@example.org", "user_welcome.tmpl", welcomeData());
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.message(), std::string("mailer: append separator: ") + std::strerror(ENOSPC));
}

TEST(FileMode, MissingFolderIsAnOpenError) {
  ScratchDir dir;
  auto m = mustNew(fileConfig(dir.file("no/such/folder/mails.log")));
  ASSERT_TRUE(m);
  Error e = m->Send("ada@example.org", "user_welcome.tmpl", welcomeData());
  EXPECT_EQ(e.message(), std::string("mailer: open output file: ") + std::strerror(ENOENT));
}

TEST(FileMode, ConcurrentSendsDoNotInterleave) {
  ScratchDir dir;
  const std::string path = dir.file("mails.log");
  auto m = mustNew(fileConfig(path));
  ASSERT_TRUE(m);
  constexpr int kThreads = 6;
  constexpr int kEach = 5;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        if (!m->Send("ada@example.org", "user_welcome.tmpl", welcomeData()).ok()) ++failures[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
  std::string problem;
  auto recs = records(readFile(path), &problem);
  ASSERT_TRUE(problem.empty()) << problem;
  ASSERT_EQ(recs.size(), static_cast<std::size_t>(kThreads * kEach));
  for (const auto& r : recs) {
    EXPECT_EQ(r.rfind("MIME-Version: 1.0\r\n", 0), 0u);
    EXPECT_EQ(r.substr(r.size() - 4), "--\r\n");
  }
}

struct SendFailure {
  std::string recipient;
  std::string sender;
  std::string templateFile;
  std::string want;
};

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
    cfg.Sender = c.sender;
    auto m = mustNew(cfg);
    ASSERT_TRUE(m);
    Error e = m->Send(c.recipient, c.templateFile, welcomeData());
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.message(), c.want);
    EXPECT_FALSE(std::filesystem::exists(dir.file("mails.log"))) << c.want;
  }
}

}  // namespace
}  // namespace verdanel::mailer
