// Every statement of the demo reset, made to fail on its own: the command
// reports the step that sent it and the database keeps what it held.
//
// How a single statement is made to fail, on the real server:
// - the statements that write (the inserts and updates of every step and the
//   ten statements of the wipe, one by one): a statement-level trigger on
//   every table counts the tool's top-level statements within the
//   transaction and raises at the chosen number (cascaded deletes of the
//   wipe are not counted);
// - the lock: the test holds the advisory lock and the tool's session has a
//   short lock_timeout;
// - the commit: a deferred constraint trigger raises at commit time;
// - BEGIN: a proxy between tool and server cuts the connection when BEGIN is
//   sent.
// The same proxy records the statements of a first, successful reset, so
// that the test knows every statement there is, and of each failing run, so
// that it can show that nothing was sent after the failing statement but the
// rollback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "faults/fault_support.hpp"
#include "faults/pg_proxy.hpp"

namespace verdanel::faults {
namespace {

using testing::TestDatabase;

const char* const kFaultSchema = R"sql(
  CREATE SCHEMA faults;
  CREATE TABLE faults.firing (n integer, stmt_at timestamptz, tbl text, op text, query text);

  CREATE FUNCTION faults.on_statement() RETURNS trigger LANGUAGE plpgsql AS $f$
  DECLARE
    n integer;
  BEGIN
    IF current_setting('faults.armed', true) IS DISTINCT FROM 'on' OR pg_trigger_depth() > 1 THEN
      RETURN NULL;
    END IF;
    n := coalesce(nullif(current_setting('faults.count', true), ''), '0')::integer + 1;
    PERFORM set_config('faults.count', n::text, true);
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

// The message of the step behind each statement that can fail, in the
// order the reset sends them (the BEGIN before them has no step message).
std::vector<std::string> expectedSteps() {
  std::vector<std::string> s{"lock demo reset"};
  for (int i = 0; i < 10; ++i) s.push_back("clear demo data");
  for (const char* m : {"create demo account", "create example member", "create example worker", "create demo garden",
                        "create demo garden role", "create demo garden role permissions", "create demo memberships",
                        "create demo permission overrides", "create demo invitation"}) {
    s.push_back(m);
  }
  for (const char* f :
       {"sonnengarten-uebersicht.jpg", "tomaten-im-gewaechshaus.jpg", "apfelbaum-auf-der-obstwiese.jpg"}) {
    s.push_back("create demo image " + q(f));
  }
  s.push_back("assign demo garden image");
  for (const char* n : {"Gemüsegarten", "Hochbeet Süd", "Beet Nord", "Gewächshaus", "Kräuterecke", "Obstwiese",
                        "Kompostplatz", "Miniteich"}) {
    s.push_back("create demo location " + q(n));
  }
  s.push_back("record demo location images");
  for (const char* n : {"Tomate", "Zucchini", "Basilikum", "Erdbeere", "Lavendel", "Apfel", "Romanasalat", "Möhre",
                        "Mangold", "Rosmarin", "Rote Johannisbeere", "Sonnenblume"}) {
    s.push_back("create demo species " + q(n));
  }
  for (const char* k : {"tomato", "zucchini", "basil", "strawberry", "lavender", "apple", "lettuce", "carrot", "chard",
                        "rosemary", "currant", "sunflower"}) {
    s.push_back("complete demo species " + q(k));
  }
  s.push_back("create demo care instructions");
  s.push_back("create extended demo care instructions");
  s.push_back("record demo species images");
  for (const char* t :
       {"Tomaten düngen", "Tomaten ernten", "Zucchini ernten", "Basilikumspitzen ernten", "Erdbeeren mulchen",
        "Apfelbaum schneiden", "Salat kontrollieren und gießen", "Möhren vereinzeln", "Rosmarin winterfest machen",
        "Johannisbeere auslichten", "Sonnenblumen stützen"}) {
    s.push_back("create demo task template " + q(t));
  }
  for (const char* k :
       {"tomato_fertilize", "tomato_harvest", "zucchini_harvest", "basil_pinching", "strawberry_mulch", "apple_prune",
        "lettuce_water", "carrot_thin", "rosemary_winter", "currant_prune", "sunflower_support"}) {
    s.push_back("complete demo task template " + q(k));
  }
  for (const char* p : {"Tomatenreihe am Fenster", "Zucchini im Hochbeet", "Basilikum zwischen den Tomaten",
                        "Erdbeerreihe", "Lavendel an der Mauer", "Apfelbaum am Nordrand", "Überraschungssämling",
                        "Salatsatz Juni", "Möhrenreihe am Rand", "Bunter Mangold", "Rosmarin im Terrakottatopf",
                        "Johannisbeerstrauch Rovada", "Sonnenblumen am Zaun", "Johannisbeere mit Blattläusen",
                        "Zucchini vom Vorjahr", "Ausgefallener Frühjahrssalat"}) {
    s.push_back("create demo plant " + q(p));
    s.push_back("place demo plant " + q(p));
  }
  s.push_back("create demo plant history");
  s.push_back("record demo plant images");
  s.push_back("create demo task template opt-out");
  for (const char* t :
       {"Gewächshaus lüften", "Gewächshaus lüften", "Tomaten ausgeizen", "Hochbeet gründlich gießen", "Tomaten düngen",
        "Erdbeeren auf Schnecken prüfen", "Apfelbaum wässern", "Salat kontrollieren und gießen", "Möhren vereinzeln",
        "Mangold ernten", "Blattlausbefall kontrollieren", "Kompost umsetzen", "Wasserstand im Miniteich prüfen",
        "Kräuterecke jäten", "Zucchini ernten", "Zucchinisaison abschließen"}) {
    s.push_back("create demo task " + q(t));
  }
  for (const char* m : {"create demo tags", "tag demo tasks", "tag demo plants", "create demo journal entries",
                        "tag demo journal entries", "tag demo species", "create demo journal attachment",
                        "enable demo irrigation", "create demo irrigation controller"}) {
    s.push_back(m);
  }
  const std::vector<std::pair<std::string, std::vector<std::string>>> zones{{"Gemüsebeete", {"raised", "north_bed"}},
                                                                            {"Gewächshaus", {"greenhouse"}},
                                                                            {"Kräuterecke", {"herbs"}},
                                                                            {"Obstwiese", {"orchard"}}};
  for (const auto& [zone, locations] : zones) {
    s.push_back("create demo irrigation zone " + q(zone));
    for (const auto& l : locations) s.push_back("assign demo irrigation location " + q(l));
  }
  for (const auto& [plan, schedules] :
       std::vector<std::pair<std::string, int>>{{"Sommer morgens", 3}, {"Abends nachlegen", 2}, {"Urlaub", 2}}) {
    s.push_back("create demo irrigation plan " + q(plan));
    for (int i = 0; i < schedules; ++i) s.push_back("create demo irrigation schedule");
  }
  for (int i = 0; i < 6; ++i) s.push_back("create demo irrigation run");
  s.push_back("set demo account passwords");
  s.push_back("commit demo reset");
  return s;
}

enum class Fault { kBegin, kLock, kStatement, kCommit };

struct FaultPoint {
  Fault kind;
  int request;     // index of the statement among those the proxy records
  int firing = 0;  // for Statement: the number the counting trigger gives it
  std::string step;
};

// A scratch database prepared for fault runs, with a proxy and a session of
// its own.
struct Worker {
  std::unique_ptr<TestDatabase> db;
  std::unique_ptr<Session> session;
  std::unique_ptr<PgProxy> proxy;
  Rows before;
};

std::string describe(const FaultPoint& p, const std::vector<std::string>& statements) {
  std::string text = statements[static_cast<std::size_t>(p.request)].substr(0, 70);
  std::replace(text.begin(), text.end(), '\n', ' ');
  return "statement " + std::to_string(p.request) + " [" + text + "] (" +
         (p.step.empty() ? std::string("begin") : p.step) + ")";
}

TEST(ResetSteps, EveryStatementFailsCleanly) {
  VERDANEL_REQUIRE_DB();
  const int workerCount = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, 8);

