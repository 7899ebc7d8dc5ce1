#include "cli/entry/application.hpp"

#include <new>

#include "audit/syslog.hpp"
#include "cli/entry/command_table.hpp"
#include "cli/entry/flags.hpp"
#include "core/text.hpp"
#include "mailer/mailer.hpp"
#include "store/postgres_store.hpp"

namespace verdanel {
namespace cli {

namespace {

void printUsage(Application& app, const FlagSet& fs) {
  (void)app.stdErr->write(usageText(app.commands) + "\n" + fs.defaults());
}

// A command that makes the database talk without end (a trigger's notice
// for each of a million rows) shows this many of them and a count.
constexpr std::size_t kMaxNotices = 100;

// One line "warning: ..." for each notice, in its terminal form; a notice
// whose message the command's error repeats is left to the error line. Like
// a prompt, a warning that cannot be written does not change the outcome.
void writeNotices(Writer& err, const std::vector<store::DatabaseNotice>& notices, std::size_t unshown,
                  const Error& failure) {
  std::string text;
  for (const auto& n : notices) {
    if (failure && !n.message.empty() && failure.message().find(n.message) != std::string::npos) continue;
    text += "warning: " + terminalText(n.text) + "\n";
  }
  if (unshown > 0) text += "warning: " + std::to_string(unshown) + " more notices of the database were not shown\n";
  if (!text.empty()) (void)err.write(text);
}

// A command that runs out of memory fails like any other: the exception
// ends it, what it held is given back on the way out, and its audit line
// and the database's notices still go out.
Error guardedDispatch(Application& app, const Context& ctx, const Config& cfg, store::AdminStore* st,
                      const std::vector<std::string>& words) {
  try {
    return dispatch(app, ctx, cfg, st, words);
  } catch (const std::bad_alloc&) { return Error::make(kOutOfMemory); }
}

// The store is closed on every way out of the dispatch; an error from
// closing is of no interest to the operator.
struct StoreCloser {
  store::AdminStore& st;
  ~StoreCloser() { (void)st.close(); }
};

}  // namespace

Error Application::run(const Context& ctx, const std::vector<std::string>& words) {
  auto loaded = configFromEnvironment();
  if (!loaded.ok()) return loaded.error();
  Config cfg = std::move(loaded).value();

  FlagSet fs("verdanel", stdErr);
  std::string dsn = cfg.dsn, env = cfg.environment, web = cfg.webBaseURL;
  fs.string("dsn", &cfg.dsn, dsn, "PostgreSQL DSN (default: VERDANEL_DB_DSN)");
  fs.setListedDefault("dsn", "");
  fs.string("env", &cfg.environment, env, "environment name");
  fs.string("web-base-url", &cfg.webBaseURL, web, "public web base URL");
  fs.boolean("json", &cfg.json, false, "write JSON output");
  fs.boolean("yes", &cfg.yes, false, "skip production confirmation");
  fs.writeUsage = [&] { printUsage(*this, fs); };

  if (auto err = fs.parse(words)) {
    if (err.is(kErrHelp)) return {};
    return err;
  }
  const auto& rest = fs.args();
  if (rest.empty() || rest[0] == "help" || rest[0] == "--help" || rest[0] == "-h") {
    printUsage(*this, fs);
    return {};
  }
  for (std::size_t i = 1; i < rest.size(); ++i) {
    if (rest[i] == "--help" || rest[i] == "-h") {
      printUsage(*this, fs);
      return {};
    }
  }
  // The commands that need no database run before the store is opened.
  if (needsOf(commands, rest[0]) == Needs::kNothing)
    return recordOutcome(cfg, guardedDispatch(*this, ctx, cfg, nullptr, rest));

  // The database's notices are written when the command is done, so that
  // one its error repeats can be left out.
  std::vector<store::DatabaseNotice> notices;
  std::size_t unshown = 0;
  auto opened = openStore(cfg.dsn);
  if (!opened.ok()) return opened.error();
  std::unique_ptr<store::AdminStore> st = std::move(opened).value();
  StoreCloser closer{*st};
  st->onNotice([&](const store::DatabaseNotice& n) {
    if (notices.size() < kMaxNotices) {
      notices.push_back(n);
    } else {
      ++unshown;
    }
  });

  Error err = recordOutcome(cfg, guardedDispatch(*this, ctx, cfg, st.get(), rest));
  writeNotices(*stdErr, notices, unshown, err);
  // The store's own warnings go out after the command too, whatever its
  // outcome: a change it made stays made.
  for (const std::string& warning : st->warnings()) (void)stdErr->write("warning: " + terminalText(warning) + "\n");
  return err;
}

Error Application::recordOutcome(const Config& cfg, const Error& outcome) {
  // Only the commands that change something have begun a record. Whatever
  // becomes of the line, the command's own outcome stands.
  if (!audit.active() || !writeAudit) return outcome;
  std::vector<std::string> secrets = audit::connectionSecrets(cfg.dsn);
  if (!cfg.mail.password.empty()) secrets.push_back(cfg.mail.password);
  writeAudit(outcome.ok(), audit.line(audit::OperatorIdentity::current(), outcome, secrets));
  return outcome;
}

Application defaultApplication(Reader& in, Writer& out, Writer& err, std::span<const Command> commands) {
  Application app;
  app.commands = commands;
  app.stdIn = &in;
  app.stdOut = &out;
  app.stdErr = &err;
  app.openStore = store::openPostgresStore;
  app.newMailer = mailer::Mailer::create;
  app.writeAudit = [](bool ok, const std::string& line) {
    (void)audit::sendToSyslog(ok ? audit::Severity::kNotice : audit::Severity::kWarning, line);
  };
  return app;
}

}  // namespace cli
}  // namespace verdanel
