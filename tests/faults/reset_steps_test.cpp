// Every statement of the demo reset, made to fail on its own: the command
// reports the step that sent it and the database keeps what it held,
// however the statements travel to the server.
//
// How a single statement is made to fail, on the real server:
// - the statements that write (the inserts and updates of every step and the
//   statements of the wipe, one by one): a statement-level trigger on every
//   table counts the tool's top-level statements within the transaction and
//   raises at the chosen number (cascaded deletes of the wipe are not
//   counted). Every firing also advances a sequence, which ignores the
//   rollback: after a fault at firing n its value has grown by exactly n, so
//   nothing after the failing statement was executed;
// - the lock: the test holds the advisory lock and the tool's session has a
//   short lock_timeout;
// - the commit: a deferred constraint trigger raises at commit time;
// - BEGIN: a proxy between tool and server cuts the connection when BEGIN is
//   sent;
// - every statement that writes nothing (BEGIN, the lock, the photographs'
//   compression setting, COMMIT and any read): the proxy replaces its text
//   with one the server rejects.
// A first, successful reset logs what each firing was (table and operation),
// which the test compares with its own table of the reset's steps, and the
// proxy records what travelled. In every failing run the proxy reads the
// server's answers: after its first error the only statement completed is
// the rollback, and once that error had reached the tool, the tool sent
// nothing new but the rollback. The connection is also cut after a batch
// and in the middle of one, and the number of batches from BEGIN to
// COMMIT's answer is pinned.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "faults/fault_support.hpp"
#include "faults/pg_proxy.hpp"

namespace verdanel::faults {
namespace {

using testing::TestDatabase;

const char* const kFaultSchema = R"sql(
  CREATE SCHEMA faults;
  CREATE TABLE faults.firing (n integer, stmt_at timestamptz, tbl text, op text, query text);
  CREATE SEQUENCE faults.fired;

  CREATE FUNCTION faults.on_statement() RETURNS trigger LANGUAGE plpgsql AS $f$
  DECLARE
    n integer;
  BEGIN
    IF current_setting('faults.armed', true) IS DISTINCT FROM 'on' OR pg_trigger_depth() > 1 THEN
      RETURN NULL;
    END IF;
    n := coalesce(nullif(current_setting('faults.count', true), ''), '0')::integer + 1;
    PERFORM set_config('faults.count', n::text, true);
    PERFORM nextval('faults.fired');
    IF current_setting('faults.log', true) = 'on' THEN
      INSERT INTO faults.firing VALUES (n, statement_timestamp(), TG_TABLE_NAME, TG_OP, current_query());
    END IF;
    IF n::text = current_setting('faults.fail_at', true) THEN
      RAISE EXCEPTION 'injected fault % (% on %)', n, TG_OP, TG_TABLE_NAME;
    END IF;
    RETURN NULL;
  END $f$;

  CREATE FUNCTION faults.on_commit() RETURNS trigger LANGUAGE plpgsql AS $f$
  BEGIN
    IF current_setting('faults.fail_commit', true) = 'on' THEN
      RAISE EXCEPTION 'injected fault at commit';
    END IF;
    RETURN NULL;
  END $f$;
  CREATE CONSTRAINT TRIGGER faults_commit AFTER INSERT ON public.users
    DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION faults.on_commit();

  DO $d$
  DECLARE
    t text;
  BEGIN
    FOR t IN SELECT tablename FROM pg_tables WHERE schemaname = 'public' LOOP
      EXECUTE format('CREATE TRIGGER faults_statement BEFORE INSERT OR UPDATE OR DELETE ON public.%I '
                     'FOR EACH STATEMENT EXECUTE FUNCTION faults.on_statement()', t);
    END LOOP;
  END $d$;
)sql";

// Data that is not the demo's, added after a first reset: it must survive
// every failed reset as well.
const char* const kOtherData = R"sql(
  INSERT INTO users (name, email, password_hash, activated) VALUES ('Alte Nutzerin', 'alt@example.org', 'x', true);
  INSERT INTO tokens (hash, user_id, expiry, scope)
    SELECT '\x01', id, now() + interval '1 day', 'activation' FROM users WHERE email = 'alt@example.org';
  INSERT INTO sessions (token, data, expiry) VALUES ('sitzung', '\x00', now() + interval '1 day');
  INSERT INTO gardens (name) VALUES ('Altgarten');
  INSERT INTO roles (name, scope, label, garden_id)
    SELECT 'giesshilfe-alt', 'garden', 'Gießhilfe', id FROM gardens WHERE name = 'Altgarten';
  INSERT INTO garden_members (garden_id, user_id, role)
    SELECT g.id, u.id, 'giesshilfe-alt' FROM gardens g, users u WHERE g.name = 'Altgarten' AND u.email = 'alt@example.org';
  INSERT INTO tags (garden_id, name) SELECT id, 'alt' FROM gardens WHERE name = 'Altgarten';
  UPDATE application_settings SET timezone = 'UTC', lifecycle_status_enabled = false, version = version + 5;
)sql";

