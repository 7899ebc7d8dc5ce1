#include "cli/entry/application.hpp"

#include <memory>
#include <new>
#include <optional>

#include "audit/syslog.hpp"
#include "cli/entry/command_table.hpp"
#include "cli/entry/flags.hpp"
#include "core/text.hpp"
#include "mailer/mailer.hpp"
#include "settings/settings_file.hpp"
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

using MailerFactory = std::function<Result<std::unique_ptr<mailer::Mailer>>(const mailer::Config&)>;

// A mailer that counts the messages it appended to the mail file.
class WatchedMailer final : public mailer::Mailer {
 public:
  WatchedMailer(std::unique_ptr<mailer::Mailer> inner, bool toFile, std::size_t& filed)
      : inner_(std::move(inner)), toFile_(toFile), filed_(filed) {}
  Error open() override { return inner_->open(); }
  Error send(const std::string& recipient, const std::string& templateFile, const mailer::TemplateData& data) override {
    Error err = inner_->send(recipient, templateFile, data);
    if (!err && toFile_) ++filed_;
    return err;
  }
  void stopWhen(std::function<bool()> stop) override { inner_->stopWhen(std::move(stop)); }

 private:
  std::unique_ptr<mailer::Mailer> inner_;
  bool toFile_;
  std::size_t& filed_;
};

MailerFactory watchFileMail(MailerFactory factory, std::size_t& filed) {
  if (!factory) return factory;
  return [factory = std::move(factory), &filed](const mailer::Config& mc) -> Result<std::unique_ptr<mailer::Mailer>> {
    auto m = factory(mc);
    if (!m.ok()) return m;
    auto mode = mailer::parseMode(mc.mode);
    const bool toFile = mode.ok() && *mode == mailer::Mode::kFile;
    return std::unique_ptr<mailer::Mailer>(new WatchedMailer(std::move(m).value(), toFile, filed));
  };
}

// Puts the watching factory in for the run and the application's own back
// on every way out.
struct MailerSwap {
  Application& app;
  MailerFactory saved;
  MailerSwap(Application& a, MailerFactory watching) : app(a), saved(std::move(a.newMailer)) {
    app.newMailer = std::move(watching);
  }
  ~MailerSwap() { app.newMailer = std::move(saved); }
  MailerSwap(const MailerSwap&) = delete;
  MailerSwap& operator=(const MailerSwap&) = delete;
};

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
  detailedExitCodes = detailedExitCodesFromEnvironment();
  auto loaded = loadConfig(defaultSettingsFile);
  if (!loaded.ok()) return loaded.error();
  Config cfg = std::move(loaded).value();
  detailedExitCodes = cfg.detailedExitCodes;

  FlagSet fs("verdanel", stdErr);
  std::string dsn = cfg.dsn, env = cfg.environment, web = cfg.webBaseURL;
  fs.string("dsn", &cfg.dsn, dsn, "PostgreSQL DSN (default: VERDANEL_DB_DSN)");
  fs.setListedDefault("dsn", "");
  fs.string("env", &cfg.environment, env, "environment name");
  fs.string("web-base-url", &cfg.webBaseURL, web, "public web base URL");
  fs.boolean("json", &cfg.json, false, "write JSON output");
  fs.boolean("yes", &cfg.yes, false, "skip production confirmation");
  fs.writeUsage = [&] { printUsage(*this, fs); };

  Error parsed = fs.parse(words);
  jsonErrors = cfg.json;
  if (parsed) {
    if (parsed.is(kErrHelp)) return {};
    return parsed;
  }
  // In production a mail that went to the file instead of a relay is said,
  // whichever command sent it: the operator would take it as sent.
  std::size_t filed = 0;
  const MailerFactory factory = newMailer;
  MailerSwap swap{*this, watchFileMail(factory, filed)};
  auto finish = [&](const Error& outcome) {
    if (outcome.ok()) {
      if (filed > 0 && isProduction(cfg)) {
        warnings.push_back("mail mode is file: the message was appended to " + cfg.mail.filePath + ", not sent");
      }
      for (const std::string& w : warnings) (void)stdErr->write("warning: " + terminalText(w) + "\n");
    }
    return outcome;
  };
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
    return finish(recordOutcome(cfg, settleOutput(guardedDispatch(*this, ctx, cfg, nullptr, rest))));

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

  Error err = recordOutcome(cfg, settleOutput(guardedDispatch(*this, ctx, cfg, st.get(), rest)));
  writeNotices(*stdErr, notices, unshown, err);
  // The store's own warnings go out after the command too, whatever its
  // outcome: a change it made stays made.
  for (const std::string& warning : st->warnings()) (void)stdErr->write("warning: " + terminalText(warning) + "\n");
  return finish(err);
}

