// A command's --dry-run: the store runs the command's own transaction with
// every check it makes and rolls it back, and the command prints what a real
// run prints, then "Dry run: nothing was changed." (in JSON the same object
// with "dry_run": true). A dry run asks nothing, records no audit line and
// sends no mail.
#pragma once

#include "cli/entry/flags.hpp"
#include "cli/entry/invocation.hpp"
#include "cli/output/json.hpp"
#include "cli/output/record.hpp"
#include "core/error.hpp"

namespace verdanel::cli {

class DryRun {
 public:
  // Whether the option set's listing shows --dry-run: the first commands
  // keep their listings as they were, and accept it all the same.
  enum class Listing { kShown, kHidden };

  explicit DryRun(FlagSet& fs, Listing listing = Listing::kShown);

  bool on() const { return on_; }

  // After parsing, before the command records its targets: a dry run
  // switches the store to rehearsing and drops the audit record.
  void begin(const Invocation& call) const;
  // The production confirmation of the command's row, which a dry run skips.
  Error confirm(const Invocation& call) const;
  // Marks a JSON result as a dry run's.
  void mark(json::Object& result) const;
  void mark(Fields& result) const;
  // The closing line of a dry run's text output; nothing otherwise.
  Error finish(const Invocation& call) const;

 private:
  bool on_ = false;
};

}  // namespace verdanel::cli