std::string q(const std::string& s) { return "\"" + s + "\""; }

// A statement that writes: its step's message, and the table and operation
// its statement-level trigger reports.
struct Write {
  std::string step;
  std::string table;
  std::string op;
  bool operator<(const Write& o) const { return std::tie(step, table, op) < std::tie(o.step, o.table, o.op); }
  bool operator==(const Write& o) const { return std::tie(step, table, op) == std::tie(o.step, o.table, o.op); }
};

// Every statement of the reset that writes, in the order the reset's code
// names them (the order they travel in may differ).
std::vector<Write> expectedWrites() {
  std::vector<Write> s;
  auto add = [&](const std::string& step, const char* table, const char* op = "INSERT") {
    s.push_back({step, table, op});
  };
  for (const char* t :
       {"sessions", "journal_attachments", "gardens", "species", "tags", "users", "roles", "species_categories"}) {
    add("clear demo data", t, "DELETE");
  }
  add("clear demo data", "application_settings", "UPDATE");
  add("clear demo data", "species_categories");
  add("create demo account", "users");
  add("create example member", "users");
  add("create example worker", "users");
  add("create demo garden", "gardens");
  add("create demo garden role", "roles");
  add("create demo garden role permissions", "role_permissions");
  add("create demo memberships", "garden_members");
  add("create demo permission overrides", "garden_role_permission_overrides");
  add("create demo invitation", "garden_invites");
  for (const char* f :
       {"sonnengarten-uebersicht.jpg", "tomaten-im-gewaechshaus.jpg", "apfelbaum-auf-der-obstwiese.jpg"}) {
    add("create demo image " + q(f), "images");
  }
  add("assign demo garden image", "gardens", "UPDATE");
  for (const char* n : {"Gemüsegarten", "Hochbeet Süd", "Beet Nord", "Gewächshaus", "Kräuterecke", "Obstwiese",
                        "Kompostplatz", "Miniteich"}) {
    add("create demo location " + q(n), "locations");
  }
  add("record demo location images", "entity_image_history");
  for (const char* n : {"Tomate", "Zucchini", "Basilikum", "Erdbeere", "Lavendel", "Apfel", "Romanasalat", "Möhre",
                        "Mangold", "Rosmarin", "Rote Johannisbeere", "Sonnenblume"}) {
    add("create demo species " + q(n), "species");
  }
  for (const char* k : {"tomato", "zucchini", "basil", "strawberry", "lavender", "apple", "lettuce", "carrot", "chard",
                        "rosemary", "currant", "sunflower"}) {
    add("complete demo species " + q(k), "species", "UPDATE");
  }
  add("create demo care instructions", "care_instructions");
  add("create extended demo care instructions", "care_instructions");
  add("record demo species images", "entity_image_history");
  for (const char* t :
       {"Tomaten düngen", "Tomaten ernten", "Zucchini ernten", "Basilikumspitzen ernten", "Erdbeeren mulchen",
        "Apfelbaum schneiden", "Salat kontrollieren und gießen", "Möhren vereinzeln", "Rosmarin winterfest machen",
        "Johannisbeere auslichten", "Sonnenblumen stützen"}) {
    add("create demo task template " + q(t), "species_task_templates");
  }
  for (const char* k :
       {"tomato_fertilize", "tomato_harvest", "zucchini_harvest", "basil_pinching", "strawberry_mulch", "apple_prune",
        "lettuce_water", "carrot_thin", "rosemary_winter", "currant_prune", "sunflower_support"}) {
    add("complete demo task template " + q(k), "species_task_templates", "UPDATE");
  }
  for (const char* p : {"Tomatenreihe am Fenster", "Zucchini im Hochbeet", "Basilikum zwischen den Tomaten",
                        "Erdbeerreihe", "Lavendel an der Mauer", "Apfelbaum am Nordrand", "Überraschungssämling",
                        "Salatsatz Juni", "Möhrenreihe am Rand", "Bunter Mangold", "Rosmarin im Terrakottatopf",
                        "Johannisbeerstrauch Rovada", "Sonnenblumen am Zaun", "Johannisbeere mit Blattläusen",
                        "Zucchini vom Vorjahr", "Ausgefallener Frühjahrssalat"}) {
    add("create demo plant " + q(p), "plants");
    add("place demo plant " + q(p), "plant_locations");
  }
  add("create demo plant history", "plant_status_history");
  add("record demo plant images", "entity_image_history");
  add("create demo task template opt-out", "task_template_opt_outs");
  for (const char* t :
       {"Gewächshaus lüften", "Gewächshaus lüften", "Tomaten ausgeizen", "Hochbeet gründlich gießen", "Tomaten düngen",
        "Erdbeeren auf Schnecken prüfen", "Apfelbaum wässern", "Salat kontrollieren und gießen", "Möhren vereinzeln",
        "Mangold ernten", "Blattlausbefall kontrollieren", "Kompost umsetzen", "Wasserstand im Miniteich prüfen",
        "Kräuterecke jäten", "Zucchini ernten", "Zucchinisaison abschließen"}) {
    add("create demo task " + q(t), "tasks");
  }
  add("create demo tags", "tags");
  add("tag demo tasks", "task_tags");
  add("tag demo plants", "plant_tags");
  add("create demo journal entries", "journal_entries");
  add("tag demo journal entries", "journal_entry_tags");
  add("tag demo species", "species_tags");
  add("create demo journal attachment", "journal_attachments");
  add("enable demo irrigation", "garden_extensions");
  add("create demo irrigation controller", "irrigation_controllers");
  const std::vector<std::pair<std::string, std::vector<std::string>>> zones{{"Gemüsebeete", {"raised", "north_bed"}},
                                                                            {"Gewächshaus", {"greenhouse"}},
                                                                            {"Kräuterecke", {"herbs"}},
                                                                            {"Obstwiese", {"orchard"}}};
  for (const auto& [zone, locations] : zones) {
    add("create demo irrigation zone " + q(zone), "irrigation_zones");
    for (const auto& l : locations) add("assign demo irrigation location " + q(l), "irrigation_zone_locations");
  }
  for (const auto& [plan, schedules] :
       std::vector<std::pair<std::string, int>>{{"Sommer morgens", 3}, {"Abends nachlegen", 2}, {"Urlaub", 2}}) {
    add("create demo irrigation plan " + q(plan), "irrigation_plans");
    for (int i = 0; i < schedules; ++i) add("create demo irrigation schedule", "irrigation_schedules");
  }
  for (int i = 0; i < 6; ++i) add("create demo irrigation run", "irrigation_runs");
  add("set demo account passwords", "users", "UPDATE");
  return s;
}

