// The users command group: the JSON records as units, and every sub-command
// end to end through the built binary against a scratch database.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "cli/commands/users/account.hpp"
#include "cli/commands/users/list.hpp"
#include "cli/output/align.hpp"
#include "cli/output/io.hpp"
#include "cli/output/json.hpp"
#include "cli/output/spool.hpp"
#include "core/text.hpp"
#include "support/audit_trail.hpp"
#include "users_fixture.hpp"

namespace verdanel {
namespace {

namespace json = cli::json;
using testing::RunResult;
using testing::userstest::CommandTest;

// ---------------------------------------------------------------------------
// Units
// ---------------------------------------------------------------------------

store::UserView sampleUser(int64_t id, std::string name) {
  // The address holds "&", "<" and ">", which the listings must carry through, and the state
  // follows the id, so that neighbouring accounts differ.
  store::UserView u;
  u.id = id;
  u.name = std::move(name);
  u.email = "a&b<c>@example.org";
  u.activated = id % 2 == 0;
  u.role = "application:user";
  // The values are seconds since 1970, nanoseconds, and the zone offset in seconds: 7200 makes
  // this 2026-05-01T12:00:00.123456789+02:00. The next one is the same second in UTC without a
  // fraction, 2026-05-01T10:00:00Z.
  u.createdAt = Timestamp{1777629600, 123456789, 7200};
  u.updatedAt = Timestamp{1777629600, 0, 0};
  return u;
}

// The accounts of a listing as a store hands them over, one at a time.
std::function<Error(const store::UserSink&)> listOf(const std::vector<store::UserView>& users, Error failAfter = {},
                                                    std::size_t failAt = 0) {
  // The list is captured by reference and has to outlive the returned function. A temporary, as in
  // listOf({}), lasts until the end of the full expression, which is long enough for a call made
  // within it.
  return [&users, failAfter, failAt](const store::UserSink& each) -> Error {
    for (std::size_t i = 0; i < users.size(); ++i) {
      // The failure comes before row failAt: 0 delivers no row at all. When failAt equals the
      // number of rows the loop never gets there, and the error is returned after the last row
      // instead.
      if (failAfter && i == failAt) return failAfter;
      const store::UserView& u = users[i];
      // An error from the receiver ends the walk at once and is passed on unchanged.
      if (Error err = each(store::UserRow{u.id, u.name, u.email, u.activated, u.role, u.createdAt, u.updatedAt})) {
        return err;
      }
    }
    // By default this is an empty Error, which means success.
    return failAfter;
  };
}

// Texts that test the escapes, the widths and the spool's framing; enough
// rows to spill a tiny budget many times over, and one name longer than the
// whole budget.
std::vector<store::UserView> listingSample() {
  // The second name has control characters, the line separator U+2028 and a byte that is not valid
  // UTF-8. The third account pairs the largest int64_t, 19 digits, with an empty name. The fourth
  // name, at 5000 bytes, is longer than the 4096-byte budget used below.
  std::vector<store::UserView> users = {
      sampleUser(1, "Zoë \"quoted\" \\ back"),
      sampleUser(2, std::string("ctl\x01\t\n and \xe2\x80\xa8 and bad \xff byte")),
      sampleUser(9223372036854775807, ""),
      sampleUser(4, std::string(5000, 'x')),
  };
  // These are 2990 accounts whose names carry 0 to 39 extra letters, so the widths keep changing
  // along the list.
  for (int64_t i = 10; i < 3000; ++i)
    users.push_back(sampleUser(i, "Name " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 40), 'u')));
  return users;
}

// The table the aligner makes of the whole text (values in their terminal
// form), as the listing was printed before it streamed.
std::string wholeTable(const std::vector<store::UserView>& users) {
  // Tabs separate the cells for the aligner, so the values have to be in terminal form before they
  // are joined: the raw tab in the second name would otherwise start a new cell.
  std::string text = "ID\tNAME\tEMAIL\tACTIVE\tROLE\tCREATED\n";
  auto shown = [](const std::string& v) {
    std::string out;
    appendTerminalText(out, v);
    return out;
  };
  for (const auto& u : users) {
    // The table shows whole seconds, while the JSON keeps the fraction.
    text += std::to_string(u.id) + "\t" + shown(u.name) + "\t" + shown(u.email) + "\t" +
            (u.activated ? "true" : "false") + "\t" + shown(u.role) + "\t" + u.createdAt.rfc3339Seconds() + "\n";
  }
  return cli::alignColumns(text);
}

TEST(UserListing, SameOutputInMemoryAndSpilled) {
  const auto users = listingSample();
  json::Array tree;
  // The expected JSON comes from the tree writer, which has all accounts at hand, and the streamed
  // listing must produce the same bytes.
  for (const auto& u : users) tree.push_back(cli::userJSON(u));
  cli::StringWriter wantJSON;
  ASSERT_FALSE(cli::writeJSON(wantJSON, json::Value(tree)));
  const std::string wantText = wholeTable(users);
  // Guards the sample itself: the expected text has to contain a time with nanoseconds and an
  // offset, or the comparison would not cover them.
  ASSERT_NE(wantJSON.text.find("\"created_at\": \"2026-05-01T12:00:00.123456789+02:00\""), std::string::npos);

  struct Case {
    const char* name;
    std::size_t budget;
    bool json;
    bool spills;
  };
  // 64 << 20 is 64 MiB, enough to keep the whole sample in memory. 4096 bytes is less than the
  // fourth account's name alone.
  for (const Case& c :
       {Case{"text in memory", std::size_t{64} << 20, false, false}, Case{"text spilled", 4096, false, true},
        Case{"JSON in memory", std::size_t{64} << 20, true, false}, Case{"JSON spilled", 4096, true, true}}) {
    SCOPED_TRACE(c.name);
    cli::Spool records(c.budget);
    cli::StringWriter out;
    ASSERT_FALSE(cli::printUserList(out, c.json, records, listOf(users)));
    // Proves that the case took the path its name promises; otherwise two equal outputs would say
    // nothing about the file.
    EXPECT_EQ(records.spilled(), c.spills);
    EXPECT_EQ(records.size(), users.size());
    // EXPECT_TRUE keeps a failure readable: EXPECT_EQ would print both texts in full, this prints
    // the first 400 bytes.
    EXPECT_TRUE(out.text == (c.json ? wantJSON.text : wantText)) << out.text.substr(0, 400);
  }

  // With no accounts the JSON is an empty array and the table is its header, with columns as wide
  // as the headings.
  for (bool asJSON : {false, true}) {
    cli::Spool records;
    cli::StringWriter out;
    ASSERT_FALSE(cli::printUserList(out, asJSON, records, listOf({})));
    EXPECT_EQ(out.text, asJSON ? "[]\n" : "ID  NAME  EMAIL  ACTIVE  ROLE  CREATED\n");
  }
}

