/*
 * Carries a command's --dry-run flag: once parsing has set on_, begin switches the store over and
 * cancels the audit, confirm answers without a question, and mark and finish label the output.
 */
#include "cli/commands/dry_run.hpp"

#include "cli/commands/prompts.hpp"

namespace verdanel::cli {

DryRun::DryRun(FlagSet& fs, Listing listing) {
  fs.boolean("dry-run", &on_, false, "check and report what would change, and change nothing");
  if (listing == Listing::kHidden) fs.hide("dry-run");
}

void DryRun::begin(const Invocation& call) const {
  if (!on_) return;
  call.store().setDryRun(true);
  call.app.audit.cancel();
}

Error DryRun::confirm(const Invocation& call) const { return on_ ? Error() : confirmChange(call); }

void DryRun::mark(json::Object& result) const {
  if (on_) result.emplace_back("dry_run", true);
}

void DryRun::mark(Fields& result) const {
  if (on_) result.emplace_back("dry_run", json::Value(true));
}

Error DryRun::finish(const Invocation& call) const {
  // JSON gets its label from mark; a plain line after it would break the document.
  if (!on_ || call.cfg.json) return {};
  return call.app.stdOut->write("Dry run: nothing was changed.\n");
}

}  // namespace verdanel::cli