// Every transaction of the tool names its isolation level.
const std::string kBeginText = "BEGIN ISOLATION LEVEL READ COMMITTED";
const char* const kLockStep = "lock demo reset";
const char* const kCommitStep = "commit demo reset";
const char* const kImageStorageStep = "prepare demo image storage";

// Asked outside the transaction, before it begins.
const char* const kCompressionQuestion =
    "SELECT 'lz4' = ANY (enumvals) FROM pg_settings WHERE name = 'default_toast_compression'";
const char* const kCompressionSetting = "SELECT set_config('default_toast_compression', 'lz4', true)";

// The statements that write nothing, by their text: the step their failure
// names ("" for none), and how many firings come before them when the
// reset has this many in all.
struct Reader {
  std::string step;
  bool afterAllWrites = false;
};
std::optional<Reader> readerOf(const std::string& text) {
  if (text == kBeginText) return Reader{"", false};
  if (text.rfind("SELECT pg_advisory_xact_lock(1279348146)", 0) == 0) return Reader{kLockStep, false};
  if (text == kCompressionSetting) return Reader{kImageStorageStep, false};
  if (text == "COMMIT") return Reader{kCommitStep, true};
  return std::nullopt;
}

// The number of batches (each answered by one ReadyForQuery) from BEGIN to
// COMMIT's answer: four that seed (each holding what refers only to rows of
// the batches before it) and COMMIT.
constexpr int kBatchesFromBeginToCommit = 5;