TEST(UserListing, TheKeysThatSomeListingsAddAreTheTreesKeys) {
  // The deleted accounts' "deleted_at" after "updated_at", and the
  // invitation states' "token_expiry" last (a time, or null), spilled and
  // not: the bytes the tree writer makes of the same records.
  const auto users = listingSample();
  // An offset of -34200 seconds is -09:30, so 08:00 UTC on 1 June shows as 22:30 on 31 May. The
  // 250'000'000 nanoseconds are written as .25, without trailing zeros.
  const Timestamp deletedAt{1780300800, 250'000'000, -34200};
  const Timestamp expiry{1777716000, 0, 19800};
  json::Array deletedTree, expiryTree;
  for (const auto& u : users) {
    json::Object withDeleted{{"id", u.id},
                             {"name", u.name},
                             {"email", u.email},
                             {"activated", u.activated},
                             {"role", u.role},
                             {"created_at", u.createdAt},
                             {"updated_at", u.updatedAt},
                             {"deleted_at", deletedAt}};
    deletedTree.push_back(withDeleted);
    // Copies all entries but the last, "deleted_at", so that "token_expiry" directly follows
    // "updated_at".
    json::Object withExpiry(withDeleted.begin(), withDeleted.end() - 1);
    // Accounts with an id divisible by 3 have no expiry. The source of the streamed listing
    // further down must use the same rule, or the two texts differ.
    if (u.id % 3 == 0) {
      withExpiry.emplace_back("token_expiry", nullptr);
    } else {
      withExpiry.emplace_back("token_expiry", expiry);
    }
    expiryTree.push_back(withExpiry);
  }
  const std::string wantDeleted = json::encode(json::Value(deletedTree));
  const std::string wantExpiry = json::encode(json::Value(expiryTree));
  // Both checks look at the expected text: each added key must be the last of its object, which
  // the closing brace right after it shows.
  ASSERT_NE(wantExpiry.find("\"token_expiry\": null\n  }"), std::string::npos);
  ASSERT_NE(wantDeleted.find("\"deleted_at\": \"2026-05-31T22:30:00.25-09:30\"\n  }"), std::string::npos);

  for (std::size_t budget : {std::size_t{4096}, std::size_t{64} << 20}) {
    SCOPED_TRACE(budget);
    cli::Spool deletedRecords(budget);
    cli::StringWriter deletedOut;
    // The receiver for deleted accounts takes the time of deletion as a second argument, next to
    // the row.
    ASSERT_FALSE(
        cli::printDeletedUserList(deletedOut, true, deletedRecords, [&](const store::DeletedUserSink& each) -> Error {
          for (const auto& u : users) {
            if (Error err = each(store::UserRow{u.id, u.name, u.email, u.activated, u.role, u.createdAt, u.updatedAt},
                                 deletedAt))
              return err;
          }
          return {};
        }));
    EXPECT_TRUE(deletedOut.text == wantDeleted) << deletedOut.text.substr(0, 600);

    cli::Spool expiryRecords(budget);
    cli::StringWriter expiryOut;
    // The final true asks for the "token_expiry" key in each object. Without it the rows would be
    // written in the plain form, whatever expiry they carry.
    ASSERT_FALSE(cli::printUserList(
        expiryOut, true, expiryRecords,
        [&](const store::UserSink& each) -> Error {
          for (const auto& u : users) {
            store::UserRow row{u.id, u.name, u.email, u.activated, u.role, u.createdAt, u.updatedAt};
            // A row whose expiry stays unset is written with null, not without the key.
            if (u.id % 3 != 0) row.tokenExpiry = expiry;
            if (Error err = each(row)) return err;
          }
          return {};
        },
        true));
    EXPECT_TRUE(expiryOut.text == wantExpiry) << expiryOut.text.substr(0, 600);
  }
}

TEST(UserListing, NothingIsPrintedUnlessTheWholeListArrived) {
  const auto users = listingSample();
  struct Case {
    const char* name;
    std::size_t failAt;
    std::size_t budget;
  };
  // The source breaks off before the first row, at row 2500 when a 4096-byte budget has long been
  // used up, and after all 2994 rows have been delivered. The last case shows that having the rows
  // is not enough: the source must also report success.
  for (const Case& c : {Case{"first row", 0, 4096}, Case{"after a spill", 2500, 4096},
                        Case{"after the last row", users.size(), std::size_t{64} << 20}}) {
    for (bool asJSON : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (asJSON ? " JSON" : " text"));
      cli::Spool records(c.budget);
      cli::StringWriter out;
      Error err = cli::printUserList(out, asJSON, records, listOf(users, Error::make("server went away"), c.failAt));
      EXPECT_EQ(err.message(), "server went away");
      // Rows already collected must not reach the output, since a reader could take a partial list
      // for the whole one.
      EXPECT_EQ(out.text, "");
    }
  }
}

TEST(UserListing, AFullDiskIsAClearError) {
  const auto users = listingSample();
  // A small budget's buffers are written as they fill, a larger one's on a
  // thread while the next fills: either way the failure is the listing's.
  for (auto [asJSON, budget] : {std::pair{false, std::size_t{4096}}, std::pair{true, std::size_t{4096}},
                                std::pair{false, std::size_t{1} << 17}, std::pair{true, std::size_t{1} << 17}}) {
    SCOPED_TRACE(std::string(asJSON ? "JSON" : "text") + " budget " + std::to_string(budget));
    cli::Spool records(budget);
    // Writing to /dev/full fails with "No space left on device", which stands for a full disk
    // without filling one.
    int full = ::open("/dev/full", O_RDWR | O_CLOEXEC);
    ASSERT_GE(full, 0);
    // From here the spool uses this descriptor for what does not fit its budget, instead of a
    // temporary file of its own. The test does not close it.
    records.spillTo(full);
    cli::StringWriter out;
    Error err = cli::printUserList(out, asJSON, records, listOf(users));
    // The message names the temporary file, so it can be told apart from a failure of the output
    // itself, and nothing has been printed by then.
    EXPECT_EQ(err.message(), "write temporary file: No space left on device");
    EXPECT_EQ(out.text, "");
  }
}

TEST(Spool, RecordsComeBackInOrderAcrossTheFile) {
  // Record sizes around the framing and the read pieces: empty, tiny, and
  // longer than one piece read back from the file.
  std::vector<std::string> records = {"", "a", std::string(1 << 20, 'b'), std::string((1 << 20) + 3, 'c'), ""};
  // The padding is 0 to 96 NUL bytes: record 97 is just "97", record 98 is "98" and one NUL. Code
  // that treated records as C strings would lose them.
  for (int i = 0; i < 20000; ++i)
    records.push_back(std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), '\0'));
  // 64 bytes are used up almost at once and 100000 by the first long record, while 256 MiB holds
  // all of it, so just the last budget stays in memory.
  for (std::size_t budget : {std::size_t{64}, std::size_t{100000}, std::size_t{256} << 20}) {
    SCOPED_TRACE(budget);
    cli::Spool sp(budget);
    for (const auto& r : records) ASSERT_FALSE(sp.add(r));
    EXPECT_EQ(sp.spilled(), budget < (std::size_t{256} << 20));
    // Read twice: the file stays readable.
    for (int pass = 0; pass < 2; ++pass) {
      std::size_t i = 0;
      bool same = true;
      // The views are compared inside the callback. One flag gathers the result instead of an
      // expectation for each of some 20000 records.
      ASSERT_FALSE(sp.each([&](std::string_view r) {
        // The bound on i comes first, so a surplus record counts as a difference and does not read
        // past the vector.
        same = same && i < records.size() && r == records[i];
        ++i;
        return Error();
      }));
      EXPECT_TRUE(same);
      // Records missing at the end would leave the flag true; the count catches them.
      EXPECT_EQ(i, records.size());
    }
  }
}

// The contents of a file written through an FdWriter opened with flags.
Result<std::string> throughFile(cli::Spool& sp, int flags) {
  // mkstemp replaces the X characters in this string, so it needs a writable buffer, and the path
  // is valid just after the call.
  std::string path = (std::filesystem::temp_directory_path() / "verdanel-spool-out-XXXXXX").string();
  int fd = ::mkstemp(path.data());
  if (fd < 0) return Error::make("mkstemp");
  ::unlink(path.c_str());
  // Opening through /proc/self/fd works although the name is already removed, and gives a second
  // open file with flags and a position of its own. fd remains for reading the result back.
  int out = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY | flags);
  Error err;
  {
    // The writer lives in its own block, so it is gone before its descriptor is closed below.
    cli::FdWriter w(out);
    err = sp.writeTo(w);
    // The writer may still hold data, so it must be flushed before the file is read. After a
    // failed writeTo the flush is left out, which keeps the first error.
    if (!err) err = w.flush();
  }
  ::close(out);
  std::string text;
  char buf[65536];
  // pread is given its offset, the number of bytes read so far, and does not depend on the
  // descriptor's position. The loop ends at the end of the file or on an error.
  for (ssize_t n; (n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(text.size()))) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  // The write error is returned last, after both descriptors have been closed.
  if (err) return err;
  return text;
}

