// Invitations end to end through the built binary, from the side of the
// secret: nothing is stored before it is known that the token can reach its
// user, the mail file keeps it from other local users, and concurrent
// senders leave whole records.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "users_fixture.hpp"

namespace verdanel {
namespace {

using testing::RunResult;

// Runs users create and users invite in the built program and compares what they print with the
// database and the mail file. The first test takes snapshots with tokens() and accounts() and
// compares them after each refused command, so one stray row fails it. The second plants a mail
// file owned by nobody, and the third starts forty senders on one file and takes that file apart
// again. There printedToken() links the two sides: the token a command prints is searched for in
// the mail.
class InvitationDelivery : public testing::userstest::CommandTest {
 protected:
  // Every activation token as "email:hex digest", in a fixed order.
  std::string tokens() {
    // string_agg gives NULL over no rows, so coalesce turns an empty table into an empty string.
    // Sorting by address and hash keeps row order from making two equal sets of tokens look
    // different.
    return db_->scalar(
        "SELECT coalesce(string_agg(u.email || ':' || encode(t.hash, 'hex'), ',' ORDER BY u.email, t.hash), '') "
        "FROM tokens t JOIN users u ON u.id = t.user_id");
  }
  std::string accounts() { return db_->scalar("SELECT string_agg(email::text, ',' ORDER BY id) FROM users"); }
};

// One bad setup, tried with both users create and users invite. createEmail must be unused and
// inviteEmail must belong to an account, or the command could fail for another reason than err
// gives. %PATH% in err becomes the case's own mail file.
struct Refusal {
  std::string name;
  std::map<std::string, std::string> env;
  std::function<void(const std::string& mailPath)> plant;  // what stands at the mail file's path
  std::string err;                                         // the whole line, or a prefix ending in ": "
  bool sendEmail = true;
  std::string createEmail = "neu@example.org";
  std::string inviteEmail = "ina@example.org";
};

// The token of a text output's "Activation token: " line.
std::string printedToken(const std::string& out) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("(^|\n)Activation token: ([A-Z2-7]{26})\n"))) return "";
  return m[2];
}

// Runs the shell command as the user nobody; its exit status.
int asNobody(const std::string& command) {
  return testing::runProgram({"runuser", "-u", "nobody", "--", "sh", "-c", command}).status;
}