  // Each worker: the fault triggers, a first reset (the first worker's is
  // recorded), other data on top, and the snapshot every failed run must
  // leave untouched.
  std::vector<Worker> workers(static_cast<std::size_t>(workerCount));
  std::vector<std::string> captured;
  Rows firings;
  parallelFor(workerCount, workerCount, [&](int, int w) {
    Worker& wk = workers[static_cast<std::size_t>(w)];
    wk.db = std::make_unique<TestDatabase>();
    wk.session = std::make_unique<Session>(wk.db->dsn());
    wk.proxy = std::make_unique<PgProxy>();
    ASSERT_EQ(wk.proxy->error(), "");
    ASSERT_EQ(wk.session->tryExec(kFaultSchema), "");
    std::string options = w == 0 ? "options='-c faults.armed=on -c faults.log=on'" : "";
    auto first = runReset(wk.proxy->dsn(wk.db->name(), options));
    ASSERT_EQ(first.status, 0) << first.err;
    if (w == 0) {
      captured = wk.proxy->statements();
      firings = wk.session->query("SELECT n, stmt_at, query FROM faults.firing ORDER BY n");
    }
    ASSERT_EQ(wk.session->tryExec(kOtherData), "");
    wk.before = snapshot(*wk.session);
  });
  ASSERT_FALSE(HasFailure());

  // The statements of the successful reset, from BEGIN to COMMIT, and the
  // writing statements within each (the wipe is one text of ten).
  auto beginAt = std::find(captured.begin(), captured.end(), "BEGIN ISOLATION LEVEL READ COMMITTED");
  ASSERT_NE(beginAt, captured.end());
  const int begin = static_cast<int>(beginAt - captured.begin());
  ASSERT_EQ(captured.back(), "COMMIT");
  ASSERT_NE(captured[static_cast<std::size_t>(begin + 1)].find("pg_advisory_xact_lock(1279348146)"), std::string::npos);
  const int statementCount = static_cast<int>(captured.size()) - begin;