// At most this many batches are cut, spread over all of them.
constexpr int kMaxCutBatches = 16;

enum class Fault { kBegin, kLock, kStatement, kCommit, kRequest, kCutAfterBatch, kCutInBatch };

struct FaultPoint {
  Fault kind;
  int at = 0;        // the firing (kStatement), the statement (kBegin, kRequest) or the batch (kCut...)
  std::string step;  // the step the error must name; "" for none or, for kStatement, any
  std::string marker;
  std::optional<long> fired;  // how far the sequence must have advanced
  bool commitSent = false;    // the cut came after COMMIT was passed on
  bool commitMayBeSent = false;
};

FaultPoint point(Fault kind, int at, std::string step, std::string marker, std::optional<long> fired) {
  FaultPoint p;
  p.kind = kind;
  p.at = at;
  p.step = std::move(step);
  p.marker = std::move(marker);
  p.fired = fired;
  return p;
}

// A scratch database prepared for fault runs, with a proxy and a session of
// its own.
struct Worker {
  std::unique_ptr<TestDatabase> db;
  std::unique_ptr<Session> session;
  std::unique_ptr<PgProxy> proxy;
  Rows before;
};

long firedSoFar(Session& s) {
  return std::stol(s.scalar("SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM faults.fired"));
}

std::string describe(const FaultPoint& p, const std::vector<std::string>& statements) {
  auto text = [&](int i) {
    std::string t = statements[static_cast<std::size_t>(i)].substr(0, 70);
    std::replace(t.begin(), t.end(), '\n', ' ');
    return t;
  };
  switch (p.kind) {
    case Fault::kBegin: return "cut at statement " + std::to_string(p.at) + " [" + text(p.at) + "]";
    case Fault::kLock: return "lock";
    case Fault::kStatement: return "firing " + std::to_string(p.at);
    case Fault::kCommit: return "commit";
    case Fault::kRequest: return "statement " + std::to_string(p.at) + " [" + text(p.at) + "] rejected";
    case Fault::kCutAfterBatch: return "cut after batch " + std::to_string(p.at);
    case Fault::kCutInBatch: return "cut in batch " + std::to_string(p.at);
  }
  return "";
}

// The step named by an error line, the longest of the known ones; "" when
// none is named.
std::string namedStep(const std::string& err, const std::set<std::string>& steps) {
  std::string best;
  for (const std::string& s : steps) {
    if (s.size() > best.size() && err.rfind("error: reset demo data: " + s + ": ", 0) == 0) best = s;
  }
  return best;
}

