// "users export": the columns an import reads, as CSV or NDJSON, exact in a
// file and escaped on a terminal; the filters of the listing; and an export
// that imports into a fresh database as it is.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "cli/commands/users/export.hpp"
#include "cli/output/io.hpp"
#include "support/terminal_run.hpp"
#include "users_fixture.hpp"

namespace verdanel {
namespace {

using testing::RunResult;

// The quoting of the CSV form and the escapes of both, on a writer that is
// or is not a terminal; and a listing that fails part-way, which prints
// nothing.
class RecordingWriter final : public cli::Writer {
 public:
  explicit RecordingWriter(bool terminal) : terminal_(terminal) {}
  // Keeps everything in one string, so a test can check the exact bytes and also that nothing was
  // written. The empty Error means success.
  Error write(std::string_view data) override {
    text += data;
    return {};
  }
  Error flush() override { return {}; }
  // The one thing that differs between the two kinds of writer, and so what the choice of CSV
  // escaping is tested through.
  bool isTerminal() const override { return terminal_; }
  std::string text;

 private:
  bool terminal_;
};

// Exports a single row and returns only its id and name as printed, so the cases below need not
// repeat the other columns.
std::string exportOf(cli::ExportFormat format, bool terminal, std::string_view name) {
  RecordingWriter out(terminal);
  cli::Spool records;
  store::UserRow u;
  u.id = 7;
  u.name = name;
  u.email = "a@example.org";
  u.role = "application:user";
  u.activated = true;
  // The lambda stands in for the store's listing: it hands the one row to the sink and passes the
  // sink's error on.
  auto err = cli::printUserExport(out, format, records, [&](const store::UserSink& each) { return each(u); });
  EXPECT_FALSE(err) << err.message();
  std::string text = out.text;
  // The first line break always belongs to the header, even when the name holds one too, as in
  // "Ada\r\nB"; the 2 skips the \r\n itself.
  if (format == cli::ExportFormat::kCsv) text = text.substr(text.find("\r\n") + 2);  // the header
  return text.substr(0, text.find(format == cli::ExportFormat::kCsv ? ",a@example.org" : ",\"email\""));
}

TEST(UsersExportFormat, FieldsAreQuotedOnlyWhenTheyMustBeAndEscapedOnlyOnATerminal) {
  struct Case {
    const char* what;
    std::string name;
    std::string csv, csvOnTerminal, ndjson;
  };
  // A comma, quote or line break puts a CSV field in quotes, with inner quotes doubled. On a
  // terminal the line break is escaped first, so "Ada\r\nB" no longer holds one and needs no
  // quotes. A backslash is doubled there, which keeps a typed \n apart from an escaped line break.
  // An escape character alone calls for no quotes and stays raw in a file.
  const Case cases[] = {
      {"plain", "Ada Gärtner", "7,Ada Gärtner", "7,Ada Gärtner", "{\"id\":7,\"name\":\"Ada Gärtner\""},
      {"comma", "Gärtner, Ada", "7,\"Gärtner, Ada\"", "7,\"Gärtner, Ada\"", "{\"id\":7,\"name\":\"Gärtner, Ada\""},
      {"quote", "Ada \"A\"", "7,\"Ada \"\"A\"\"\"", "7,\"Ada \"\"A\"\"\"", "{\"id\":7,\"name\":\"Ada \\\"A\\\"\""},
      {"line break", "Ada\r\nB", "7,\"Ada\r\nB\"", "7,Ada\\r\\nB", "{\"id\":7,\"name\":\"Ada\\r\\nB\""},
      {"escape sequence", "Ada\x1b[2J", "7,Ada\x1b[2J", "7,Ada\\x1b[2J", "{\"id\":7,\"name\":\"Ada\\u001b[2J\""},
      {"bidirectional override", "Ada\u202e", "7,Ada\u202e", "7,Ada\\u202e", "{\"id\":7,\"name\":\"Ada\\u202e\""},
      {"backslash", "A\\B", "7,A\\B", "7,A\\\\B", "{\"id\":7,\"name\":\"A\\\\B\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(exportOf(cli::ExportFormat::kCsv, false, c.name), c.csv);
    EXPECT_EQ(exportOf(cli::ExportFormat::kCsv, true, c.name), c.csvOnTerminal);
    // JSON's escapes are the same wherever it goes.
    EXPECT_EQ(exportOf(cli::ExportFormat::kNdjson, false, c.name), c.ndjson);
    EXPECT_EQ(exportOf(cli::ExportFormat::kNdjson, true, c.name), c.ndjson);
  }
}

TEST(UsersExportFormat, AListingThatFailsPartWayPrintsNothing) {
  for (auto format : {cli::ExportFormat::kCsv, cli::ExportFormat::kNdjson}) {
    RecordingWriter out(false);
    // The limit of 64 is far below what 100 rows need, so the failure comes when records are
    // already in the file and not just in memory.
    cli::Spool records(64);  // the rows go to the spool's file
    store::UserRow u;
    u.name = "Ada";
    u.email = "a@example.org";
    int sent = 0;
    Error err = cli::printUserExport(out, format, records, [&](const store::UserSink& each) -> Error {
      // sent goes up only after the sink has taken a row, so the 100 checked below proves that the
      // failure came from the listing and not from the sink.
      for (u.id = 1; u.id <= 100; ++u.id, ++sent) {
        if (Error e = each(u)) return e;
      }
      // Fails after the last row, the latest point at which output could already have begun.
      return Error::make("list users: connection lost");
    });
    EXPECT_EQ(sent, 100);
    EXPECT_EQ(err.message(), "list users: connection lost");
    // Not even the CSV header may appear: output starts only once the listing has ended well, so a
    // cut-off export cannot pass for a complete one.
    EXPECT_EQ(out.text, "");
  }
}

// Sets up three live accounts that each strain the format differently, and a deleted one that must
// not show up. Ada has a comma and quotes in her name, the admin role and two memberships; Bo has
// a line break, no membership and an open invitation; Esc has a terminal escape sequence.
class UsersExport : public testing::userstest::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    garden_ = db_->scalar("INSERT INTO gardens (name) VALUES ('Nord') RETURNING id");
    other_ = db_->scalar("INSERT INTO gardens (name) VALUES ('Süd') RETURNING id");
    // The fraction of a second is there to show that created_at keeps it. The other accounts are
    // exported with the fixture's whole-second time.
    ada_ = addUser("Ada, \"die\" Gärtnerin", "ada@example.org", true, "2026-05-01 10:00:00.25+00");
    bo_ = addUser("Bo\nzweizeilig", "bo@example.org", false);
    esc_ = addUser("Esc\x1b[31m", "esc@example.org", true);
    const int64_t gone = addUser("Gone", "gone@example.org", true);
    ASSERT_EQ(db_->tryExec("UPDATE users SET application_role = 'application:admin' WHERE id = " + id(ada_)), "");
    // Marked as deleted by hand, so the listing's own filter is tested without relying on the
    // delete command.
    ASSERT_EQ(db_->tryExec("UPDATE users SET deleted_at = now() WHERE id = " + id(gone)), "");
    // Ada's first membership is the one she joined first.
    ASSERT_EQ(db_->tryExec("INSERT INTO garden_members (garden_id, user_id, role, joined_at) VALUES (" + other_ + ", " +
                           id(ada_) + ", 'owner', '2026-06-01Z'), (" + garden_ + ", " + id(ada_) +
                           ", 'viewer', '2026-05-02Z'), (" + garden_ + ", " + id(esc_) + ", 'member', now())"),
              "");
    // Bo's invitation is open; its token is never part of an export.
    ASSERT_EQ(db_->tryExec("INSERT INTO tokens (hash, user_id, expiry, scope) VALUES ('\\x0102', " + id(bo_) +
                           ", now() + interval '1 day', 'activation')"),
              "");
  }
  static std::string id(int64_t n) { return std::to_string(n); }
  // Builds the command line from the options alone. -json is a global option and has to stand
  // before "users", so {"-json", "--format", "csv"} runs as "-json users export --format csv". It
  // must come first in args: the loop drops it anywhere else.
  RunResult exportUsers(const std::vector<std::string>& args, const std::string& dsn = "") {
    std::vector<std::string> words = {"users", "export"};
    if (!args.empty() && args[0] == "-json") words.insert(words.begin(), "-json");
    for (const auto& a : args) {
      if (a != "-json") words.push_back(a);
    }
    std::map<std::string, std::string> env;
    // Set only for another database; without it run() keeps its own setting, which reaches the
    // fixture's accounts.
    if (!dsn.empty()) env["VERDANEL_DB_DSN"] = dsn;
    return run(words, "", env);
  }
  std::string garden_, other_;
  int64_t ada_ = 0, bo_ = 0, esc_ = 0;
};

TEST_F(UsersExport, WritesTheColumnsAnImportReadsAndNothingElse) {
  RunResult csv = exportUsers({});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.err, "");
  // Compares the whole output, so a deleted account, a token or a second membership for Ada would
  // all show. Bo's missing membership gives two empty fields. The line break in his name stays a
  // bare \n inside quotes, while records end in \r\n. Esc's sequence is raw because the output is
  // not a terminal.
  EXPECT_EQ(csv.out, "id,name,email,role,garden_id,garden_role,activated,created_at\r\n" + id(ada_) +
                         ",\"Ada, \"\"die\"\" Gärtnerin\",ada@example.org,application:admin," + garden_ +
                         ",viewer,true,2026-05-01T10:00:00.25Z\r\n" + id(bo_) +
                         ",\"Bo\nzweizeilig\",bo@example.org,application:user,,,false,2026-05-01T10:00:00Z\r\n" +
                         id(esc_) + ",Esc\x1b[31m,esc@example.org,application:user," + garden_ +
                         ",member,true,2026-05-01T10:00:00Z\r\n");

