/*
 * Deletes accounts in bulk by the age of their lapsed invitations and reports what became of each.
 * The store does the selection and hands every outcome to one collector, whose list then feeds the
 * counts, the audit records and the output. In production the store is run twice: first dry, to
 * put a number in the question, then for real. The store's dry-run switch is therefore set anew
 * before the second run.
 */
#include "cli/commands/users/cull.hpp"

#include <vector>

#include "audit/record.hpp"
#include "cli/commands/prompts.hpp"
#include "cli/entry/flags.hpp"
#include "cli/output/align.hpp"
#include "cli/output/json.hpp"
#include "core/text.hpp"

namespace verdanel::cli {

namespace {

Error writeCull(Writer& out, bool asJSON, bool dryRun, const std::vector<store::CulledUser>& outcomes,
                std::size_t deleted, std::size_t skipped);

// Letter case and surrounding blanks do not matter, so " Production " asks too. With cfg.yes set
// there is no question, and the counting run is left out as well.
bool asksInProduction(const Config& cfg) { return asciiLower(trimSpace(cfg.environment)) == "production" && !cfg.yes; }

}  // namespace

Error cullUsers(const Invocation& call) {
  Application& app = call.app;
  FlagSet fs(call.path(), app.stdErr);
  // The default of -1 stands for a flag that was not given, because 0 is a valid number of days.
  int64_t days = -1;
  bool dryRun = false;
  fs.integer("lapsed-for", &days, -1, "days since the newest activation token expired (required)");
  fs.boolean("dry-run", &dryRun, false, "show what would be deleted and delete nothing");
  if (auto err = parseFlags(fs, call.words)) return err;
  if (days < 0)
    return Error::make("--lapsed-for must be given as a number of days, 0 or more").classed(ErrorClass::kUsage);
  app.audit.target("lapsed_for", std::to_string(days));

  std::vector<store::CulledUser> outcomes;
  // Appends, and serves both runs, so the list must be empty before each of them.
  auto collect = [&](const store::CulledUser& c) -> Error {
    outcomes.push_back(c);
    return {};
  };
  if (!dryRun && asksInProduction(call.cfg)) {
    // How many there are is known only by looking: a dry run counts them
    // for the question.
    call.store().setDryRun(true);
    if (auto err = call.store().cullUsers(call.ctx, days, collect)) return err;
    std::size_t n = 0;
    for (const auto& c : outcomes) n += c.skipped ? 0 : 1;
    // Without this the counting run's outcomes would stay in front of the real ones: three
    // accounts would be listed and counted as six.
    outcomes.clear();
    if (auto err = confirmProduction(app, "delete " + std::to_string(n) + " lapsed accounts", call.cfg)) return err;
  }
  // Undoes the setting of the counting run; left at true, a confirmed cull would delete nothing.
  call.store().setDryRun(dryRun);
  if (auto err = call.store().cullUsers(call.ctx, days, collect)) return err;

  // Counted from the run just made, not taken from the number in the question. In a dry run
  // deleted means "would be deleted".
  std::size_t deleted = 0, skipped = 0;
  for (const auto& c : outcomes) (c.skipped ? skipped : deleted) += 1;
  app.audit.target("accounts", std::to_string(deleted));
  Error recordLost;
  if (!dryRun) {
    // The whole cull is recorded first, then each deleted account under its own address, so that
    // one account's deletion can be found by email.
    app.recordCommit(call.cfg, std::to_string(deleted) +
                                   (deleted == 1 ? " lapsed account was" : " lapsed accounts were") + " deleted");
    for (const auto& c : outcomes) {
      if (c.skipped) continue;
      audit::Record line;
      line.begin(call.path());
      line.target("email", c.deleted.user.email);
      // Keeps the first failure and goes on, so that one lost record does not cost the remaining
      // accounts theirs.
      if (Error lost = app.recordAlso(call.cfg, line); lost && !recordLost) recordLost = lost;
    }
  }
  Error written = writeCull(*app.stdOut, call.cfg.json, dryRun, outcomes, deleted, skipped);
  // The listing is written even when a record was lost, but the lost record is the error that
  // counts.
  return recordLost ? recordLost : written;
}

namespace {

// A skipped outcome still carries its user in deleted.user, which is why id and email are read
// from there in either case. JSON has one object per line and no totals, so an empty cull writes
// empty text; the table form still prints its header and the totals.
Error writeCull(Writer& out, bool asJSON, bool dryRun, const std::vector<store::CulledUser>& outcomes,
                std::size_t deleted, std::size_t skipped) {
  if (asJSON) {
    std::string text;
    for (const auto& c : outcomes) {
      text += "{\"id\":" + std::to_string(c.deleted.user.id) + ",\"email\":";
      json::appendString(text, c.deleted.user.email);
      if (c.skipped) {
        text +=
            ",\"result\":\"skipped\",\"reason\":\"last owner\",\"garden_id\":" + std::to_string(c.skipped->gardenID);
      } else {
        text += dryRun ? ",\"result\":\"would be deleted\"" : ",\"result\":\"deleted\"";
        text += ",\"tokens_removed\":" + std::to_string(c.deleted.tokens) +
                ",\"memberships_removed\":" + std::to_string(c.deleted.memberships);
      }
      text += "}\n";
    }
    return out.write(text);
  }
  ColumnAligner table(out);
  table.write("ID\tEMAIL\tRESULT\n");
  for (const auto& c : outcomes) {
    std::string result = c.skipped ? "skipped: the last owner of garden " + std::to_string(c.skipped->gardenID) + " " +
                                         terminalText(quote(c.skipped->gardenName))
                                   : (dryRun ? "would be deleted" : "deleted");
    table.write(std::to_string(c.deleted.user.id) + "\t" + terminalText(c.deleted.user.email) + "\t" + result + "\n");
  }
  // The totals bypass the aligner and go straight to out, so the table must be flushed first to
  // stand above them.
  if (auto err = table.flush()) return err;
  return out.write(std::string(dryRun ? "Dry run, nothing was deleted. Would delete: " : "Deleted: ") +
                   std::to_string(deleted) + ", skipped: " + std::to_string(skipped) + "\n");
}

}  // namespace

}  // namespace verdanel::cli