  std::vector<FaultPoint> points{{Fault::kBegin, begin, 0, ""}, {Fault::kLock, begin + 1, 0, ""}};
  std::size_t f = 0;
  int wipeStatements = 0;
  for (int r = begin + 2; r + 1 < static_cast<int>(captured.size()); ++r) {
    const std::string& text = captured[static_cast<std::size_t>(r)];
    int inRequest = 0;
    const std::string at = f < firings.size() ? firings[f][1] : "";
    while (f < firings.size() && firings[f][2] == text && firings[f][1] == at) {
      points.push_back({Fault::kStatement, r, std::stoi(firings[f][0]), ""});
      ++f;
      ++inRequest;
    }
    EXPECT_GE(inRequest, 1) << "no writing statement seen for " << text.substr(0, 120);
    if (r == begin + 2) wipeStatements = inRequest;
  }
  EXPECT_EQ(f, firings.size()) << "writing statements outside the recorded requests";
  EXPECT_EQ(wipeStatements, 10) << "the wipe is one text of ten statements";
  points.push_back({Fault::kCommit, static_cast<int>(captured.size()) - 1, 0, ""});

  const std::vector<std::string> steps = expectedSteps();
  ASSERT_EQ(points.size(), steps.size() + 1) << "fault points vs. steps of the reset";
  for (std::size_t i = 1; i < points.size(); ++i) points[i].step = steps[i - 1];

  std::atomic<int> clean{0};
  parallelFor(static_cast<int>(points.size()), workerCount, [&](int w, int i) {
    Worker& wk = workers[static_cast<std::size_t>(w)];
    const FaultPoint& p = points[static_cast<std::size_t>(i)];
    const std::string what = describe(p, captured);
    std::string options;
    std::string marker;
    wk.proxy->clear();
    switch (p.kind) {
      case Fault::kBegin:
        wk.proxy->cutAt(p.request);
        marker = "server closed the connection";
        break;
      case Fault::kLock:
        ASSERT_EQ(wk.session->tryExec("SELECT pg_advisory_lock(1279348146)"), "");
        options = "options='-c lock_timeout=300'";
        marker = "lock timeout";
        break;
      case Fault::kStatement:
        options = "options='-c faults.armed=on -c faults.fail_at=" + std::to_string(p.firing) + "'";
        marker = "injected fault " + std::to_string(p.firing) + " (";
        break;
      case Fault::kCommit:
        options = "options='-c faults.fail_commit=on'";
        marker = "injected fault at commit";
        break;
    }
    auto res = runReset(wk.proxy->dsn(wk.db->name(), options));
    if (p.kind == Fault::kLock) { EXPECT_EQ(wk.session->tryExec("SELECT pg_advisory_unlock_all()"), ""); }

    bool ok = true;
    auto check = [&](bool cond, const std::string& msg) {
      if (!cond) {
        ok = false;
        ADD_FAILURE() << what << ": " << msg;
      }
    };
    const std::string prefix = "error: reset demo data: " + (p.step.empty() ? "" : p.step + ": ");
    check(res.status == 1, "status " + std::to_string(res.status));
    check(res.out.empty(), "standard output: " + res.out);
    check(lineCount(res.err) == 1 && res.err.back() == '\n', "not one error line: " + res.err);
    check(res.err.rfind(prefix, 0) == 0, "error line: " + res.err);
    check(res.err.find(marker) != std::string::npos, "cause missing (" + marker + "): " + res.err);
    if (p.kind == Fault::kBegin) {
      for (const std::string& s : steps)
        check(res.err.rfind("error: reset demo data: " + s + ":", 0) != 0, "step named: " + res.err);
    }

    // Nothing after the failing statement but, when the connection still
    // works, the rollback.
    std::vector<std::string> sent = wk.proxy->statements();
    std::vector<std::string> upTo(captured.begin(), captured.begin() + p.request + 1);
    if (sent.size() == upTo.size() + 1 && sent.back() == "ROLLBACK" && p.kind != Fault::kBegin) sent.pop_back();
    check(sent == upTo, "sent " + std::to_string(sent.size()) + " statements, expected the first " +
                            std::to_string(upTo.size()) + " of the reset");

    Rows after = snapshot(*wk.session);
    check(after == wk.before, "tables changed: " + changedTables(wk.before, after));
    if (ok) ++clean;
  });

  std::printf(
      "demo reset: %d statements from BEGIN to COMMIT (the wipe one text of %d); %zu fault points "
      "(each statement of the wipe on its own), %d of them failed cleanly with their step's message "
      "and left every table unchanged\n",
      statementCount, wipeStatements, points.size(), clean.load());
  EXPECT_EQ(clean.load(), static_cast<int>(points.size()));
  EXPECT_EQ(static_cast<int>(points.size()), statementCount - 1 + wipeStatements);
}

}  // namespace
}  // namespace verdanel::faults