  // The same records as above, but a missing membership is null and not an empty text, ids are
  // numbers, and control characters are escaped even off a terminal.
  const std::string ndjson =
      "{\"id\":" + id(ada_) +
      ",\"name\":\"Ada, \\\"die\\\" Gärtnerin\",\"email\":\"ada@example.org\",\"role\":\"application:admin\","
      "\"garden_id\":" +
      garden_ + ",\"garden_role\":\"viewer\",\"activated\":true,\"created_at\":\"2026-05-01T10:00:00.25Z\"}\n" +
      "{\"id\":" + id(bo_) +
      ",\"name\":\"Bo\\nzweizeilig\",\"email\":\"bo@example.org\",\"role\":\"application:user\","
      "\"garden_id\":null,\"garden_role\":null,\"activated\":false,\"created_at\":\"2026-05-01T10:00:00Z\"}\n" +
      "{\"id\":" + id(esc_) +
      ",\"name\":\"Esc\\u001b[31m\",\"email\":\"esc@example.org\",\"role\":\"application:user\","
      "\"garden_id\":" +
      garden_ + ",\"garden_role\":\"member\",\"activated\":true,\"created_at\":\"2026-05-01T10:00:00Z\"}\n";
  // All three spellings must give the same bytes; -json together with ndjson is allowed because
  // the two agree.
  for (const auto& args : {std::vector<std::string>{"--format", "ndjson"}, std::vector<std::string>{"-json"},
                           std::vector<std::string>{"-json", "--format", "ndjson"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    RunResult r = exportUsers(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, ndjson);
  }
}

TEST_F(UsersExport, TheFiltersOfTheListing) {
  struct Case {
    std::vector<std::string> args;
    std::string emails;  // in the order exported
  };
  // The role is trimmed and the search ignores case. Bo is pending because his activation token
  // has not expired, so --lapsed finds nobody. In the last case the filters add up: every address
  // matches the search, but Ada is an admin and drops out.
  const Case cases[] = {
      {{"--inactive"}, "bo@example.org"},
      {{"--active", "--role", " application:admin "}, "ada@example.org"},
      {{"--search", "ESC"}, "esc@example.org"},
      {{"--pending"}, "bo@example.org"},
      {{"--lapsed"}, ""},
      {{"--role", "application:user", "--search", "example.org"}, "bo@example.org esc@example.org"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "-json");
    RunResult r = exportUsers(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string emails;
    std::istringstream in(r.out);
    // Each line has to parse as a record of its own, so the line break in Bo's name must not split
    // his. Empty output gives no lines and leaves emails empty, as --lapsed expects.
    for (std::string line; std::getline(in, line);) {
      emails += (emails.empty() ? "" : " ") + nlohmann::json::parse(line)["email"].get<std::string>();
    }
    EXPECT_EQ(emails, c.emails);
  }
  RunResult none = exportUsers({"--lapsed"});
  ASSERT_EQ(none.status, 0) << none.err;
  // An empty result still has its header in CSV, so the file remains a valid table with no rows.
  EXPECT_EQ(none.out, "id,name,email,role,garden_id,garden_role,activated,created_at\r\n");
}

TEST_F(UsersExport, OptionErrors) {
  // -json asks for NDJSON, so it clashes with csv only. --active with --inactive has a message of
  // its own, ahead of the general one on filters. A role must be given in full: "admin" is not
  // taken for application:admin.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--format", "xml"}, "error: format must be csv or ndjson, not \"xml\"\n"},
      {{"-json", "--format", "csv"}, "error: --format csv cannot be combined with -json\n"},
      {{"--active", "--inactive"}, "error: --active and --inactive are mutually exclusive\n"},
      {{"--pending", "--lapsed"},
       "error: only one of --active, --inactive, --pending, --lapsed and --deactivated can be given\n"},
      {{"--role", "admin"}, "error: role must be application:user or application:admin\n"},
      {{"extra"}, "error: unexpected argument \"extra\"\n"},
  };
  for (const auto& [args, err] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    RunResult r = exportUsers(args);
    EXPECT_EQ(r.status, 1);
    // No header either: the options are checked before anything is written.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err);
  }
}

// An export imports into a fresh database as it is, in either format: the
// same accounts with the same names, addresses, roles and memberships, a
// membership in a garden's own role among them.
TEST_F(UsersExport, AnExportImportsIntoAnotherDatabase) {
  // Gives Bo, who had no membership, a role that exists only in this garden, so the round trip
  // covers more than the built-in roles.
  ASSERT_EQ(db_->tryExec("INSERT INTO roles (name, scope, garden_id) VALUES ('erntehilfe', 'garden', " + garden_ +
                         "); INSERT INTO garden_members (garden_id, user_id, role) VALUES (" + garden_ + ", " +
                         id(bo_) + ", 'erntehilfe')"),
            "");
  // Reduces each record to what an import must preserve. id and created_at are left out as the new
  // database's own, and activated because the import below runs with --active, which Bo's false
  // would not match.
  auto columns = [](const std::string& ndjson) {
    std::vector<nlohmann::json> rows;
    std::istringstream in(ndjson);
    for (std::string line; std::getline(in, line);) {
      auto j = nlohmann::json::parse(line);
      rows.push_back({j["name"], j["email"], j["role"], j["garden_id"], j["garden_role"]});
    }
    return rows;
  };
  RunResult before = exportUsers({"-json"});
  ASSERT_EQ(before.status, 0) << before.err;
  // Makes sure the final comparison is not between two empty lists.
  ASSERT_EQ(columns(before.out).size(), 3u);
  EXPECT_NE(before.out.find("\"garden_role\":\"erntehilfe\""), std::string::npos) << before.out;
  for (const char* format : {"csv", "ndjson"}) {
    SCOPED_TRACE(format);
    RunResult file = exportUsers({"--format", format});
    ASSERT_EQ(file.status, 0) << file.err;
    const std::string path = scratch_ + "/export." + format;
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before the import reads it. Binary mode keeps the \r\n line ends unchanged.
    std::ofstream(path, std::ios::binary) << file.out;

    // A new database for each format; in a shared one the second import would meet the accounts of
    // the first.
    testing::TestDatabase fresh;
    // The export names gardens by id, so they are created with the same ids here, together with
    // the garden's own role. The import is expected to bring accounts and memberships, not gardens
    // or roles.
    ASSERT_EQ(fresh.tryExec("INSERT INTO gardens (id, name) VALUES (" + garden_ + ", 'Nord'), (" + other_ +
                            ", 'Süd'); INSERT INTO roles (name, scope, garden_id) VALUES ('erntehilfe', 'garden', " +
                            garden_ + ")"),
              "");
    // Two workers, so the records may be handled side by side and the result must still match.
    RunResult imported = run({"users", "import", "--file", path, "--active"}, "",
                             {{"VERDANEL_DB_DSN", fresh.dsn()}, {"VERDANEL_IMPORT_WORKERS", "2"}});
    ASSERT_EQ(imported.status, 0) << imported.out << imported.err;
    // All three are new to this database, so a skipped record would mean that its exported form
    // was not accepted as it is.
    EXPECT_NE(imported.out.find("Created: 3, skipped: 0"), std::string::npos) << imported.out;
    RunResult after = exportUsers({"-json"}, fresh.dsn());
    ASSERT_EQ(after.status, 0) << after.err;
    // Compares lists, so the accounts must also come back in the same order.
    EXPECT_EQ(columns(after.out), columns(before.out));
  }
}

// On a terminal CSV shows each text in its escaped form and JSON its own
// escapes: nothing from the database reaches the terminal raw.
TEST_F(UsersExport, ATerminalSeesNoRawControlCharacters) {
  for (const char* format : {"csv", "ndjson"}) {
    SCOPED_TRACE(format);
    // Runs the command on a terminal instead of a captured stream, the case in which CSV switches
    // to its escaped form.
    testing::TerminalRun term({"users", "export", "--format", format}, {{"VERDANEL_DB_DSN", db_->dsn()}});
    // Waits for the end first, so that the checks below look at the finished output.
    EXPECT_EQ(term.wait(30), 0) << term.screen();
    // A single raw escape character anywhere fails, whatever sequence it begins.
    EXPECT_EQ(term.screen().find('\x1b'), std::string::npos) << term.screen();
    EXPECT_NE(term.screen().find(std::string(format) == "csv" ? "Esc\\x1b[31m" : "Esc\\u001b[31m"), std::string::npos)
        << term.screen();
    // The line break inside Bo's name is shown as an escape, not made.
    EXPECT_NE(term.screen().find("Bo\\nzweizeilig"), std::string::npos) << term.screen();
  }
}

}  // namespace
}  // namespace verdanel
