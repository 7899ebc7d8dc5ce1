#include "cli/commands/users/import.hpp"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <map>
#include <memory>
#include <optional>

#include "audit/record.hpp"
#include "auth/hash_pool.hpp"
#include "auth/random.hpp"
#include "bulk/import_plan.hpp"
#include "bulk/import_reader.hpp"
#include "bulk/interrupt.hpp"
#include "cli/commands/prompts.hpp"
#include "cli/commands/users/activation_link.hpp"
#include "cli/commands/users/invitation.hpp"
#include "cli/entry/flags.hpp"
#include "cli/output/io.hpp"
#include "cli/output/json.hpp"
#include "cli/output/spool.hpp"
#include "cli/output/streamed_table.hpp"
#include "core/text.hpp"
#include "mailer/mailer.hpp"

namespace verdanel::cli {

namespace {

constexpr std::size_t kPasswordLength = 26;
// How often the progress line is redrawn.
constexpr auto kProgressInterval = std::chrono::milliseconds(200);

// One account's outcome as the spool keeps it until the import is over:
// its fields separated by NUL bytes, which no imported value holds.
struct Outcome {
  std::size_t index = 0;
  int64_t id = 0;
  bool skipped = false;
  std::string password, token, link, expiry;

  std::string record() const {
    std::string r = std::to_string(index);
    for (const std::string* f : {&password, &token, &link, &expiry}) {
      r += '\0';
      r += *f;
    }
    r += '\0';
    r += std::to_string(id);
    r += '\0';
    r += skipped ? 's' : 'c';
    return r;
  }