// The last character of want decides: with a line feed the whole text must match, otherwise want
// is a prefix and err must still be a single line. The bad To address is matched by prefix, as its
// message goes on after the quote. want must not be empty, since back() needs a character.
void expectLine(const std::string& err, const std::string& want) {
  if (want.back() == '\n') {
    EXPECT_EQ(err, want);
  } else {
    EXPECT_EQ(err.rfind(want, 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  }
}

TEST_F(InvitationDelivery, NothingIsStoredWhenTheTokenCannotBeDelivered) {
  addUser("Ina", "ina@example.org", false);
  // Both addresses pass the account rules; the mail builder refuses them.
  addUser("Dot", "..dot@example.org", false);
  // Ina gets a token before the snapshot, so a refused invite that removed or replaced the earlier
  // token would show as well, not just one that added a row.
  RunResult r = run({"users", "invite", "--email", "ina@example.org"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string tokensBefore = tokens(), accountsBefore = accounts();

  const std::string dir = scratch_ + "/mail";
  ASSERT_TRUE(std::filesystem::create_directory(dir));
  const std::vector<Refusal> cases = {
      {"bare host as web base URL",
       {{"VERDANEL_WEB_BASE_URL", "garten.example"}},
       nullptr,
       "error: web base URL must include scheme and host\n",
       false},
      {"port out of range in the web base URL",
       {{"VERDANEL_WEB_BASE_URL", "https://garten.example:99999"}},
       nullptr,
       "error: invalid web base URL: "},
      {"address the mail builder refuses",
       {},
       nullptr,
       "error: invalid To address \"",
       true,
       ".a..b.@example.com",
       "..dot@example.org"},
      {"FIFO at the mail file's path",
       {},
       [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       "error: mailer: open output file \"%PATH%\": not a regular file (a FIFO)\n"},
      {"mail file others may read",
       {},
       [](const std::string& p) {
         std::ofstream(p) << "";
         ASSERT_EQ(chmod(p.c_str(), 0644), 0);
       },
       "error: mailer: open output file \"%PATH%\": group or others may read or write it (mode 0644)\n"},
      {"symbolic link at the mail file's path",
       {},
       [](const std::string& p) { ASSERT_EQ(symlink((p + ".target").c_str(), p.c_str()), 0); },
       "error: mailer: open output file \"%PATH%\": it is a symbolic link\n"},
      {"SMTP without a host", {{"VERDANEL_SMTP_MODE", "smtp"}}, nullptr, "error: smtp host must not be empty\n"},
      {"sender the mail builder refuses",
       {{"VERDANEL_SMTP_SENDER", "Verdanel"}},
       nullptr,
       "error: invalid From address \"Verdanel\": missing \"@\"\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/case-" + std::to_string(++n) + ".log";
    if (c.plant) c.plant(path);
    std::map<std::string, std::string> env = c.env;
    env["VERDANEL_SMTP_FILE_PATH"] = path;
    std::string want = std::regex_replace(c.err, std::regex("%PATH%"), path);

    std::vector<std::vector<std::string>> commands = {
        {"users", "create", "--name", "Neu", "--email", c.createEmail, "--invite", "--generate-password"},
        {"users", "invite", "--email", c.inviteEmail},
    };
    for (auto& args : commands) {
      SCOPED_TRACE(args[1]);
      if (c.sendEmail) args.push_back("--send-email");
      RunResult res = run(args, "", env);
      EXPECT_EQ(res.status, 1);
      EXPECT_EQ(res.out, "");
      expectLine(res.err, want);
      EXPECT_EQ(tokens(), tokensBefore);
      EXPECT_EQ(accounts(), accountsBefore);
    }
    // Nothing went into a planted file, and no link was followed.
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) {
      // symlink_status does not follow links and reports a FIFO as itself, so only a regular file
      // is opened; opening a FIFO that has no writer would block the test.
      std::ifstream in(path);
      EXPECT_EQ(in.peek(), std::ifstream::traits_type::eof());
    }
    EXPECT_FALSE(std::filesystem::exists(path + ".target"));
  }
}

// The reported attack: another local user makes the mail file first, to read
// the tokens, and the tool runs as root. Its own new file is for it alone.
TEST_F(InvitationDelivery, MailFileOfAnotherLocalUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as the user nobody";
  // Nobody must be able to create a file in the scratch directory. The directories above may still
  // bar the way, so the next line tries it as nobody.
  ASSERT_EQ(chmod(scratch_.c_str(), 01777), 0);
  if (asNobody("test -w '" + scratch_ + "'") != 0) GTEST_SKIP() << "nobody cannot reach " << scratch_;
  addUser("Ina", "ina@example.org", false);
  // The umasks give the planted file mode 0644 (0666 without 022) and 0600 (0666 without 077). The
  // error names the owner in both rounds, so a private mode does not make up for a foreign owner.
  for (const std::string umask : {"022", "077"}) {
    SCOPED_TRACE("umask " + umask);
    ASSERT_EQ(asNobody("umask " + umask + " && : > '" + mailFile_ + "'"), 0);
    struct stat st {};
    ASSERT_EQ(stat(mailFile_.c_str(), &st), 0);
    ASSERT_NE(st.st_uid, 0u);
    RunResult r = run({"users", "invite", "--email", "ina@example.org", "--send-email"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: mailer: open output file \"" + mailFile_ + "\": owned by uid " +
                         std::to_string(st.st_uid) + ", not by the effective user (uid 0)\n");
    EXPECT_EQ(db_->scalar("SELECT count(*) FROM tokens"), "0");
    EXPECT_EQ(std::filesystem::file_size(mailFile_), 0u);
    std::filesystem::remove(mailFile_);
  }

  RunResult r = run({"users", "invite", "--email", "ina@example.org", "--send-email"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string token = printedToken(r.out);
  ASSERT_EQ(token.size(), 26u) << r.out;
  EXPECT_NE(readMailFile().find(token), std::string::npos);
  // Nobody was shown above to be able to write to the directory, so a failure here comes from the
  // file's own permissions.
  EXPECT_NE(asNobody("cat '" + mailFile_ + "'"), 0) << "nobody could read the mail file";
  EXPECT_NE(asNobody("echo x >> '" + mailFile_ + "'"), 0) << "nobody could write to the mail file";
}

TEST_F(InvitationDelivery, ConcurrentSendersWriteWholeRecords) {
  constexpr int kSenders = 40;
  for (int i = 0; i < kSenders; ++i) addUser("Ina", "ina" + std::to_string(i) + "@example.org", false);
  std::vector<RunResult> results(kSenders);
  // Each thread waits at the latch until all 40 have arrived, so that the programs start together
  // and their writes to the file are likely to overlap.
  std::latch start(kSenders);
  std::vector<std::thread> threads;
  for (int i = 0; i < kSenders; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // Each thread writes only to its own element of a vector that already has its full size, so
      // no lock is needed; the results are read after the joins.
      results[static_cast<std::size_t>(i)] =
          run({"users", "invite", "--email", "ina" + std::to_string(i) + "@example.org", "--send-email"});
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> printed;
  for (const auto& r : results) {
    ASSERT_EQ(r.status, 0) << r.err;
    printed.insert(printedToken(r.out));
  }
  ASSERT_EQ(printed.size(), static_cast<std::size_t>(kSenders));

  // Record by record: the separator, a whole message, a line feed.
  const std::string sep = "\n=== verdanel mail ===\n";
  const std::string file = readMailFile();
  std::set<std::string> mailed;
  std::size_t pos = 0;
  int records = 0;
  while (pos < file.size()) {
    ASSERT_EQ(file.compare(pos, sep.size(), sep), 0) << "no separator at offset " << pos;
    pos += sep.size();
    std::size_t end = file.find(sep, pos);
    if (end == std::string::npos) end = file.size();
    std::string rec = file.substr(pos, end - pos);
    ++records;
    ASSERT_EQ(rec.rfind("MIME-Version: 1.0\r\n", 0), 0u) << "record " << records << " begins " << rec.substr(0, 40);
    ASSERT_GE(rec.size(), 5u);
    // The closing MIME boundary ends in two hyphens and CRLF, and the record adds a line feed, so
    // a message cut short does not pass. The size check above keeps size() - 5 from wrapping
    // around.
    EXPECT_EQ(rec.substr(rec.size() - 5), "--\r\n\n") << "record " << records;
    // Each record carries one account's token, and no other.
    std::vector<std::string> in;
    for (const auto& t : printed) {
      if (rec.find(t) != std::string::npos) in.push_back(t);
    }
    ASSERT_EQ(in.size(), 1u) << "record " << records;
    mailed.insert(in[0]);
    pos = end;
  }
  EXPECT_EQ(records, kSenders);
  // With 40 records of one token each, equal sets of 40 mean that each printed token was mailed
  // exactly once.
  EXPECT_EQ(mailed, printed);
}

}  // namespace
}  // namespace verdanel