TEST(ResetSteps, EveryStatementFailsCleanly) {
  VERDANEL_REQUIRE_DB();
  const int workerCount = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, 8);

  // Each worker: the fault triggers, a first reset (the first worker's is
  // recorded), other data on top, and the snapshot every failed run must
  // leave untouched.
  std::vector<Worker> workers(static_cast<std::size_t>(workerCount));
  std::vector<std::string> captured;
  PgProxy::Traffic recorded;
  Rows firings;
  parallelFor(workerCount, workerCount, [&](int, int w) {
    Worker& wk = workers[static_cast<std::size_t>(w)];
    wk.db = std::make_unique<TestDatabase>();
    wk.session = std::make_unique<Session>(wk.db->dsn());
    wk.proxy = std::make_unique<PgProxy>();
    ASSERT_EQ(wk.proxy->error(), "");
    ASSERT_EQ(wk.session->tryExec(kFaultSchema), "");
    std::string options = w == 0 ? "options='-c faults.armed=on -c faults.log=on'" : "";
    wk.proxy->countReadyBefore(kBeginText);
    auto first = runReset(wk.proxy->dsn(wk.db->name(), options));
    ASSERT_EQ(first.status, 0) << first.err;
    if (w == 0) {
      captured = wk.proxy->statements();
      recorded = wk.proxy->traffic();
      firings = wk.session->query("SELECT n, tbl, op, query FROM faults.firing ORDER BY n");
    }
    ASSERT_EQ(wk.session->tryExec(kOtherData), "");
    wk.before = snapshot(*wk.session);
  });
  ASSERT_FALSE(HasFailure());

  // The statements of the successful reset, from BEGIN to COMMIT.
  auto beginAt = std::find(captured.begin(), captured.end(), kBeginText);
  ASSERT_NE(beginAt, captured.end());
  const int begin = static_cast<int>(beginAt - captured.begin());
  ASSERT_EQ(captured.back(), "COMMIT");
  const int statementCount = static_cast<int>(captured.size()) - begin;

  // What each firing was, against the test's own table.
  const std::vector<Write> writes = expectedWrites();
  std::set<std::string> steps{kLockStep, kImageStorageStep, kCommitStep};
  std::multiset<std::pair<std::string, std::string>> wantTables, gotTables;
  for (const Write& w : writes) {
    steps.insert(w.step);
    wantTables.insert({w.table, w.op});
  }
  std::set<std::string> writingTexts;
  for (const auto& f : firings) {
    gotTables.insert({f[1], f[2]});
    writingTexts.insert(f[3]);
  }
  EXPECT_EQ(gotTables, wantTables) << "the tables and operations of the firings";
  ASSERT_EQ(firings.size(), writes.size());
  const long allFirings = static_cast<long>(firings.size());

  // The batches from BEGIN to COMMIT: the tool's messages, each batch ended
  // by a Sync or a simple query.
  std::vector<std::pair<int, int>> batches;  // first and last message
  {
    std::size_t m = 0;
    while (m < recorded.clientStatement.size() && recorded.clientStatement[m] != begin) ++m;
    ASSERT_LT(m, recorded.clientStatement.size());
    int first = static_cast<int>(m);
    for (; m < recorded.clientTypes.size(); ++m) {
      const char t = recorded.clientTypes[m];
      if (t == 'S' || t == 'Q') {
        batches.push_back({first, static_cast<int>(m)});
        first = static_cast<int>(m) + 1;
      }
    }
  }
  const int answered = recorded.readyCount - recorded.readyAtMark;
  EXPECT_EQ(static_cast<int>(batches.size()), answered) << "batches sent vs. answered";
  EXPECT_EQ(answered, kBatchesFromBeginToCommit) << "batches from BEGIN to COMMIT's answer";
  int commitMessage = -1;
  for (std::size_t m = 0; m < recorded.clientStatement.size(); ++m) {
    if (recorded.clientStatement[m] == static_cast<int>(captured.size()) - 1) {
      commitMessage = static_cast<int>(m);
      break;
    }
  }
  ASSERT_GE(commitMessage, 0);

  std::vector<FaultPoint> points;
  // Before BEGIN the tool asks how the photographs can be stored: a
  // connection cut there fails as one cut at BEGIN does.
  const auto questionAt = std::find(captured.begin(), beginAt, kCompressionQuestion);
  EXPECT_NE(questionAt, beginAt) << "the compression question before BEGIN";
  if (questionAt != beginAt) {
    points.push_back(
        point(Fault::kBegin, static_cast<int>(questionAt - captured.begin()), "", "server closed the connection", 0L));
  }
  points.push_back(point(Fault::kBegin, begin, "", "server closed the connection", 0L));
  points.push_back(point(Fault::kLock, 0, kLockStep, "lock timeout", 0L));
  for (const auto& f : firings) {
    const int n = std::stoi(f[0]);
    points.push_back(point(Fault::kStatement, n, "", "injected fault " + std::to_string(n) + " (", long{n}));
  }
  points.push_back(point(Fault::kCommit, 0, kCommitStep, "injected fault at commit", allFirings));
  int readers = 0;
  for (int r = begin; r < static_cast<int>(captured.size()); ++r) {
    const std::string& text = captured[static_cast<std::size_t>(r)];
    if (writingTexts.count(text) != 0) continue;
    auto reader = readerOf(text);
    EXPECT_TRUE(reader.has_value()) << "a statement that writes nothing and has no step here: " << text;
    if (!reader) continue;
    ++readers;
    points.push_back(point(Fault::kRequest, r, reader->step, "injected_fault_" + std::to_string(r),
                           reader->afterAllWrites ? allFirings : 0L));
  }
  EXPECT_EQ(readers, 4) << "BEGIN, the lock, the photographs' compression setting and COMMIT write nothing";
  const int batchCount = static_cast<int>(batches.size());
  const int cutCount = std::min(batchCount, kMaxCutBatches);
  std::vector<FaultPoint> commitCuts;
  for (int i = 0; i < cutCount; ++i) {
    const int b = cutCount == 1 ? 0 : i * (batchCount - 1) / (cutCount - 1);
    const auto [first, last] = batches[static_cast<std::size_t>(b)];
    // After the batch's answer (the last batch's answer is the success).
    if (b + 1 < batchCount) {
      FaultPoint p = point(Fault::kCutAfterBatch, b, "", "", std::nullopt);
      p.commitMayBeSent = batches[static_cast<std::size_t>(b + 1)].first <= commitMessage;
      points.push_back(p);
    }
    // In its middle: the first half of its messages passed on.
    FaultPoint p = point(Fault::kCutInBatch, b, "", "", std::nullopt);
    const int cutMessage = first + (last - first) / 2;
    p.commitSent = cutMessage >= commitMessage;
    p.commitMayBeSent = last >= commitMessage;
    (p.commitSent ? commitCuts : points).push_back(p);
  }

  std::map<Fault, int> kinds;
  std::multiset<Write> named;
  std::mutex namedMu;
  std::atomic<int> clean{0};
  auto runPoint = [&](Worker& wk, const FaultPoint& p) {
    const std::string what = describe(p, captured);
    std::string options;
    wk.proxy->clear();
    switch (p.kind) {
      case Fault::kBegin: wk.proxy->cutAt(p.at); break;
      case Fault::kLock:
        ASSERT_EQ(wk.session->tryExec("SELECT pg_advisory_lock(1279348146)"), "");
        options = "options='-c lock_timeout=300'";
        break;
      case Fault::kStatement:
        options = "options='-c faults.armed=on -c faults.fail_at=" + std::to_string(p.at) + "'";
        break;
      case Fault::kCommit: options = "options='-c faults.armed=on -c faults.fail_commit=on'"; break;
      case Fault::kRequest:
        options = "options='-c faults.armed=on'";
        wk.proxy->failAt(p.at);
        break;
      case Fault::kCutAfterBatch: wk.proxy->cutAfterReady(recorded.readyAtMark + p.at + 1); break;
      case Fault::kCutInBatch: {
        const auto [first, last] = batches[static_cast<std::size_t>(p.at)];
        wk.proxy->cutAfterMessage(first + (last - first) / 2);
        break;
      }
    }
    const long firedBefore = firedSoFar(*wk.session);
    auto res = runReset(wk.proxy->dsn(wk.db->name(), options));
    if (p.kind == Fault::kLock) { EXPECT_EQ(wk.session->tryExec("SELECT pg_advisory_unlock_all()"), ""); }

    bool ok = true;
    auto check = [&](bool cond, const std::string& msg) {
      if (!cond) {
        ok = false;
        ADD_FAILURE() << what << ": " << msg;
      }
    };
    check(res.status == 1, "status " + std::to_string(res.status));
    check(res.out.empty(), "standard output: " + res.out);
    check(lineCount(res.err) == 1 && !res.err.empty() && res.err.back() == '\n', "not one error line: " + res.err);
    check(res.err.rfind("error: reset demo data: ", 0) == 0, "error line: " + res.err);
    check(res.err.find(p.marker) != std::string::npos, "cause missing (" + p.marker + "): " + res.err);
    const std::string step = namedStep(res.err, steps);
    const bool mayHaveCommitted = res.err.find("the change may have been committed") != std::string::npos;
    const bool cut = p.kind == Fault::kCutAfterBatch || p.kind == Fault::kCutInBatch;
    if (p.kind == Fault::kStatement) {
      check(!step.empty(), "no step named: " + res.err);
      const auto& f = firings[static_cast<std::size_t>(p.at - 1)];
      std::lock_guard<std::mutex> g(namedMu);
      named.insert({step, f[1], f[2]});
    } else if (!cut) {
      check(step == p.step, "step named: " + (step.empty() ? "(none)" : step) + ", expected " +
                                (p.step.empty() ? "(none)" : p.step) + ": " + res.err);
    }
    if (cut) {
      if (p.commitSent) check(mayHaveCommitted, "a cut after COMMIT was passed on: " + res.err);
      if (!p.commitMayBeSent) check(!mayHaveCommitted, "COMMIT was never sent: " + res.err);
    } else {
      check(!mayHaveCommitted, "an answered failure: " + res.err);
    }

    // Nothing after the failing statement executed, and the tool began
    // nothing new once the error had reached it.
    const long fired = firedSoFar(*wk.session) - firedBefore;
    if (p.fired)
      check(fired == *p.fired, "statements fired: " + std::to_string(fired) + ", expected " + std::to_string(*p.fired));
    const PgProxy::Traffic t = wk.proxy->traffic();
    if (!cut && p.kind != Fault::kBegin) {
      check(t.serverError, "the server reported no error");
      for (const std::string& tag : t.completesAfterError)
        check(tag == "ROLLBACK", "completed after the error: " + tag);
      for (const std::string& m : t.sentAfterError) check(false, "sent after the error reached the tool: " + m);
    }

    if (!p.commitSent) {
      Rows after = snapshot(*wk.session);
      check(after == wk.before, "tables changed: " + changedTables(wk.before, after));
    }
    if (ok) ++clean;
  };

  parallelFor(static_cast<int>(points.size()), workerCount, [&](int w, int i) {
    runPoint(workers[static_cast<std::size_t>(w)], points[static_cast<std::size_t>(i)]);
  });
  // A cut once COMMIT was passed on may have committed: these come last,
  // one worker each, and their tables are not compared.
  for (std::size_t i = 0; i < commitCuts.size(); ++i) runPoint(workers[i % workers.size()], commitCuts[i]);

  std::multiset<Write> want(writes.begin(), writes.end());
  EXPECT_TRUE(named == want) << "the steps the failing firings named, with their tables, differ from the table of "
                                "steps";
  for (const FaultPoint& p : points) ++kinds[p.kind];
  for (const FaultPoint& p : commitCuts) ++kinds[p.kind];
  const int total = static_cast<int>(points.size() + commitCuts.size());
  std::printf(
      "demo reset: %d statements from BEGIN to COMMIT in %d batches; %zu firings and %d statements that write "
      "nothing failed one by one, cuts after %d and inside %d batches; %d of %d runs failed cleanly\n",
      statementCount, answered, firings.size(), readers, kinds[Fault::kCutAfterBatch], kinds[Fault::kCutInBatch],
      clean.load(), total);
  EXPECT_EQ(clean.load(), total);
}

