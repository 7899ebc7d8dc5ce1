/*
 * Prints the version text through the shared record writer, as JSON when asked for.
 */
#include "cli/commands/version.hpp"

#include "cli/output/record.hpp"

namespace verdanel::cli {

Error printVersion(const Invocation& call) {
  return writeRecord(*call.app.stdOut, {{"version", "Version", kVersion}}, call.cfg.json, Layout::kPlain);
}

}  // namespace verdanel::cli