TEST(Spool, TextComesBackWholeThroughEveryKindOfWriter) {
  // The pieces are joined without anything between them, so empty ones leave no trace in the text.
  // One piece is 5 bytes longer than 1 MiB.
  std::vector<std::string> pieces = {"", "[", std::string((1 << 20) + 5, 'b'), ""};
  for (int i = 0; i < 30000; ++i)
    pieces.push_back(",\n  " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 61), 'x'));
  std::string want;
  for (const auto& p : pieces) want += p;
  for (std::size_t budget : {std::size_t{64}, std::size_t{100000}, std::size_t{256} << 20}) {
    SCOPED_TRACE(budget);
    cli::Spool sp(budget);
    for (const auto& p : pieces) ASSERT_FALSE(sp.append(p));
    EXPECT_EQ(sp.spilled(), budget < (std::size_t{256} << 20));
    // size() counts the calls of append, empty pieces included, and not the bytes.
    EXPECT_EQ(sp.size(), pieces.size());
    // Collected in memory; into a file by the kernel; and into a file the
    // kernel cannot write at an offset (appending), copied here instead.
    cli::StringWriter collected;
    // The same spool is written out several times in this loop, so writeTo has to start at the
    // beginning each time and leave the contents in place.
    ASSERT_FALSE(sp.writeTo(collected));
    EXPECT_TRUE(collected.text == want);
    // 0 opens the target plainly. O_APPEND makes each write go to the end of the file, which rules
    // out copying to a given offset.
    for (int flags : {0, O_APPEND}) {
      auto text = throughFile(sp, flags);
      ASSERT_TRUE(text.ok()) << text.error().message();
      // The sizes go into the message because the texts are too long to print; they tell a cut-off
      // text from a changed one.
      EXPECT_TRUE(*text == want) << "flags " << flags << ": " << text->size() << " bytes of " << want.size();
    }
    // A destination that is full is the writer's error, as for any write.
    int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    {
      cli::FdWriter w(full);
      Error err = sp.writeTo(w);
      // A short text may fit the writer's buffer, and then the full device is noticed at the
      // flush. Whichever step fails first supplies the error.
      if (!err) err = w.flush();
      // This is "write:" and not "write temporary file:", since here the destination failed and
      // not the spool's own file.
      EXPECT_EQ(err.message(), "write: No space left on device");
    }
    ::close(full);
  }
}

TEST(Spool, TheFileHasNoNameAndOnlyTheOwnerMayReadIt) {
  // A directory used by nothing else makes the check for emptiness below meaningful. TMPDIR holds
  // for the whole process, so it is set just for this test and removed at the end.
  std::string dir = (std::filesystem::temp_directory_path() / "verdanel-spool-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  ::setenv("TMPDIR", dir.c_str(), 1);
  {
    cli::Spool sp(64);
    // Each record has at least 8 bytes, so 100 of them go far beyond the budget of 64.
    for (int i = 0; i < 100; ++i) ASSERT_FALSE(sp.add("record " + std::to_string(i)));
    // The checks below need an open file, so the test stops here if there is none.
    ASSERT_TRUE(sp.spilled());
    // The file is in use at this moment, yet the directory lists nothing: no other program can
    // open it by a name.
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    // The open file, found through the process's descriptors.
    bool found = false;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      // A descriptor may be gone by the time its link is read, so errors are collected in ec and
      // skipped instead of thrown.
      auto target = std::filesystem::read_symlink(fd.path(), ec);
      // The link of a file without a name still begins with its directory, so the prefix is what
      // identifies it.
      if (ec || target.string().rfind(dir, 0) != 0) continue;
      struct stat st {};
      // stat follows the link in /proc/self/fd to the open file itself, which works without a
      // name.
      ASSERT_EQ(::stat(fd.path().c_str(), &st), 0);
      // The mask keeps the permission bits; 0600 is reading and writing for the owner and nothing
      // for anyone else.
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      found = true;
    }
    // Without this the loop could pass by finding no matching descriptor and checking nothing.
    EXPECT_TRUE(found);
  }
  ::unsetenv("TMPDIR");
  std::filesystem::remove_all(dir);
}

TEST(UserJSON, MutationLeavesOutEmptyFields) {
  cli::UserMutationOutput out;
  out.user = sampleUser(4, "Ann");
  std::string bare = json::encode(cli::userMutationJSON(out));
  // With nothing but the account set, the object has the single key "user": the unset fields are
  // left out rather than written as null or "".
  EXPECT_EQ(bare, json::encode(json::Object{{"user", cli::userJSON(out.user)}}));

  out.activationToken = "TOKEN";
  out.activationURL = "https://garten.example/activate?token=TOKEN";
  out.tokenExpiry = Timestamp{1777629600, 500000000, 0};
  out.generatedPassword = "PASSWORD";
  out.emailSent = true;
  std::string full = json::encode(cli::userMutationJSON(out));
  // Each search starts where the previous key was found, so a key written too early is reported as
  // missing. This checks the order along with the presence.
  std::size_t pos = 0;
  for (const char* key : {"\"user\": {", "\"activation_token\": \"TOKEN\"",
                          "\"activation_url\": ", "\"token_expiry\": \"2026-05-01T10:00:00.5Z\"",
                          "\"generated_password\": \"PASSWORD\"", "\"email_sent\": true"}) {
    std::size_t at = full.find(key, pos);
    ASSERT_NE(at, std::string::npos) << key << " in order in " << full;
    pos = at;
  }
}

// Accepts the first writes, then fails every later one.
class FailingAfter final : public cli::Writer {
 public:
  explicit FailingAfter(int ok) : ok_(ok) {}
  Error write(std::string_view data) override {
    // The counter is tested before it goes down: with ok_ at 1 the first write is taken and the
    // second is refused, as are those after it. text keeps what was accepted.
    if (ok_-- > 0) {
      text += data;
      return {};
    }
    return Error::make("write standard output: broken pipe");
  }
  // Flushing succeeds even after a refused write, so the caller has to notice the result of write
  // itself.
  Error flush() override { return {}; }
  std::string text;

 private:
  int ok_;
};

TEST(WriteUserMutation, SecretsThatCannotBeWrittenAreAnError) {
  cli::UserMutationOutput out;
  out.user = sampleUser(5, "Ann");
  out.generatedPassword = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  cli::StringReader in("");
  FailingAfter stdOut(1);  // the account lines get through, the password does not
  cli::StringWriter stdErr;
  cli::Application app;
  app.stdIn = &in;
  app.stdOut = &stdOut;
  app.stdErr = &stdErr;
  // The error must come back to the caller: a generated password that was not shown cannot be read
  // from the stored hash later.
  Error err = cli::writeUserMutation(app, false, out);
  EXPECT_EQ(err.message(), "write standard output: broken pipe");
  // rfind with position 0 tests whether the text starts with the given words. The account lines
  // did arrive, so it was the later write that failed.
  EXPECT_EQ(stdOut.text.rfind("ID:      5\n", 0), 0u);
}

// ---------------------------------------------------------------------------
// End to end
// ---------------------------------------------------------------------------