// A server that refuses the question before BEGIN (how the photographs can
// be stored) gets a reset all the same, without the setting, and the
// photographs are stored as they are.
TEST(ResetSteps, ARefusedCompressionQuestionKeepsTheServersCompression) {
  VERDANEL_REQUIRE_DB();
  TestDatabase db;
  Session session(db.dsn());
  PgProxy proxy;
  ASSERT_EQ(proxy.error(), "");
  auto recorded = runReset(proxy.dsn(db.name()));
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  const std::vector<std::string> asked = proxy.statements();
  const auto question = std::find(asked.begin(), asked.end(), kCompressionQuestion);
  ASSERT_NE(question, asked.end());
  EXPECT_NE(std::find(asked.begin(), asked.end(), kCompressionSetting), asked.end()) << "this server has lz4";

  proxy.clear();
  proxy.failAt(static_cast<int>(question - asked.begin()));
  auto res = runReset(proxy.dsn(db.name()));
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.err, "");
  EXPECT_NE(res.out.find("Demo reset complete."), std::string::npos) << res.out;
  EXPECT_TRUE(proxy.traffic().serverError) << "the question was not refused";
  const std::vector<std::string> sent = proxy.statements();
  EXPECT_EQ(std::find(sent.begin(), sent.end(), kCompressionSetting), sent.end()) << "set after a refusal";
  EXPECT_EQ(session.scalar("SELECT count(*) FROM images WHERE pg_column_compression(data) IS NULL AND "
                           "pg_column_size(data) = octet_length(data)"),
            "3");
}

}  // namespace
}  // namespace verdanel::faults
