// Hostile text through every text option of every command, and hostile or
// oversized passwords through standard input. Each case is refused with the
// check's message, or stored and printed back byte for byte; the database
// refuses what is not UTF-8. All runs go through a proxy that records the
// statement texts: no value may ever appear in them, since values travel
// only as parameters.
#include <gtest/gtest.h>

#include <crypt.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "faults/fault_support.hpp"
#include "faults/pg_proxy.hpp"

namespace verdanel::faults {
namespace {

// What the name check makes of a value as a display name.
enum class AsName { kStored, kTooLong, kNotUtf8 };

// One hostile text with the outcome it must have. A name option goes by asName and an address
// option by validEmail, and the two are independent: "largest address" is too long for a name yet
// passes as an address.
struct Value {
  std::string label;
  std::string text;
  AsName asName;
  // Set for four values. None of the texts that are not UTF-8 has it, so through an address option
  // those end at the tool's own check and never reach the database.
  bool validEmail;
};

// Printable but NUL-free garbage: random bytes 1..255 (rarely valid UTF-8),
// and random valid UTF-8 over controls, combining marks, wide and
// astral characters. Both begin and end with a letter so that trimming has
// nothing to take.
std::string garbageBytes() {
  std::string s = "X";
  // The fixed seed makes each run send the same bytes, so a failing case can be repeated.
  uint32_t x = 12345;
  for (int i = 0; i < 254; ++i) {
    x = x * 1103515245u + 12345u;
    // The high bits are used because the low bits of such a generator repeat quickly. The
    // remainder 0..254 plus 1 gives 1..255, never the NUL that would end the argument early. The
    // first step yields 54236, 54236 % 255 is 176, so the byte after "X" is 177 (0xB1): a
    // continuation byte without a lead byte, which makes the text certainly invalid UTF-8.
    s += static_cast<char>(1 + (x >> 16) % 255);
  }
  // 256 bytes in all, well under the 500 of the name check, so the encoding is what gets the value
  // refused and not its length.
  return s + "X";
}

// Encodes one code point in one to four bytes: U+0300 becomes CC 80, U+4E00 becomes E4 B8 80 and
// U+1F600 becomes F0 9F 98 80. Surrogates and values above 0x10FFFF are not rejected here, so the
// caller must not pass them.
void appendUtf8(std::string& s, uint32_t cp) {
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string garbageUtf8() {
  // Both bounds are inclusive. A new range must leave out 0, which would cut the argument short,
  // and the surrogates 0xD800 to 0xDFFF, which would make the text invalid and its kStored
  // expectation wrong.
  const uint32_t ranges[][2] = {{0x01, 0x1F},     {0x7F, 0x9F},     {0x20, 0x7E},       {0x300, 0x36F},
                                {0x4E00, 0x4E80}, {0xFEFF, 0xFEFF}, {0x1F600, 0x1F64F}, {0x10FFF0, 0x10FFFD}};
  std::string s = "X";
  uint32_t x = 777;
  // The last character may start at byte 399 and take four bytes, so the result has at most 404
  // bytes with the closing letter and stays within the 500 a name may have.
  while (s.size() < 400) {
    x = x * 1103515245u + 12345u;
    const auto& r = ranges[(x >> 8) % 8];
    // The width is at least 1, so the remainder is defined even for the range that holds the
    // single code point 0xFEFF.
    appendUtf8(s, r[0] + (x >> 16) % (r[1] - r[0] + 1));
  }
  return s + "X";
}

std::string letters(std::size_t n) {
  std::string s;
  s.reserve(n);
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

// With the two-byte "\xC3\xA4", 250 repetitions make exactly 500 bytes but only 250 characters.
// That value and the one with an "x" added pin the name limit to bytes and to the exact boundary.
std::string repeat(const std::string& part, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += part;
  return s;
}

// A single argument may hold at most 128 KiB minus its terminating NUL;
// 1 MB values travel through standard input below.
constexpr std::size_t kArgMax = 131071;

// Each row pairs a text with its expected outcome, so a new row needs both judgements.
// "@example.com" has 12 bytes, which is why the largest address takes kArgMax - 12 letters. The
// invalid row joins several kinds of error: a lead byte without its continuation, bytes that UTF-8
// never uses, an overlong slash and an encoded surrogate. The texts must also be too peculiar to
// turn up in the tool's own SQL, since the statement check searches for them literally.
std::vector<Value> hostileValues() {
  return {
      {"sql drop", "'; DROP TABLE users; --", AsName::kStored, false},
      {"sql union", "x' UNION SELECT password_hash FROM users WHERE ''='", AsName::kStored, false},
      {"sql quotes address", "o'brien+'OR'1'='1@example.com", AsName::kStored, true},
      {"sql concat address", "a'||'b--@example.com", AsName::kStored, true},
      {"sql comment address", "x/*--*/'$1'@example.com", AsName::kStored, true},
      {"placeholders", "$1 $2::text %s %n %%d \\x27 E'\\\\' ? :name", AsName::kStored, false},
      {"garbage bytes", garbageBytes(), AsName::kNotUtf8, false},
      {"garbage utf-8", garbageUtf8(), AsName::kStored, false},
      {"invalid utf-8",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xC3\x28 \xFF\xFE \xC0\xAF \xED\xA0\x80 Ende",
       AsName::kNotUtf8, false},
      {"truncated utf-8", "Abc\xE2\x82", AsName::kNotUtf8, false},
      {"right-to-left", "\u202Etxt.exe\u202C Nutzer \u200F\u2067\u0645\u0631\u062D\u0628\u0627\u2069", AsName::kStored,
       false},
      {"right-to-left address", "\u202Eadmin@example.com", AsName::kStored, false},
      {"html and json", "<script>alert(\"x\")</script> & \"q\" \\ / \u2028 {\"a\":1}", AsName::kStored, false},
      {"controls", "Zeile1\nZeile2\tSpalte\rEnde\x1b[31mrot\x1b[0m\x7f\x01", AsName::kStored, false},
      {"500 bytes", repeat("\xC3\xA4", 250), AsName::kStored, false},
      {"501 bytes", repeat("\xC3\xA4", 250) + "x", AsName::kTooLong, false},
      {"largest argument", letters(kArgMax), AsName::kTooLong, false},
      {"largest address", letters(kArgMax - 12) + "@example.com", AsName::kTooLong, true},
  };
}

const std::string kPassword = "geheimes-passwort-1";
// The account SetUp inserts. The role options need an existing address so that the role is the
// only thing wrong, and the password test resets this account's password.
const std::string kKnown = "bekannt@example.com";

// Resources of one worker thread: a proxy in front of the server and a
// scratch database for the demo resets, which wipe everything.
struct Worker {
  std::unique_ptr<PgProxy> proxy;
  // Null until a test creates it; SetUp fills in only the proxy.
  std::unique_ptr<TestDatabase> demoDb;
};

// Atomic because all worker threads count at once. The four outcomes add up to less than cases: a
// search that succeeds is counted only as a case.
struct Tally {
  std::atomic<int> cases{0}, stored{0}, refused{0}, notFound{0}, notUtf8{0};
};

// Records a failure and goes on with an empty object, in which member() finds "?". An exception
// leaving a worker thread would end the whole test program.
nlohmann::json parseJson(const std::string& text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not JSON: " << e.what() << "\n" << text.substr(0, 300);
    return nlohmann::json::object();
  }
}

// A text member of a JSON object, or "?" when there is none.
std::string member(const nlohmann::json& j, const std::string& key) {
  if (!j.is_object() || !j.contains(key) || !j[key].is_string()) return "?";
  return j[key].get<std::string>();
}

// The check for the key has to come first, because operator[] on a const JSON object is undefined
// for a missing key.
nlohmann::json nested(const nlohmann::json& j, const std::string& key) {
  if (!j.is_object() || !j.contains(key)) return nlohmann::json::object();
  return j[key];
}

// Every test gets a fresh fixture, and with it an empty tally, its own main database and one proxy
// per worker. The tool runs go through run(), and the expect functions both check and count an
// outcome.
class HostileInput : public ::testing::Test {
 protected:
  void SetUp() override {
    VERDANEL_REQUIRE_DB();
    db_ = std::make_unique<TestDatabase>();
    // The address is pasted into the SQL, so kKnown must not contain a quote. The 'x' is not a
    // usable hash; a later match can only come from a password reset.
    ASSERT_EQ(db_->tryExec("INSERT INTO users (name, email, password_hash, activated) VALUES ('Bekannt', '" + kKnown +
                           "', 'x', false)"),
              "");
    gardenID_ = db_->scalar("INSERT INTO gardens (name) VALUES ('Testgarten') RETURNING id");
    // Sized once, before any thread starts. The jobs hold references to the elements, which a
    // later resize could invalidate.
    workers_.resize(static_cast<std::size_t>(kWorkers));
    for (auto& w : workers_) {
      w.proxy = std::make_unique<PgProxy>();
      ASSERT_EQ(w.proxy->error(), "");
    }
  }

  // The tool against the main scratch database through this worker's proxy.
  RunResult run(Worker& w, const std::vector<std::string>& args, const std::string& input = "",
                const std::string& dbname = "") {
    // An empty dbname means the main database. The demo resets name the worker's own database but
    // use the same proxy, so their statements are recorded and checked too.
    return runVerdanel(args, withEnv(toolEnv(w.proxy->dsn(dbname.empty() ? db_->name() : dbname)), input));
  }

  // Compares the complete error line, so a refusal that also printed the value or anything else
  // would fail.
  void expectRefused(const RunResult& r, const std::string& error, const std::string& what) {
    ++tally_.refused;
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(r.err, "error: " + error + "\n") << what;
  }

  void expectNotUtf8(const RunResult& r, const std::string& prefix, const std::string& what) {
    ++tally_.notUtf8;
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.out, "") << what;
    // Searching backwards from position 0 is a test for the start of the text. The rest is left
    // open because the server goes on to name the offending bytes, which differ from value to
    // value.
    EXPECT_EQ(r.err.rfind("error: " + prefix + "ERROR: invalid byte sequence for encoding \"UTF8\"", 0), 0u)
        << what << ": " << r.err.substr(0, 300);
  }

  // The account with that address, as the database and `users show -json`
  // give it back: name and address byte for byte.
  void expectAccount(Worker& w, const std::string& dbname, const std::string& email, const std::string& name,
                     const std::string& what) {
    {
      // This session does not use the proxy, so the record holds only what the tool sends. The
      // address is a parameter here as well, since a hostile one could not be pasted into the
      // query.
      Session s(testing::testServerConninfo(dbname));
      Rows rows = s.query("SELECT name FROM users WHERE email = $1", {email});
      ASSERT_EQ(rows.size(), 1u) << what << ": no account with the address";
      EXPECT_EQ(rows[0][0], name) << what;
    }

    auto shown = run(w, {"-json", "users", "show", "--email", email}, "", dbname);
    ASSERT_EQ(shown.status, 0) << what << ": " << shown.err.substr(0, 300);
    auto j = parseJson(shown.out);
    // Parsing undoes the JSON escapes, so control characters and quotes are compared as the
    // original bytes.
    EXPECT_EQ(member(j, "name"), name) << what;
    EXPECT_EQ(member(j, "email"), email) << what;
  }

  static std::string uniqueAddress(const std::string& option, int n) {
    std::string o;
    // The cast is needed because isalnum is undefined for the negative values a plain char may
    // have.
    for (char c : option) o += (std::isalnum(static_cast<unsigned char>(c)) ? c : '-');
    return o + "-" + std::to_string(n) + "@example.com";
  }

  // Both the number of threads and the size of workers_. They must stay equal, since the thread
  // index given by parallelFor selects the Worker.
  static constexpr int kWorkers = 8;
  // Declared before workers_ and therefore destroyed after it, so the proxies are gone before the
  // main database object.
  std::unique_ptr<TestDatabase> db_;
  std::string gardenID_;
  std::vector<Worker> workers_;
  Tally tally_;
};

// Sends every value through every option, in two rounds. The first stores hostile names but only
// under harmless addresses, so its lookups find nothing however the threads interleave.
// parallelFor joins its threads before it returns, and only then does the second round store
// hostile addresses.
TEST_F(HostileInput, EveryTextOptionRefusesOrKeepsTheValue) {
  const std::vector<Value> values = hostileValues();
  using Job = std::function<void(Worker&, const Value&, int)>;
  // Expected for every value, even oversized or invalid text: the role is compared with the two
  // permitted names and the message does not echo it.
  const std::string notFoundRole = "role must be application:user or application:admin";

  // Options whose value is an address of an existing account or none: they
  // find nothing. Run before any hostile address is stored.
  auto lookup = [&](const std::string& sub, std::vector<std::string> extra) -> Job {
    // Captures copies, because the returned job outlives the parameters of lookup. The jobs
    // written out below may capture by reference, as they run while the test's locals still exist.
    return [this, sub, extra](Worker& w, const Value& v, int) {
      std::vector<std::string> args{"users", sub, "--email", v.text};
      args.insert(args.end(), extra.begin(), extra.end());
      bool stdinPassword = sub == "reset-password";
      auto r = run(w, args, stdinPassword ? kPassword + "\n" : "");
      if (!v.validEmail) return expectRefused(r, "email must be a valid email address", sub + " " + v.label);
      ++tally_.notFound;
      EXPECT_EQ(r.status, 1) << sub << " " << v.label;
      EXPECT_EQ(r.err, "error: no user found with email " + v.text + "\n") << sub << " " << v.label;
    };
  };
  const std::vector<std::pair<std::string, Job>> firstRound{
      {"users create --name",
       [&](Worker& w, const Value& v, int n) {
         const std::string email = uniqueAddress("create-name", n);
         auto r =
             run(w, {"-json", "users", "create", "--name", v.text, "--email", email, "--active", "--password-stdin"},
                 kPassword + "\n");
         // The length check and the encoding check have different sources: the tool itself refuses
         // a long name, while invalid bytes are refused by the server, whose error is passed on
         // without a prefix.
         if (v.asName == AsName::kTooLong)
           return expectRefused(r, "name must not be more than 500 bytes long", v.label);
         if (v.asName == AsName::kNotUtf8) return expectNotUtf8(r, "", v.label);
         ++tally_.stored;
         ASSERT_EQ(r.status, 0) << v.label << ": " << r.err.substr(0, 300);
         // The create command nests the account under "user"; the show command read in
         // expectAccount has the fields at the top level.
         EXPECT_EQ(member(nested(parseJson(r.out), "user"), "name"), v.text) << v.label;
         expectAccount(w, db_->name(), email, v.text, "create --name " + v.label);
       }},
      {"users create --role",
       [&](Worker& w, const Value& v, int n) {
         auto r = run(w,
                      {"users", "create", "--name", "Rolle", "--email", uniqueAddress("create-role", n), "--role",
                       v.text, "--active", "--password-stdin"},
                      kPassword + "\n");
         expectRefused(r, notFoundRole, "create --role " + v.label);
       }},
      {"users set-role --role",
       [&](Worker& w, const Value& v, int) {
         auto r = run(w, {"users", "set-role", "--email", kKnown, "--role", v.text});
         expectRefused(r, notFoundRole, "set-role --role " + v.label);
       }},
      {"gardens add-user --role",
       [&](Worker& w, const Value& v, int) {
         auto r = run(w, {"gardens", "add-user", "--garden-id", gardenID_, "--email", kKnown, "--role", v.text});
         expectRefused(r, "role must be owner, admin, member, viewer, or worker", "add-user --role " + v.label);
       }},
      {"gardens add-user --email",
       [&](Worker& w, const Value& v, int) {
         auto r = run(w, {"gardens", "add-user", "--garden-id", gardenID_, "--email", v.text, "--role", "member"});
         if (!v.validEmail) return expectRefused(r, "email must be a valid email address", "add-user " + v.label);
         ++tally_.notFound;
         EXPECT_EQ(r.err, "error: garden " + gardenID_ + ", user " + v.text + ", or role member was not found\n")
             << v.label;
       }},
      {"users show --email", lookup("show", {})},
      {"users activate --email", lookup("activate", {})},
      {"users deactivate --email", lookup("deactivate", {})},
      {"users invite --email", lookup("invite", {})},
      {"users reset-password --email", lookup("reset-password", {"--password-stdin"})},
      {"users set-role --email", lookup("set-role", {"--role", "application:admin"})},
      {"users delete --email", lookup("delete", {})},
      {"gardens remove-user --email",
       [&](Worker& w, const Value& v, int) {
         auto r = run(w, {"gardens", "remove-user", "--garden-id", gardenID_, "--email", v.text});
         if (!v.validEmail) return expectRefused(r, "email must be a valid email address", "remove-user " + v.label);
         ++tally_.notFound;
         EXPECT_EQ(r.status, 1) << v.label;
         EXPECT_EQ(r.err, "error: user " + v.text + " is not a member of garden " + gardenID_ + "\n") << v.label;
       }},
      // A search text is a parameter: whatever it holds, the list comes back
      // (the accounts with hostile names of this round may match it); text
      // that is not UTF-8 is refused before the database sees it.
      {"users list --search",
       [&](Worker& w, const Value& v, int) {
         auto r = run(w, {"users", "list", "--search", v.text});
         // Here the tool itself checks the encoding, so the case counts as refused and not as
         // notUtf8. Length is no reason for refusal: the largest argument must still give status
         // 0.
         if (v.asName == AsName::kNotUtf8) {
           return expectRefused(r, "search must be valid UTF-8 text", "list --search " + v.label);
         }
         EXPECT_EQ(r.status, 0) << v.label << ": " << r.err.substr(0, 300);
         // The header line must come even when no account matches.
         EXPECT_EQ(r.out.rfind("ID ", 0), 0u) << v.label;
       }},
  };
  const std::vector<std::pair<std::string, Job>> secondRound{
      {"users create --email",
       [&](Worker& w, const Value& v, int) {
         auto r = run(
             w, {"-json", "users", "create", "--name", "Adresse", "--email", v.text, "--active", "--password-stdin"},
             kPassword + "\n");
         if (!v.validEmail) return expectRefused(r, "email must be a valid email address", "create --email " + v.label);
         ++tally_.stored;
         ASSERT_EQ(r.status, 0) << v.label << ": " << r.err.substr(0, 300);
         EXPECT_EQ(member(nested(parseJson(r.out), "user"), "email"), v.text) << v.label;
         expectAccount(w, db_->name(), v.text, "Adresse", "create --email " + v.label);
       }},
      // The demo resets, each on the worker's own database.
      {"demo reset --name",
       [&](Worker& w, const Value& v, int) {
         Session s(w.demoDb->dsn());
         // Taken before the run so that a refused reset can be compared with it. No other thread
         // uses this worker's database, so any difference comes from the reset.
         const Rows before = snapshot(s);
         auto r = run(w, {"--yes", "demo", "reset", "--password-stdin", "--name", v.text}, kDemoPassword + "\n",
                      w.demoDb->name());
         if (v.asName == AsName::kTooLong)
           return expectRefused(r, "name must not be more than 500 bytes long", v.label);
         if (v.asName == AsName::kNotUtf8) {
           // The prefix shows that the server refused the value while the reset was creating the
           // account. The equal snapshots then prove that nothing the reset had done by that point
           // remained.
           expectNotUtf8(r, "reset demo data: create demo account: ", "demo --name " + v.label);
           EXPECT_EQ(snapshot(s), before) << v.label;
           return;
         }
         ++tally_.stored;
         ASSERT_EQ(r.status, 0) << v.label << ": " << r.err.substr(0, 300);
         expectAccount(w, w.demoDb->name(), "demo@example.com", v.text, "demo --name " + v.label);
       }},
      {"demo reset --email",
       [&](Worker& w, const Value& v, int) {
         auto r = run(w, {"--yes", "demo", "reset", "--password-stdin", "--email", v.text}, kDemoPassword + "\n",
                      w.demoDb->name());
         if (!v.validEmail) return expectRefused(r, "email must be a valid email address", "demo --email " + v.label);
         ++tally_.stored;
         ASSERT_EQ(r.status, 0) << v.label << ": " << r.err.substr(0, 300);
         EXPECT_EQ(r.out.rfind("Demo reset complete.\nLogin: " + v.text + "\n", 0), 0u) << v.label;
         expectAccount(w, w.demoDb->name(), v.text, "Demo-Besucher", "demo --email " + v.label);
       }},
  };

  // Created before the threads start, so no job finds a null pointer.
  for (auto& w : workers_) w.demoDb = std::make_unique<TestDatabase>();
  int options = 0;
  for (const auto* round : {&firstRound, &secondRound}) {
    const int total = static_cast<int>(round->size() * values.size());
    options += static_cast<int>(round->size());
    parallelFor(total, kWorkers, [&](int w, int i) {
      // The index counts through all values of one option before the next option. With 18 values,
      // case 40 is option 2 (40 / 18, set-role --role) with value 4 (40 % 18, the comment
      // address).
      const auto& job = (*round)[static_cast<std::size_t>(i) / values.size()];
      const Value& v = values[static_cast<std::size_t>(i) % values.size()];
      ++tally_.cases;
      job.second(workers_[static_cast<std::size_t>(w)], v, i);
    });
  }

  // Every table is still there; no value was ever part of a statement text.
  Session s(db_->dsn());
  // The number of tables in the schema; it has to be adjusted whenever a table is added or
  // removed.
  EXPECT_EQ(s.scalar("SELECT count(*) FROM information_schema.tables WHERE table_schema = 'public'"), "36");
  EXPECT_EQ(s.scalar("SELECT name FROM users WHERE email = '" + kKnown + "'"), "Bekannt");
  std::size_t statements = 0;
  for (auto& w : workers_) {
    for (const std::string& text : w.proxy->statements()) {
      ++statements;
      for (const Value& v : values)
        EXPECT_EQ(text.find(v.text), std::string::npos) << v.label << " in " << text.substr(0, 200);
    }
  }
  // Without this check a proxy that recorded nothing would let the loop above pass without having
  // compared anything.
  EXPECT_GT(statements, 0u);
  std::printf(
      "hostile input: %d cases sent (%zu values through %d text options): %d stored and printed back "
      "unchanged, %d refused by a check, %d not found (echoed unchanged), %d not UTF-8 and refused by the "
      "database; %zu statement texts carried none of the values\n",
      tally_.cases.load(), values.size(), options, tally_.stored.load(), tally_.refused.load(), tally_.notFound.load(),
      tally_.notUtf8.load(), statements);
}

// The stored hash belongs to exactly the bytes that were piped in.
bool hashMatches(const std::string& hash, const std::string& password) {
  // crypt_r expects its work area zeroed before the first use.
  crypt_data data{};
  // The stored hash doubles as the setting: the method and salt are read from its beginning, so
  // the same password yields the same string again. The password is read up to its first NUL, so
  // the cases must not contain one.
  const char* out = crypt_r(password.c_str(), hash.c_str(), &data);
  return out != nullptr && hash == out;
}

// Runs one case after the other on a single worker, because all of them change the password of the
// same known account and each must be checked before the next.
TEST_F(HostileInput, PipedPasswordsAreRefusedOrHashedAsTheyCame) {
  const std::string megabyte(1 << 20, 'p');
  struct PasswordCase {
    std::string label;
    std::string password;
    // Whether the password fits the limit of 72 bytes. Invalid UTF-8 is accepted, unlike in a
    // name, because only the hash of the bytes is stored.
    bool accepted;
  };
  const std::vector<PasswordCase> passwords{
      {"1 MB", megabyte, false},
      {"sql", "'; DROP TABLE users; --", true},
      {"invalid utf-8", "\xC3\x28\xFF\xFEpass\xC0\xAF", true},
      {"right-to-left", "\u202Epasswort\u202C\u200F", true},
  };
  workers_[0].demoDb = std::make_unique<TestDatabase>();
  Worker& w = workers_[0];
  Session s(db_->dsn());
  int sent = 0;
  for (std::size_t i = 0; i < passwords.size(); ++i) {
    const PasswordCase& p = passwords[i];
    SCOPED_TRACE(p.label);
    const std::string email = "passwort-" + std::to_string(i) + "@example.com";
    const std::string tooLong = "password must not be more than 72 bytes long";

    // The line break ends the password and is not part of it; the hashes below are compared with
    // p.password alone.
    auto created =
        run(w, {"users", "create", "--name", "P", "--email", email, "--active", "--password-stdin"}, p.password + "\n");
    auto reset = run(w, {"users", "reset-password", "--email", kKnown, "--password-stdin"}, p.password + "\n");
    auto demo = run(w, {"--yes", "demo", "reset", "--password-stdin"}, p.password + "\n", w.demoDb->name());
    sent += 3;
    if (!p.accepted) {
      expectRefused(created, tooLong, "create");
      expectRefused(reset, tooLong, "reset-password");
      expectRefused(demo, tooLong, "demo reset");
      // The refusal must come before the account is written, not after.
      EXPECT_EQ(s.scalar("SELECT count(*) FROM users WHERE email = '" + email + "'"), "0");
      continue;
    }
    ASSERT_EQ(created.status, 0) << created.err;
    ASSERT_EQ(reset.status, 0) << reset.err;
    ASSERT_EQ(demo.status, 0) << demo.err;
    // The escape format changes only zero bytes, bytes above 127 and backslashes. A crypt hash has
    // none of these, so the text equals the stored bytes.
    EXPECT_TRUE(hashMatches(s.scalar("SELECT encode(password_hash, 'escape') FROM users WHERE email = '" + email + "'"),
                            p.password));
    EXPECT_TRUE(hashMatches(
        s.scalar("SELECT encode(password_hash, 'escape') FROM users WHERE email = '" + kKnown + "'"), p.password));
    Session demoSession(w.demoDb->dsn());
    EXPECT_TRUE(hashMatches(
        demoSession.scalar("SELECT encode(password_hash, 'escape') FROM users WHERE email = 'demo@example.com'"),
        p.password));
  }
  // Covers all three commands, since they share this worker's proxy, and includes the refused
  // password.
  for (const std::string& text : w.proxy->statements()) {
    for (const auto& p : passwords) EXPECT_EQ(text.find(p.password), std::string::npos) << p.label;
  }
  std::printf("hostile passwords: %d cases sent through standard input (1 MB refused, the others hashed as given)\n",
              sent);
}

}  // namespace
}  // namespace verdanel::faults