namespace {

// How long a required trail may keep a command waiting for a busy daemon;
// a trail that is not required never holds a command up.
std::chrono::milliseconds auditPatience(const Config& cfg) {
  return std::chrono::milliseconds(cfg.audit == audit::Policy::kRequired ? 2000 : 0);
}

std::string auditLine(const audit::Record& record, const Config& cfg, const Error& outcome) {
  std::vector<std::string> secrets = audit::connectionSecrets(cfg.dsn);
  if (!cfg.mail.password.empty()) secrets.push_back(cfg.mail.password);
  return record.line(audit::OperatorIdentity::current(), outcome, secrets);
}

constexpr const char* kRecordLost = "the change was made, but its audit record could not be written";

}  // namespace

Error Application::openAuditTrail(const Config& cfg) {
  if (!audit.active() || !openAudit) return {};
  Error err = openAudit();
  // Where it is not required, writing the line tries again at the end.
  if (err && cfg.audit == audit::Policy::kRequired) return Error::wrap("audit trail unavailable", err);
  return {};
}

void Application::recordCommit(const Config& cfg, std::string made) {
  // A dry run has cancelled its record: nothing was committed.
  if (!audit.active()) return;
  if (committed.empty()) committed = std::move(made);
  if (!writeAudit || commitRecorded) return;
  commitRecorded = true;
  commitRecordError = writeAudit(true, auditLine(audit, cfg, {}), auditPatience(cfg));
}

Error Application::recordAlso(const Config& cfg, const audit::Record& record) {
  if (!writeAudit) return {};
  Error lost = writeAudit(true, auditLine(record, cfg, {}), auditPatience(cfg));
  if (!lost || cfg.audit != audit::Policy::kRequired) return {};
  return Error::wrap(kRecordLost, lost);
}

Error Application::settleOutput(const Error& outcome) {
  if (committed.empty()) return outcome;
  // A command that met the failure itself returns it (in whatever words);
  // one that wrote everything into the buffer meets it at the flush. What
  // a command printed before its error (an interrupted mail's token) goes
  // out before the error line, and if it cannot, that is what the
  // operator must hear: the secret was not shown.
  Error lost = outcome.detail<OutputFailure>() != nullptr ? outcome : stdOut->flush();
  if (!lost) return outcome;
  return outputLost(lost);
}

Error Application::outputLost(const Error& cause) const {
  if (committed.empty()) return cause;
  return Error::wrapWith(committed + ", but its output could not be written: " + cause.message(), cause);
}

Error Application::recordOutcome(const Config& cfg, const Error& outcome) {
  // Only the commands that change something have begun a record.
  if (!audit.active() || !writeAudit) return outcome;
  Error lost;
  bool changed = outcome.ok();
  if (commitRecorded) {
    // The commit's line stands for a success; a failure after the commit
    // (its mail, its output) gets a line of its own.
    changed = true;
    lost = commitRecordError;
    if (!outcome.ok()) {
      Error late = writeAudit(false, auditLine(audit, cfg, outcome), auditPatience(cfg));
      if (!lost) lost = late;
    }
  } else {
    lost = writeAudit(outcome.ok(), auditLine(audit, cfg, outcome), auditPatience(cfg));
  }
  // A refusal changed nothing: its own error is what counts.
  if (!lost || !changed) return outcome;
  if (cfg.audit == audit::Policy::kRequired && outcome.ok()) return Error::wrap(kRecordLost, lost);
  if (cfg.audit == audit::Policy::kRequired || isProduction(cfg)) {
    (void)stdErr->write("warning: " + errorLineText(Error::wrap(kRecordLost, lost).message()) + "\n");
  }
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
  app.defaultSettingsFile = settings::kDefaultPath;
  // One connection to the system log for the run, made before the command
  // changes anything (or, if that failed, when its line is written).
  auto trail = std::make_shared<std::optional<audit::SyslogConnection>>();
  app.openAudit = [trail]() -> Error {
    auto conn = audit::SyslogConnection::open();
    if (!conn.ok()) return conn.error();
    trail->emplace(std::move(conn).value());
    return {};
  };
  app.writeAudit = [trail, open = app.openAudit](bool ok, const std::string& line,
                                                 std::chrono::milliseconds patience) -> Error {
    if (!trail->has_value()) {
      if (Error failed = open()) return failed;
    }
    return (*trail)->send(ok ? audit::Severity::kNotice : audit::Severity::kWarning, line, patience);
  };
  return app;
}

}  // namespace cli
}  // namespace verdanel