  static Outcome parse(std::string_view r) {
    Outcome o;
    std::vector<std::string_view> f;
    for (std::size_t start = 0;;) {
      std::size_t nul = r.find('\0', start);
      f.push_back(r.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
      if (nul == std::string_view::npos) break;
      start = nul + 1;
    }
    if (f.size() != 7) return o;
    std::from_chars(f[0].data(), f[0].data() + f[0].size(), o.index);
    o.password = f[1];
    o.token = f[2];
    o.link = f[3];
    o.expiry = f[4];
    std::from_chars(f[5].data(), f[5].data() + f[5].size(), o.id);
    o.skipped = f[6] == "s";
    return o;
  }
};

// The progress line on standard error, only where it is a terminal; it is
// erased again, so the terminal is left as it was.
class Progress {
 public:
  // The process's standard error is what the writer writes to.
  explicit Progress(Writer& err) : err_(err), on_(isatty(STDERR_FILENO) != 0) {}
  ~Progress() { clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void show(std::size_t done, std::size_t total) {
    if (!on_) return;
    (void)err_.write("\rhashing passwords: " + std::to_string(done) + " of " + std::to_string(total));
    shown_ = true;
  }
  void clear() {
    if (shown_) (void)err_.write("\r\x1b[K");
    shown_ = false;
  }

 private:
  Writer& err_;
  bool on_;
  bool shown_ = false;
};

Error problemsError(const bulk::ProblemReport& report) {
  return Error::make(std::to_string(report.count()) + (report.count() == 1 ? " row has" : " rows have") +
                     " problems; nothing was imported");
}

// The report goes to standard output, as the result of the rows: one line
// each, or one NDJSON object each.
Error writeProblems(Writer& out, bool asJSON, const bulk::ProblemReport& report) {
  std::string text;
  for (const std::string& line : report.shown()) {
    if (asJSON) {
      // "line N: problem" → {"line":N,"result":"invalid","problem":"..."}
      std::size_t colon = line.find(": ");
      text += "{\"line\":" + line.substr(5, colon - 5) + ",\"result\":\"invalid\",\"problem\":";
      json::appendString(text, line.substr(colon + 2));
      text += "}\n";
    } else {
      text += terminalText(line) + "\n";
    }
  }
  const std::string more = report.more();
  if (!more.empty() && !asJSON) text += more + "\n";
  if (!more.empty() && asJSON) {
    text += "{\"result\":\"invalid\",\"more\":" + std::to_string(report.count() - report.shown().size()) + "}\n";
  }
  return out.write(text);
}

}  // namespace

Error importUsers(const Invocation& call) {
  Application& app = call.app;
  FlagSet fs(call.path(), app.stdErr);
  std::string file, format;
  bool active = false, invite = false, sendEmail = false, skipExisting = false, dryRun = false;
  fs.string("file", &file, "", "the CSV or NDJSON file to import, or - for standard input (required)");
  fs.string("format", &format, "", "csv or ndjson (default: told by the file's first byte)");
  fs.boolean("active", &active, false, "create activated accounts");
  fs.boolean("invite", &invite, false, "create an activation token for each account");
  fs.boolean("send-email", &sendEmail, false, "mail each invitation after the import");
  fs.boolean("skip-existing", &skipExisting, false, "leave accounts whose address is taken alone");
  fs.boolean("dry-run", &dryRun, false, "check and import everything, then roll it back");
  if (auto err = parseFlags(fs, call.words)) return err;
  file = trimSpace(file);
  format = trimSpace(format);
  app.audit.target("file", file);

  if (file.empty()) return Error::make("--file is required").classed(ErrorClass::kUsage);
  if (invite == active)
    return Error::make("exactly one of --active or --invite is required").classed(ErrorClass::kUsage);
  if (sendEmail && !invite) return Error::make("--send-email requires --invite").classed(ErrorClass::kUsage);
  bulk::Format fmt = bulk::Format::kAuto;
  if (!format.empty()) {
    auto f = bulk::parseFormat(format);
    if (!f.ok()) return f.error();
    fmt = *f;
  }
  // Only a link that can be built is worth a token, and only a mailer that
  // opens is worth an import that mails.
  std::unique_ptr<mailer::Mailer> mail;
  if (invite) {
    if (auto link = activationLink(call.cfg.webBaseURL, std::string(26, 'A')); !link.ok()) return link.error();
  }
  if (sendEmail && !dryRun) {
    auto m = app.newMailer(call.cfg.mail);
    if (!m.ok()) return m.error();
    if (auto err = (*m)->open()) return err;
    mail = std::move(m).value();
  }

  auto source = bulk::openImportFile(file);
  if (!source.ok()) return source.error();
  auto reader = bulk::ImportReader::open(std::move(source).value(), fmt);
  if (!reader.ok()) return Error::wrap(file, reader.error());

  bulk::InterruptGuard interrupt;
  const Error stopped = Error::make("interrupted; nothing was imported");
  bulk::ImportPlan plan;
  bulk::RawRow row;
  for (;;) {
    if (interrupt.interrupted()) return stopped;
    auto more = (*reader)->next(row);
    if (!more.ok()) return more.error();
    if (!*more) break;
    if (plan.add(row) && sendEmail) {
      if (auto err = mailer::checkRecipient(plan.accounts().back().email)) {
        plan.problems().add(row.line, {"email: " + err.message()});
      }
    }
  }
  if (plan.rows() == 0) return Error::make("no rows to import");

  // The rows that passed are checked against the database too, so that
  // every problem is reported at once.
  const auto& accounts = plan.accounts();
  std::vector<bool> taken(accounts.size(), false);
  auto conflicts = call.store().checkImport(call.ctx, accounts);
  if (!conflicts.ok()) return conflicts.error();
  for (const auto& c : *conflicts) {
    const auto& a = accounts[c.index];
    if (c.kind == store::ImportConflict::Kind::kAddressTaken) {
      taken[c.index] = true;
      if (!skipExisting) plan.refuse(c.index, "email: a user with email " + a.email + " already exists");
    } else if (c.kind == store::ImportConflict::Kind::kRoleMissing) {
      plan.refuse(c.index, "garden_role: " + a.gardenRole + " is not a role of garden " + std::to_string(a.gardenID));
    } else {
      plan.refuse(c.index, "garden_id: garden " + std::to_string(a.gardenID) + " or its role " + a.gardenRole +
                               " was not found");
    }
  }
  if (!plan.problems().empty()) {
    if (auto err = writeProblems(*app.stdOut, call.cfg.json, plan.problems())) return err;
    return problemsError(plan.problems());
  }
  std::size_t toCreate = 0;
  for (bool t : taken) toCreate += t ? 0 : 1;
  app.audit.target("accounts", std::to_string(toCreate));
  // The count is known only once the file is read and checked, so the
  // question is asked here rather than by the dispatcher.
  if (!dryRun) {
    if (auto err = confirmProduction(app, "import " + std::to_string(toCreate) + " accounts from " + file, call.cfg)) {
      return err;
    }
  }

  // The passwords, made here and hashed on every core; a dry run hashes
  // nothing and hands out no secret.
  std::vector<std::string> passwords;
  std::unique_ptr<auth::HashPool> pool;
  std::vector<std::size_t> slot;
  if (!dryRun) {
    passwords.resize(accounts.size());
    slot.resize(accounts.size(), 0);
    pool = std::make_unique<auth::HashPool>(call.cfg.importWorkers);
    for (std::size_t i = 0; i < accounts.size(); ++i) {
      if (taken[i]) continue;
      auto p = auth::randomBase32(kPasswordLength);
      if (!p.ok()) return Error::wrap("generate password", p.error());
      passwords[i] = std::move(p).value();
      slot[i] = pool->submitted();
      pool->submit(passwords[i]);
    }
    Progress progress(*app.stdErr);
    Error waited = pool->awaitAll(
        kProgressInterval, [&] { return interrupt.interrupted(); },
        [&](std::size_t done, std::size_t total) { progress.show(done, total); });
    progress.clear();
    if (waited.is(auth::kErrHashingStopped)) return stopped;
    if (waited) return waited;
  }
  call.store().setDryRun(dryRun);

  Spool records;
  store::ImportInput in;
  in.accounts = &accounts;
  in.activated = active;
  in.invite = invite;
  in.tokenTTL = kInvitationTTL;
  in.skipExisting = skipExisting;
  in.taken = &taken;
  in.hashOf = [&](std::size_t i) { return pool->take(slot[i]); };
  // A signal before the COMMIT is sent rolls the whole import back.
  in.stopRequested = [&] { return interrupt.interrupted(); };
  std::size_t created = 0, skipped = 0;
  Error imported = call.store().importUsers(call.ctx, in, [&](const store::ImportedAccount& a) -> Error {
    Outcome o;
    o.index = a.index;
    o.id = a.user.id;
    o.skipped = a.skipped;
    (a.skipped ? skipped : created) += 1;
    if (!a.skipped && !dryRun) {
      o.password = passwords[a.index];
      if (a.token) {
        o.token = a.token->plaintext;
        auto link = activationLink(call.cfg.webBaseURL, a.token->plaintext);
        if (!link.ok()) return link.error();
        o.link = std::move(link).value();
        o.expiry = a.token->expiry.rfc3339();
      }
    }
    return records.add(o.record());
  });
  if (imported.is(store::kErrImportStopped)) return stopped;
  if (imported) return imported;
  // A rehearsal writes nothing, whenever the signal came.
  if (dryRun && interrupt.interrupted()) return stopped;

  // Committed: the import is recorded at once, and every account, as
  // "users create" records one.
  Error recordLost;
  if (!dryRun) {
    app.recordCommit(call.cfg,
                     std::to_string(created) + (created == 1 ? " account was" : " accounts were") + " imported");
    (void)records.each([&](std::string_view r) -> Error {
      Outcome o = Outcome::parse(r);
      if (o.skipped) return {};
      audit::Record line;
      line.begin(call.path());
      line.target("email", accounts[o.index].email);
      line.target("line", std::to_string(accounts[o.index].line));
      if (Error lost = app.recordAlso(call.cfg, line); lost && !recordLost) recordLost = lost;
      return {};
    });
  }

  // Mails go out only now: one that fails undoes nothing. A signal from
  // here on (or one that came during the import) stops the mails, not the
  // process: the accounts and their tokens are still listed.
  std::map<std::size_t, std::string> unsent;
  // Whether every mail that failed did so because the relay could not be
  // reached or did not answer, as "users invite --send-email" tells it.
  bool relayUnavailable = true;
  std::optional<MailInterrupt> mailing;
  auto stoppedBy = [&] { return mailing && mailing->signal() != 0 ? mailing->signal() : interrupt.signal(); };
  if (mail) {
    mailing.emplace(*mail);
    if (auto err = records.each([&](std::string_view r) -> Error {
          Outcome o = Outcome::parse(r);
          if (o.skipped || o.token.empty()) return {};
          store::UserView u;
          u.id = o.id;
          u.email = accounts[o.index].email;
          auth::Token t;
          t.plaintext = o.token;
          Error failed = stoppedBy() != 0 ? Error(mailer::kErrSendStopped)
                                          : sendInvitation(*mail, u, t, o.link, InvitationMail::kWelcome);
          if (failed) {
            if (failed.errorClass() != ErrorClass::kUnavailable) relayUnavailable = false;
            unsent[o.index] = stoppedBy() != 0 ? "interrupted by " + signalName(stoppedBy()) : failed.message();
          }
          return {};
        })) {
      return app.outputLost(err);
    }
  }

  Writer& out = *app.stdOut;
  Error written;
  if (call.cfg.json) {
    std::string text;
    written = records.each([&](std::string_view r) -> Error {
      Outcome o = Outcome::parse(r);
      const auto& a = accounts[o.index];
      text.assign("{\"line\":" + std::to_string(a.line) + ",\"email\":");
      json::appendString(text, a.email);
      if (!o.skipped) text += ",\"id\":" + std::to_string(o.id);
      text += o.skipped ? ",\"result\":\"skipped\"" : ",\"result\":\"created\"";
      if (!o.password.empty()) {
        text += ",\"generated_password\":";
        json::appendString(text, o.password);
      }
      if (!o.link.empty()) {
        text += ",\"activation_token\":";
        json::appendString(text, o.token);
        text += ",\"activation_url\":";
        json::appendString(text, o.link);
        text += ",\"token_expiry\":\"" + o.expiry + "\"";
      }
      if (mail && !o.skipped) {
        auto failed = unsent.find(o.index);
        text += failed == unsent.end() ? ",\"email_sent\":true" : ",\"email_sent\":false,\"email_error\":";
        if (failed != unsent.end()) json::appendString(text, failed->second);
      }
      if (dryRun) text += ",\"dry_run\":true";
      text += "}\n";
      return out.write(text);
    });
  } else {
    // The table is made twice from the spool: once to measure its columns,
    // once to write it, so that only the widths are held.
    auto table = [&](auto& lines) -> Error {
      auto each = [&](const std::function<Error(std::string_view)>& put) {
        return records.each([&](std::string_view r) -> Error {
          Outcome o = Outcome::parse(r);
          const auto& a = accounts[o.index];
          std::string& cells = lines.line();
          cells += std::to_string(a.line);
          lines.endCell();
          appendTerminalText(cells, a.email);
          lines.endCell();
          cells += o.skipped || dryRun ? "-" : std::to_string(o.id);
          lines.endCell();
          cells += o.skipped ? "skipped" : (dryRun ? "would be created" : "created");
          if (mail && !o.skipped) cells += unsent.count(o.index) > 0 ? ", email not sent" : ", email sent";
          lines.endCell();
          cells += o.password.empty() ? "-" : o.password;
          if (invite) {
            lines.endCell();
            if (o.link.empty()) {
              cells += '-';
            } else {
              appendTerminalText(cells, o.link);
            }
          }
          return put(lines.record());
        });
      };
      if (Error err = each([](std::string_view) { return Error(); })) return err;
      return lines.writeFrom(out, each);
    };
    if (invite) {
      StreamedTable<5> lines("LINE\tEMAIL\tID\tRESULT\tPASSWORD\tACTIVATION URL\n");
      written = table(lines);
    } else {
      StreamedTable<4> lines("LINE\tEMAIL\tID\tRESULT\tPASSWORD\n");
      written = table(lines);
    }
    if (!written) {
      std::string summary = (dryRun ? "Dry run, nothing was written. Would create: " : "Created: ") +
                            std::to_string(created) + ", skipped: " + std::to_string(skipped) + "\n";
      written = out.write(summary);
    }
  }
  // The accounts are there whatever became of their listing, and the error
  // says so: the run words an output that failed (Application::settleOutput).
  if (written) return written.detail<OutputFailure>() != nullptr ? written : app.outputLost(written);
  if (recordLost) return recordLost;
  if (!unsent.empty()) {
    std::string lines;
    std::size_t shown = 0;
    for (const auto& [index, message] : unsent) {
      if (shown++ == bulk::kProblemsShown) {
        lines += ", ...";
        break;
      }
      lines += (lines.empty() ? "" : ", ") + std::to_string(accounts[index].line);
    }
    const std::string notSent =
        std::to_string(unsent.size()) +
        (unsent.size() == 1 ? " invitation was not sent (line " : " invitations were not sent (lines ") + lines + ")";
    if (stoppedBy() != 0) return Error::make("interrupted by " + signalName(stoppedBy()) + "; " + notSent);
    return relayUnavailable ? Error::make(notSent).classed(ErrorClass::kUnavailable) : Error::make(notSent);
  }
  if (mail && stoppedBy() != 0) {
    return Error::make("interrupted by " + signalName(stoppedBy()) + " after the invitations were sent");
  }
  // A signal once the COMMIT was on its way came too late to stop the
  // import: the accounts are listed above, and the run says it was asked to
  // stop.
  if (!dryRun && interrupt.signal() != 0) {
    return Error::make("interrupted by " + signalName(interrupt.signal()) + " after the import was committed");
  }
  return {};
}

}  // namespace verdanel::cli