// The value after "prefix" on its line of text, or "" when there is none.
std::string lineValue(const std::string& text, const std::string& prefix) {
  // The prefix counts just at the start of a line. A line after a line break is looked for first,
  // then the very beginning of the text, so the same words in the middle of a line are not taken.
  std::size_t at = text.find("\n" + prefix);
  std::size_t start = at == std::string::npos ? (text.rfind(prefix, 0) == 0 ? 0 : std::string::npos) : at + 1;
  if (start == std::string::npos) return "";
  start += prefix.size();
  // Without a line break after the value, find gives npos and the length becomes larger than what
  // is left, so substr returns the rest of the text.
  return text.substr(start, text.find('\n', start) - start);
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // The search goes on one character after each hit, so overlapping hits count as well: "aa"
  // occurs twice in "aaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// True when an independent bcrypt (Perl's Crypt::Eksblowfish) accepts the
// password for the hash.
bool bcryptVerifies(const std::string& password, const std::string& hash) {
  // Hashing the password with the stored hash as the setting gives that hash again if it matches.
  // The values are passed as arguments and not as program text, so quotes in them do no harm. If
  // Perl or its module cannot be run the answer is false too, so a "false" means something just
  // beside a "true" from the same hash.
  return testing::runProgram({"perl", "-MCrypt::Eksblowfish::Bcrypt=bcrypt", "-e",
                              "print bcrypt($ARGV[0], $ARGV[1]) eq $ARGV[1] ? 'ok' : 'mismatch'", password, hash})
             .out == "ok";
}

// A loopback port nothing listens on.
int closedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The address has port 0, which lets the system choose a free port.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  // Reads back which port was chosen. The socket never listens, and once it is closed a connection
  // to the port is refused, as long as no other process has taken it since.
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

const std::string kFiveLines = "ID:      %ID%\nName:    %NAME%\nEmail:   %EMAIL%\nActive:  %ACTIVE%\nRole:    %ROLE%\n";

std::string fiveLines(int64_t id, const std::string& name, const std::string& email, bool active,
                      const std::string& role = "application:user") {
  std::string s = kFiveLines;
  // Replaces the first occurrence of a placeholder, in the order of the lines. A value must not
  // contain a later placeholder itself: a name with "%EMAIL%" in it would receive the address.
  auto put = [&](const std::string& key, const std::string& v) { s.replace(s.find(key), key.size(), v); };
  put("%ID%", std::to_string(id));
  put("%NAME%", name);
  put("%EMAIL%", email);
  put("%ACTIVE%", active ? "true" : "false");
  put("%ROLE%", role);
  return s;
}

using UsersCommand = CommandTest;

TEST_F(UsersCommand, DispatchWords) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Sub-commands are matched with their case, so LIST is unknown. The tab in the third case
  // appears as \t in the message, which keeps the error on one readable line.
  const std::vector<Case> cases = {
      {{"users"},
       "error: missing users command: create, list, show, activate, deactivate, invite, reset-password, set-role, "
       "delete, import, cull, update, restore, purge, gardens, or export\n"},
      {{"users", "LIST"}, "error: unknown users command \"LIST\"\n"},
      {{"users", "rm\t-rf"}, "error: unknown users command \"rm\\t-rf\"\n"},
      {{"users", "list", "extra"}, "error: unexpected argument \"extra\"\n"},
  };
  for (const auto& c : cases) expectFailure(c.args, c.err);
}

TEST_F(UsersCommand, OptionListings) {
  // These pieces are the texts that several commands share. The listings are sorted by option
  // name, so each has to be inserted at its alphabetical place: in create, -email and
  // -generate-password stand between -active and -invite.
  const std::string email = "  -email string\n    \temail address (required)\n";
  const std::string generate = "  -generate-password\n    \tgenerate a secure password\n";
  const std::string fromStdin = "  -password-stdin\n    \tread the password from standard input\n";
  const std::string sendEmail = "  -send-email\n    \tsend the invitation using configured mail settings\n";
  const std::string dryRun = "  -dry-run\n    \tcheck and report what would change, and change nothing\n";
  const std::string either = "  -email string\n    \temail address (or --id)\n";
  struct Case {
    std::string word, listing;
  };
  const std::vector<Case> cases = {
      {"create", "  -active\n    \tcreate an activated account\n" + email + generate +
                     "  -invite\n    \tcreate an activation token\n"
                     "  -name string\n    \tdisplay name (required)\n" +
                     fromStdin + "  -role string\n    \tapplication role (default \"application:user\")\n" + sendEmail},
      {"list",
       "  -active\n    \tonly activated accounts\n"
       "  -deactivated\n    \tonly inactive accounts without an activation token\n"
       "  -deleted\n    \tonly deleted accounts, with the time of deletion\n"
       "  -inactive\n    \tonly accounts not activated yet\n"
       "  -lapsed\n    \tonly inactive accounts whose activation tokens have all expired\n"
       "  -pending\n    \tonly inactive accounts with an activation token that has not expired\n"
       "  -role string\n    \tonly accounts with this application role\n"
       "  -search string\n    \tonly accounts whose name or email contains this text, ignoring case\n"},
      {"show", email},
      {"activate", email},
      {"deactivate", email},
      {"invite", email + sendEmail},
      {"reset-password", email + generate + fromStdin},
      {"set-role", email + "  -role string\n    \tapplication role (required)\n"},
      // The later commands: a dry run where they remove or change access, and
      // the account named by its address or its id.
      {"delete", dryRun + email},
      {"update", dryRun + either +
                     "  -id int\n    \tuser ID (or --email)\n"
                     "  -name string\n    \tthe account's new name\n"
                     "  -new-email string\n    \tthe account's new email address\n"},
      {"restore", "  -activate\n    \tactivate the account as it comes back\n" + either +
                      "  -id int\n    \tuser ID (or --email)\n"},
      {"purge", dryRun + either + "  -id int\n    \tuser ID (or --email)\n"},
      {"gardens", either + "  -id int\n    \tuser ID (or --email)\n"},
      // The filters of the listing, and the export's format.
      {"export",
       "  -active\n    \tonly activated accounts\n"
       "  -deactivated\n    \tonly inactive accounts without an activation token\n"
       "  -format string\n    \tcsv or ndjson (default: csv, or ndjson with -json)\n"
       "  -inactive\n    \tonly accounts not activated yet\n"
       "  -lapsed\n    \tonly inactive accounts whose activation tokens have all expired\n"
       "  -pending\n    \tonly inactive accounts with an activation token that has not expired\n"
       "  -role string\n    \tonly accounts with this application role\n"
       "  -search string\n    \tonly accounts whose name or email contains this text, ignoring case\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    // Asking for help ends like an error: status 1, with the listing and a closing error line on
    // standard error and nothing on standard output.
    RunResult r = run({"users", c.word, "--h"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Usage of users " + c.word + ":\n" + c.listing + "error: flag: help requested\n");
  }
}

TEST_F(UsersCommand, ListEmpty) {
  RunResult r = run({"users", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ID  NAME  EMAIL  ACTIVE  ROLE  CREATED\n");
  r = run({"-json", "users", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  // An empty list is an empty array, not null, and both formats count it as success.
  EXPECT_EQ(r.out, "[]\n");
}

TEST_F(UsersCommand, ListAlignsColumnsByCharactersAndHidesDeletedAccounts) {
  // The name has 12 characters but 15 bytes, as ü, ö and ß take two each. The column is 12 wide
  // plus two blanks; counted in bytes it would be three wider.
  addUser("Jürgen Größe", "j@example.org", true, "2026-05-01 10:00:00.75+00");
  // At 31 characters this name would be the longest, so a deleted account that still took part in
  // measuring would widen the NAME column even if its row were hidden.
  int64_t gone = addUser("Deleted Person With A Long Name", "gone@example.org", true);
  // 23:59:59 at +02 is 21:59:59 in UTC, the zone in which the listing shows it.
  addUser("Al", "al.longer.address@example.org", false, "2026-06-02 23:59:59+02");
  ASSERT_EQ(db_->tryExec("UPDATE users SET deleted_at = now() WHERE id = " + std::to_string(gone)), "");

  RunResult r = run({"users", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Id 2 is the deleted account and is missing. The table leaves out the .75 of the first time,
  // while the JSON below keeps it.
  EXPECT_EQ(r.out,
            "ID  NAME          EMAIL                          ACTIVE  ROLE              CREATED\n"
            "1   Jürgen Größe  j@example.org                  true    application:user  2026-05-01T10:00:00Z\n"
            "3   Al            al.longer.address@example.org  false   application:user  2026-06-02T21:59:59Z\n");

  r = run({"-json", "users", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "[\n"
            "  {\n"
            "    \"id\": 1,\n"
            "    \"name\": \"Jürgen Größe\",\n"
            "    \"email\": \"j@example.org\",\n"
            "    \"activated\": true,\n"
            "    \"role\": \"application:user\",\n"
            "    \"created_at\": \"2026-05-01T10:00:00.75Z\",\n"
            "    \"updated_at\": \"2026-05-01T10:00:00.75Z\"\n"
            "  },\n"
            "  {\n"
            "    \"id\": 3,\n"
            "    \"name\": \"Al\",\n"
            "    \"email\": \"al.longer.address@example.org\",\n"
            "    \"activated\": false,\n"
            "    \"role\": \"application:user\",\n"
            "    \"created_at\": \"2026-06-02T21:59:59Z\",\n"
            "    \"updated_at\": \"2026-06-02T21:59:59Z\"\n"
            "  }\n"
            "]\n");
}

TEST_F(UsersCommand, ListShowsTheServersZoneOffset) {
  // The setting applies to connections opened after it, and so to the binary started below. It
  // replaces the UTC that the fixture chose.
  ASSERT_EQ(db_->tryExec("ALTER DATABASE " + db_->name() + " SET timezone = 'Europe/Berlin'"), "");
  addUser("A", "a@example.org", true, "2026-05-01 10:00:00+00");
  RunResult r = run({"users", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  // In May Berlin is two hours ahead, so 10:00 UTC is listed as 12:00 with its offset.
  EXPECT_NE(r.out.find("2026-05-01T12:00:00+02:00\n"), std::string::npos) << r.out;
}

TEST_F(UsersCommand, Show) {
  int64_t id = addUser("Ina", "ina@example.org", false);
  // No condition is needed, as the table holds a single account.
  ASSERT_EQ(db_->tryExec("UPDATE users SET application_role = 'application:admin'"), "");
  // The blanks around the address are not part of it: the account is found and shown with its
  // stored address.
  RunResult r = run({"users", "show", "--email", " ina@example.org "});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, fiveLines(id, "Ina", "ina@example.org", false, "application:admin"));

  r = run({"-json", "users", "show", "--email=ina@example.org"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"id\": " + std::to_string(id) +
                       ",\n  \"name\": \"Ina\",\n  \"email\": \"ina@example.org\",\n  \"activated\": false,\n"
                       "  \"role\": \"application:admin\",\n  \"created_at\": \"2026-05-01T10:00:00Z\",\n"
                       "  \"updated_at\": \"2026-05-01T10:00:00Z\"\n}\n");
}

TEST_F(UsersCommand, ShowErrors) {
  int64_t gone = addUser("Gone", "gone@example.org", true);
  ASSERT_EQ(db_->tryExec("UPDATE users SET deleted_at = now() WHERE id = " + std::to_string(gone)), "");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // A deleted account gets the same message as an address that was never there. The last address
  // fails the check of its form and is not looked up.
  const std::vector<Case> cases = {
      // The address as typed, blanks included; the error line shows the tab
      // in its terminal form.
      {{"users", "show", "--email", "  ghost@example.org \t"},
       "error: no user found with email   ghost@example.org \\t\n"},
      {{"users", "show", "--email", "gone@example.org"}, "error: no user found with email gone@example.org\n"},
      {{"users", "show", "--email", "x' OR '1'='1"}, "error: email must be a valid email address\n"},
  };
  for (const auto& c : cases) expectFailure(c.args, c.err);
}

TEST_F(UsersCommand, DeactivateAsksInProductionOnly) {
  int64_t id = addUser("Pia", "pia@example.org", true);
  const std::string prompt = "Production: deactivate user pia@example.org. Continue? [y/N] ";
  // Given as the environment of a run, this brings up the question; the other tests leave it out
  // and are not asked.
  const std::map<std::string, std::string> production = {{"VERDANEL_ENV", "production"}};

  // Refused answers change nothing.
  for (const std::string answer : {"yes\n", "n\n", "", "\n"}) {
    // The answers are a longer word, a plain no, the end of the input and an empty line. Each of
    // them counts as a refusal.
    SCOPED_TRACE(answer);
    RunResult r = run({"users", "deactivate", "--email", " pia@example.org "}, answer, production);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, prompt + "error: operation cancelled\n");
    // The state and the row's version joined: "true1" means active and still at version 1, so no
    // update has touched the row.
    EXPECT_EQ(db_->scalar("SELECT activated::text || version FROM users"), "true1");
  }

  // Blanks and case around the single letter do not matter, so "  Y " is a yes.
  RunResult r = run({"users", "deactivate", "--email", "pia@example.org"}, "  Y \n", production);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, prompt + testing::lostRecordWarning());
  EXPECT_EQ(r.out, fiveLines(id, "Pia", "pia@example.org", false));
  EXPECT_EQ(db_->scalar("SELECT activated FROM users"), "f");

  // Activation never asks; -yes and other environments skip the question.
  r = run({"users", "activate", "--email", "pia@example.org"}, "", production);
  EXPECT_EQ(r.status, 0) << r.err;
  // Standard error has no prompt in it, although the environment is production and the input is
  // empty.
  EXPECT_EQ(r.err, testing::lostRecordWarning());
  EXPECT_EQ(r.out, fiveLines(id, "Pia", "pia@example.org", true));
  r = run({"-yes", "users", "deactivate", "--email", "pia@example.org"}, "", production);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, testing::lostRecordWarning());
  r = run({"users", "deactivate", "--email", "pia@example.org"}, "", {{"VERDANEL_ENV", "staging"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The version has gone from 1 to 5 by four runs: deactivated, activated, deactivated with -yes,
  // and deactivated again in staging. The last one found the account inactive already and still
  // counted.
  EXPECT_EQ(db_->scalar("SELECT activated::text || version FROM users"), "false5");

  // The name is compared trimmed, from the environment and from -env alike
  // (a script's blanks never skip the question), and -env wins.
  r = run({"users", "deactivate", "--email", "pia@example.org"}, "n\n", {{"VERDANEL_ENV", "\t production \n"}});
  // Blanks, a tab and a line break around "production" do not keep the question away.
  EXPECT_EQ(r.err, prompt + "error: operation cancelled\n");
  // The option says production and the variable staging. The question appears, so the option
  // decides; with no input the answer is a refusal.
  r = run({"-env", " production ", "users", "deactivate", "--email", "pia@example.org"}, "",
          {{"VERDANEL_ENV", "staging"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, prompt + "error: operation cancelled\n");
  // The first line of the input answers the question, and the password line after it is not used.
  r = run({"-env", "\tProduction\n", "users", "reset-password", "--email", "pia@example.org", "--password-stdin"},
          "n\nneues-passwort-42\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Production: reset password for pia@example.org. Continue? [y/N] error: operation cancelled\n");
  // The reverse of the earlier case: staging from the option overrides production from the
  // variable, and the command runs without asking.
  r = run({"-env", " staging ", "users", "deactivate", "--email", "pia@example.org"}, "", production);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Case does not matter in the name of the environment.
  r = run({"-env", "PRODUCTION", "users", "deactivate", "--email", "pia@example.org"}, "",
          {{"VERDANEL_ENV", "staging"}});
  EXPECT_EQ(r.err, prompt + "error: operation cancelled\n");
}

TEST_F(UsersCommand, ActivateTwiceAndUnknownAccounts) {
  int64_t id = addUser("Ole", "ole@example.org", true);
  // Activating an active account is no error and prints the same five lines.
  RunResult r = run({"users", "activate", "--email", "ole@example.org"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, fiveLines(id, "Ole", "ole@example.org", true));
  // The address is trimmed before the look-up and in the message.
  r = run({"users", "activate", "--email", " nobody@example.org "});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: no user found with email nobody@example.org\n");
}

// Every command that names an account checks the address the same way,
// before anything else: one missing, one that is no address, one of no
// account.
TEST_F(UsersCommand, AddressErrorsOfEveryAccountCommand) {
  struct Command {
    std::string word;
    // Without these options reset-password and set-role could stop at another error, and the test
    // would not reach the address.
    std::vector<std::string> rest;  // what else it needs to get as far as the address
  };
  const std::vector<Command> commands = {
      {"show", {}},
      {"activate", {}},
      {"deactivate", {}},
      {"invite", {}},
      {"reset-password", {"--generate-password"}},
      {"set-role", {"--role", "application:admin"}},
      {"delete", {}},
  };
  struct Case {
    std::vector<std::string> email;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{}, "error: email must be provided\n"},
      {{"--email", "bad address"}, "error: email must be a valid email address\n"},
      {{"--email", "nobody@example.org"}, "error: no user found with email nobody@example.org\n"},
  };
  // The database has no accounts here, so a well-formed address is unknown to each command. The
  // texts must be the same for all seven.
  for (const Command& command : commands) {
    for (const Case& c : cases) {
      std::vector<std::string> args = {"users", command.word};
      args.insert(args.end(), c.email.begin(), c.email.end());
      args.insert(args.end(), command.rest.begin(), command.rest.end());
      expectFailure(args, c.err);
    }
  }
}

TEST_F(UsersCommand, SetRole) {
  int64_t id = addUser("Rita", "rita@example.org", true);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The second case has a bad address and a bad role and names the address, which shows the order
  // of the checks. A missing role gets the same message as a wrong one, and roles are compared
  // with their case.
  const std::vector<Case> cases = {
      {{"users", "set-role", "--email", "rita@example.org"},
       "error: role must be application:user or application:admin\n"},
      // The address is tested before the role.
      {{"users", "set-role", "--email", "not-an-address", "--role", "boss"},
       "error: email must be a valid email address\n"},
      {{"users", "set-role", "--email", "rita@example.org", "--role", "application:Admin"},
       "error: role must be application:user or application:admin\n"},
  };
  for (const auto& c : cases) expectFailure(c.args, c.err);
  // None of the refused runs changed the role.
  EXPECT_EQ(db_->scalar("SELECT application_role FROM users"), "application:user");

  // Production with empty input: had the command asked, the end of the input would have been a
  // refusal. Address and role are both trimmed.
  RunResult r = run({"users", "set-role", "--email", " rita@example.org ", "--role", " application:admin "}, "",
                    {{"VERDANEL_ENV", "production"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, testing::lostRecordWarning());  // no confirmation
  EXPECT_EQ(r.out, fiveLines(id, "Rita", "rita@example.org", true, "application:admin"));
}

TEST_F(UsersCommand, CreateChecksInOrderAndWritesNothingWhenRefused) {
  // One byte more than the limit of 500.
  const std::string longName(501, 'n');
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string err;
  };
  // Several cases break more than one rule and expect the message of the first check to fail.
  // --send-email without --invite comes before the clash of the password options, and a missing
  // address and name are reported together, before the bad role. "short12" has 7 bytes, one too
  // few.
  const std::vector<Case> cases = {
      {{}, "", "exactly one of --active or --invite is required"},
      {{"--active", "--invite", "--name", "A", "--email", "a@example.org"},
       "",
       "exactly one of --active or --invite is required"},
      {{"--active", "--send-email", "--generate-password", "--password-stdin"}, "", "--send-email requires --invite"},
      {{"--invite", "--send-email", "--generate-password", "--password-stdin"},
       "",
       "--generate-password and --password-stdin are mutually exclusive"},
      {{"--active", "--role", "nope"}, "", "email must be provided; name must be provided"},
      {{"--active", "--name", "A", "--email", "a@@example", "--role", "nope"},
       "",
       "email must be a valid email address"},
      {{"--active", "--name", longName, "--email", "a@example.org"}, "", "name must not be more than 500 bytes long"},
      {{"--active", "--name", "A", "--email", "a@example.org", "--role", "application:Admin"},
       "",
       "role must be application:user or application:admin"},
      // Invited accounts need a password too.
      {{"--invite", "--name", "A", "--email", "a@example.org"},
       "",
       "standard input is not a terminal; use --password-stdin or --generate-password"},
      {{"--active", "--name", "A", "--email", "a@example.org", "--password-stdin"},
       "short12\n",
       "password must be at least 8 bytes long"},
      {{"--active", "--name", "A", "--email", "a@example.org", "--generate-password", "leftover"},
       "",
       "unexpected argument \"leftover\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = {"users", "create"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Standard input is not a terminal in these runs, so the password cannot be asked for. That is
    // the error expected when no password option is given.
    RunResult r = run(args, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + c.err + "\n");
  }
  // Checked once after all cases: one account written by any of the refused runs would be seen
  // here.
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM users"), "0");
}

TEST_F(UsersCommand, CreateTrimsAndRefusesATakenAddress) {
  // Name, address and role are given with blanks or a tab around them, and the stored values below
  // have none.
  RunResult r = run({"users", "create", "--name", "  Anna Berg\t", "--email", " anna@example.org ", "--role",
                     " application:admin ", "--active", "--password-stdin"},
                    "correct horse \r\n");
  ASSERT_EQ(r.status, 0) << r.err;
  int64_t id = std::stoll(db_->scalar("SELECT id FROM users"));
  EXPECT_EQ(r.out, fiveLines(id, "Anna Berg", "anna@example.org", true, "application:admin"));
  EXPECT_EQ(db_->scalar("SELECT name || '|' || email || '|' || application_role || '|' || activated FROM users"),
            "Anna Berg|anna@example.org|application:admin|true");
  // Carriage return and line feed are not part of the piped password; the
  // trailing blank is.
  std::string hash = db_->scalar("SELECT convert_from(password_hash, 'UTF8') FROM users");
  // The password is stored as piped, with its last blank. The second check shows that the blank
  // matters, and means something because the first one passed with the same hash.
  EXPECT_TRUE(bcryptVerifies("correct horse ", hash));
  EXPECT_FALSE(bcryptVerifies("correct horse", hash));
  EXPECT_EQ(hash.rfind("$2a$12$", 0), 0u);
  // An account created as active gets no token.
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM tokens"), "0");

  r = run({"users", "create", "--name", "Other", "--email", "  ANNA@example.org ", "--active", "--generate-password"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: a user with email ANNA@example.org already exists\n");
}

TEST_F(UsersCommand, CreateShowsAGeneratedPasswordOnce) {
  RunResult r =
      run({"users", "create", "--name", "Gen", "--email", "gen@example.org", "--active", "--generate-password"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The password is random, so it is read from the output first and then used to build the whole
  // expected text below.
  std::string password = lineValue(r.out, "Generated password: ");
  // 26 characters from A to Z and 2 to 7, the base32 alphabet.
  EXPECT_TRUE(std::regex_match(password, std::regex("[A-Z2-7]{26}"))) << r.out;
  EXPECT_EQ(count(r.out, password), 1u);
  int64_t id = std::stoll(db_->scalar("SELECT id FROM users"));
  EXPECT_EQ(r.out, fiveLines(id, "Gen", "gen@example.org", true) + "Generated password: " + password + "\n");
  // The password shown must be the one stored, or the account could not be used with it.
  EXPECT_TRUE(bcryptVerifies(password, db_->scalar("SELECT convert_from(password_hash, 'UTF8') FROM users")));

  r = run(
      {"-json", "users", "create", "--name", "Gen2", "--email", "gen2@example.org", "--active", "--generate-password"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::smatch m;
  // The pattern reaches to the end of the output, so the password has to be the last key of the
  // object.
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("\n  \"generated_password\": \"([A-Z2-7]{26})\"\n\\}\n$")))
      << r.out;
  EXPECT_EQ(count(r.out, m[1].str()), 1u);
  // Keys that do not apply to an active account are left out altogether.
  EXPECT_EQ(r.out.find("activation_token"), std::string::npos);
  EXPECT_EQ(r.out.rfind("{\n  \"user\": {\n    \"id\": ", 0), 0u);
}

TEST_F(UsersCommand, CreateInvitedShowsTheStoredTokenAndItsLink) {
  // The base URL has a port, a path and two slashes at its end. The link below keeps the port and
  // the path and puts a single slash before "activate".
  RunResult r = run({"users", "create", "--name", "Ivo", "--email", "ivo@example.org", "--invite", "--password-stdin"},
                    "password123\n", {{"VERDANEL_WEB_BASE_URL", "https://garten.example:8443/app//"}});
  ASSERT_EQ(r.status, 0) << r.err;
  int64_t id = std::stoll(db_->scalar("SELECT id FROM users"));
  std::string token = lineValue(r.out, "Activation token: ");
  ASSERT_TRUE(std::regex_match(token, std::regex("[A-Z2-7]{26}"))) << r.out;
  // The time cannot be known in advance, so it is taken from the output for the comparison and
  // checked by itself further down.
  std::string expires = lineValue(r.out, "Token expires: ");
  EXPECT_EQ(r.out, fiveLines(id, "Ivo", "ivo@example.org", false) + "Activation token: " + token +
                       "\nActivation URL: https://garten.example:8443/app/activate?token=" + token +
                       "\nToken expires: " + expires + "\n");
  // The database holds the token's digest, not the token, 72 hours ahead.
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM tokens WHERE scope = 'activation' AND user_id = " + std::to_string(id) +
                        " AND hash = sha256(convert_to('" + token + "', 'UTF8'))"),
            "1");
  // The query above counts the matching token, this one all of them, so no other token was stored
  // beside it.
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM tokens"), "1");
  // Whole seconds followed by Z or an offset: the text output leaves out the fraction.
  EXPECT_TRUE(std::regex_match(expires, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))"))) << expires;
  // The database does the arithmetic and allows 120 seconds of difference, for the time that
  // passes between creating the token and this query.
  EXPECT_EQ(db_->scalar("SELECT abs(extract(epoch FROM '" + expires +
                        "'::timestamptz - (now() + interval '72 hours'))) < 120"),
            "t");
  EXPECT_EQ(db_->scalar("SELECT activated FROM users"), "f");
  // No mail without --send-email.
  EXPECT_FALSE(std::filesystem::exists(mailFile_));
}

TEST_F(UsersCommand, CreateInvitedWithWelcomeMail) {
  // With --invite, --generate-password and --send-email together the JSON holds all the optional
  // keys, ending with "email_sent".
  RunResult r = run({"-json", "users", "create", "--name", "Mia", "--email", "mia@example.org", "--invite",
                     "--generate-password", "--send-email"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("\"activation_token\": \"([A-Z2-7]{26})\""))) << r.out;
  std::string token = m[1];
  EXPECT_NE(r.out.find("\"activation_url\": \"https://garten.example/activate?token=" + token + "\""),
            std::string::npos);
  EXPECT_NE(r.out.find("\"token_expiry\": \""), std::string::npos);
  EXPECT_NE(r.out.find("\"generated_password\": \""), std::string::npos);
  EXPECT_NE(r.out.find("  \"email_sent\": true\n}\n"), std::string::npos) << r.out;
  std::string mail = readMailFile();
  // The separator line stands once for each mail, so counting it counts the mails.
  EXPECT_EQ(count(mail, "=== verdanel mail ==="), 1u);
  EXPECT_NE(mail.find("mia@example.org"), std::string::npos);
  EXPECT_NE(mail.find(token), std::string::npos);

  r = run({"users", "create", "--name", "Max", "--email", "max@example.org", "--invite", "--generate-password",
           "--send-email"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The sentence with the line breaks around it is 24 characters long, and it must be the end of
  // the output.
  EXPECT_EQ(r.out.substr(r.out.size() - 24), "\nInvitation email sent.\n");
  // Mails are added to the file and do not replace earlier ones: one from each run.
  EXPECT_EQ(count(readMailFile(), "=== verdanel mail ==="), 2u);
}

TEST_F(UsersCommand, CreateFailuresAfterTheStoreKeepTheAccountAndPrintNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> extraArgs;
    std::map<std::string, std::string> env;
    std::string errPrefix;
  };
  // (A link or mail file that cannot serve is found before the store is
  // asked; see InvitationDelivery.)
  const std::vector<Case> cases = {
      {"unreachable mail server",
       {"--send-email"},
       {{"VERDANEL_SMTP_MODE", "smtp"},
        {"VERDANEL_SMTP_HOST", "127.0.0.1"},
        {"VERDANEL_SMTP_PORT", std::to_string(closedPort())}},
       "error: user was created, but sending invitation failed: "},
  };
  // Gives each case an address of its own, so that an account kept from one case cannot block the
  // next.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string email = "fail" + std::to_string(++n) + "@example.org";
    std::vector<std::string> args = {"users",   "create", "--name",   "F",
                                     "--email", email,    "--invite", "--generate-password"};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    RunResult r = run(args, "", c.env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");  // neither the password nor the token
    // A prefix that ends in a line break is the whole message. Any other is followed by the
    // mailer's reason, whose wording is left open.
    if (c.errPrefix.back() == '\n') {
      EXPECT_EQ(r.err, c.errPrefix);
    } else {  // the mailer's own reason follows
      EXPECT_EQ(r.err.rfind(c.errPrefix, 0), 0u) << r.err;
      // The prefix and a line break alone would be exactly one longer than the prefix, so a larger
      // size means that a reason is really there.
      EXPECT_GT(r.err.size(), c.errPrefix.size() + 1) << r.err;
      EXPECT_EQ(count(r.err, "\n"), 1u) << r.err;
    }
    // The join finds a row just when the account and its activation token both exist, so one count
    // proves that the two were kept.
    EXPECT_EQ(db_->scalar("SELECT count(*) FROM users u JOIN tokens t ON t.user_id = u.id "
                          "WHERE t.scope = 'activation' AND u.email = '" +
                          email + "'"),
              "1");
  }
}

TEST_F(UsersCommand, InviteReplacesTheTokenAndPrintsIt) {
  int64_t id = addUser("Vera", "vera@example.org", false);
  // The blanks around the address must not matter, since the second run without them has to reach
  // the same account.
  RunResult first = run({"users", "invite", "--email", " vera@example.org "});
  ASSERT_EQ(first.status, 0) << first.err;
  RunResult second = run({"users", "invite", "--email", "vera@example.org"});
  ASSERT_EQ(second.status, 0) << second.err;
  // Both outputs are read before the database is checked. Afterwards the list of all stored
  // digests must equal that of t2 alone; had the first token been kept, two digests would be
  // joined by a comma.
  std::string t1 = lineValue(first.out, "Activation token: "), t2 = lineValue(second.out, "Activation token: ");
  ASSERT_EQ(t2.size(), 26u);
  EXPECT_NE(t1, t2);
  // The expiry is copied from the output itself, so this checks its place and label and not its
  // value.
  EXPECT_EQ(second.out, fiveLines(id, "Vera", "vera@example.org", false) + "Activation token: " + t2 +
                            "\nActivation URL: https://garten.example/activate?token=" + t2 +
                            "\nToken expires: " + lineValue(second.out, "Token expires: ") + "\n");
  // Only the second token is valid.
  EXPECT_EQ(db_->scalar("SELECT string_agg(encode(hash, 'hex'), ',') FROM tokens"),
            db_->scalar("SELECT encode(sha256(convert_to('" + t2 + "', 'UTF8')), 'hex')"));
  // Inviting without --send-email creates no mail file.
  EXPECT_FALSE(std::filesystem::exists(mailFile_));

  RunResult json = run({"-json", "users", "invite", "--email", "vera@example.org"});
  ASSERT_EQ(json.status, 0) << json.err;
  // The seven lines indented by four blanks are the account's own fields, from "id" to
  // "updated_at". Anchored at both ends, the pattern allows no further key, "email_sent" included.
  EXPECT_TRUE(std::regex_search(
      json.out, std::regex("^\\{\n  \"user\": \\{\n(    .*\n){7}  \\},\n"
                           "  \"activation_token\": \"[A-Z2-7]{26}\",\n"
                           "  \"activation_url\": \"https://garten.example/activate\\?token=[A-Z2-7]{26}\",\n"
                           "  \"token_expiry\": \"[^\"]+\"\n\\}\n$")))
      << json.out;

  RunResult mailed = run({"-json", "users", "invite", "--email", "vera@example.org", "--send-email"});
  ASSERT_EQ(mailed.status, 0) << mailed.err;
  EXPECT_NE(mailed.out.find("\",\n  \"email_sent\": true\n}\n"), std::string::npos) << mailed.out;
  std::smatch m;
  // This run made another token, so it is read from this output; the mail has to carry the current
  // one.
  ASSERT_TRUE(std::regex_search(mailed.out, m, std::regex("\"activation_token\": \"([A-Z2-7]{26})\"")));
  std::string mail = readMailFile();
  EXPECT_NE(mail.find(m[1].str()), std::string::npos);
  EXPECT_NE(mail.find("vera@example.org"), std::string::npos);
}

TEST_F(UsersCommand, InviteErrors) {
  int64_t active = addUser("Act", "act@example.org", true);
  addUser("Ina", "ina@example.org", false);
  RunResult r = run({"users", "invite", "--email", " act@example.org "});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: user act@example.org is already active\n");
  // The refusal comes before a token is stored, so the active account gets none.
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM tokens WHERE user_id = " + std::to_string(active)), "0");

  // A failing mail still leaves the new token, and prints nothing.
  r = run({"users", "invite", "--email", "ina@example.org", "--send-email"}, "",
          {{"VERDANEL_SMTP_MODE", "smtp"},
           {"VERDANEL_SMTP_HOST", "127.0.0.1"},
           {"VERDANEL_SMTP_PORT", std::to_string(closedPort())}});
  // The token is already stored when the mail fails, as the count below shows. With nothing on
  // standard output the user does not see it and can invite again.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::string failed = "error: invitation token was created, but sending email failed: ";
  EXPECT_EQ(r.err.rfind(failed, 0), 0u) << r.err;
  EXPECT_GT(r.err.size(), failed.size() + 1) << r.err;
  // This is the inactive account's token, as the active one was shown to have none.
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM tokens"), "1");

  // The option takes the place of the usable address in the environment. "/relative" has neither
  // scheme nor host, so no link can be made from it.
  r = run({"-web-base-url", "/relative", "users", "invite", "--email", "ina@example.org"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: web base URL must include scheme and host\n");
}

TEST_F(UsersCommand, ResetPasswordChecksTheAddressFirst) {
  // Both password options are given as well, which is an error of its own, but the address is
  // reported first.
  RunResult r = run({"users", "reset-password", "--email", "bad", "--generate-password", "--password-stdin"});
  EXPECT_EQ(r.err, "error: email must be a valid email address\n");
  // No such account exists, and the error is still about the options: these are checked before the
  // account is looked up.
  r = run({"users", "reset-password", "--email", "a@example.org", "--generate-password", "--password-stdin"});
  EXPECT_EQ(r.err, "error: --generate-password and --password-stdin are mutually exclusive\n");
}

TEST_F(UsersCommand, ResetPasswordInProductionAsksBeforeReadingThePassword) {
  int64_t id = addUser("Rolf", "rolf@example.org", true);
  // One token of each kind, all valid for another day, to see below which of them a reset removes.
  // Hashing the name of the kind gives three different digests.
  for (const char* scope : {"activation", "authentication", "password-reset"}) {
    ASSERT_EQ(db_->tryExec("INSERT INTO tokens (hash, user_id, expiry, scope) VALUES (sha256('" + std::string(scope) +
                           "'), " + std::to_string(id) + ", now() + interval '1 day', '" + scope + "')"),
              "");
  }
  const std::map<std::string, std::string> production = {{"VERDANEL_ENV", "Production"}};
  const std::string prompt = "Production: reset password for rolf@example.org. Continue? [y/N] ";

  // The first line answers the question, even when it looks like a password.
  RunResult r = run({"users", "reset-password", "--email", "rolf@example.org", "--password-stdin"}, "new password 1\n",
                    production);
  EXPECT_EQ(r.status, 1);
  // The line is not a yes, so the run stops there and the old hash "h" is kept.
  EXPECT_EQ(r.err, prompt + "error: operation cancelled\n");
  EXPECT_EQ(db_->scalar("SELECT convert_from(password_hash, 'UTF8')"
                        " FROM users"),
            "h");
  // Asked before the terminal is looked at.
  r = run({"users", "reset-password", "--email", "rolf@example.org"}, "y\n", production);
  // The yes was accepted first, and then the missing terminal was reported.
  EXPECT_EQ(r.err, prompt + "error: standard input is not a terminal; use --password-stdin or --generate-password\n");

  // One stream carries both: the question takes the first line and must leave the second for the
  // password.
  r = run({"users", "reset-password", "--email", " rolf@example.org ", "--password-stdin"}, "y\nnew password 1\n",
          production);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, prompt + testing::lostRecordWarning());
  EXPECT_EQ(r.out, fiveLines(id, "Rolf", "rolf@example.org", true));
  EXPECT_TRUE(bcryptVerifies("new password 1", db_->scalar("SELECT convert_from(password_hash, 'UTF8') FROM users")));
  // The tokens for logging in and for resetting a password are gone, and the activation token
  // stays.
  EXPECT_EQ(db_->scalar("SELECT string_agg(scope, ',') FROM tokens"), "activation");
}

TEST_F(UsersCommand, ResetPasswordWithGeneratedPassword) {
  int64_t id = addUser("Gert", "gert@example.org", false);
  // Outside production there is no question, so standard error stays empty.
  RunResult r = run({"users", "reset-password", "--email", "gert@example.org", "--generate-password"}, "",
                    {{"VERDANEL_ENV", "staging"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::string password = lineValue(r.out, "Generated password: ");
  // An inactive account can be given a new password and remains inactive.
  EXPECT_EQ(r.out, fiveLines(id, "Gert", "gert@example.org", false) + "Generated password: " + password + "\n");
  EXPECT_TRUE(std::regex_match(password, std::regex("[A-Z2-7]{26}")));
  EXPECT_TRUE(bcryptVerifies(password, db_->scalar("SELECT convert_from(password_hash, 'UTF8') FROM users")));

  r = run({"-json", "users", "reset-password", "--email", "gert@example.org", "--generate-password"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The password follows the account directly and ends the object, so no token or link stands
  // between or after them.
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\\},\n  \"generated_password\": \"[A-Z2-7]{26}\"\n\\}\n$")))
      << r.out;
  EXPECT_EQ(r.out.find("token"), std::string::npos);
}

TEST_F(UsersCommand, HostileValuesTravelAsParameters) {
  // The name is 465 bytes long, within the limit of 500: 65 for the text, where accented letters
  // take two bytes and the plant four, and 400 for the padding.
  const std::string name = "Robert'); DROP TABLE users; -- \"Bobby\" <b>&amp; Ünïcødé 🌱 " + std::string(400, 'x');
  const std::string email = "o'brien+%_test@example.org";
  RunResult r = run({"users", "create", "--name", name, "--email", email, "--active", "--generate-password"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The whole name must come back unchanged, quotes, markup and all, and the same again below when
  // it is read from the database.
  EXPECT_EQ(lineValue(r.out, "Name:    "), name);

  r = run({"users", "show", "--email", email});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lineValue(r.out, "Name:    "), name);
  EXPECT_EQ(lineValue(r.out, "Email:   "), email);
  // "%" and "_" are no patterns: a similar address is not found.
  r = run({"users", "show", "--email", "o'brien+xxtest@example.org"});
  // As a LIKE pattern "%_" would match "xx", so finding no account shows that addresses are
  // compared as plain text.
  EXPECT_EQ(r.err, "error: no user found with email o'brien+xxtest@example.org\n");

  r = run({"-json", "users", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  // In JSON the double quotes are escaped, while "<", ">" and "&" are written as they are.
  EXPECT_NE(r.out.find("\"name\": \"Robert'); DROP TABLE users; -- \\\"Bobby\\\" <b>&amp; Ünïcødé 🌱 x"),
            std::string::npos);
  EXPECT_NE(r.out.find("\"email\": \"o'brien+%_test@example.org\""), std::string::npos);

  r = run({"users", "set-role", "--email", "x' OR '1'='1", "--role", "application:admin"});
  EXPECT_EQ(r.err, "error: email must be a valid email address\n");
  // With 100 more bytes the name has 565 and is refused, not cut.
  r = run({"users", "create", "--name", name + std::string(100, 'y'), "--email", "long@example.org", "--active",
           "--generate-password"});
  EXPECT_EQ(r.err, "error: name must not be more than 500 bytes long\n");
  // The one account from the start of the test is left: the table still exists, and the refused
  // name was not stored.
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM users"), "1");
}

}  // namespace
}  // namespace verdanel
