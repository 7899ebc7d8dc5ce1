/*
 * Turns away extra words, then asks the store for an answer and prints the ok status only if that
 * call succeeds.
 */
#include "cli/commands/db.hpp"

#include "cli/entry/command_table.hpp"
#include "cli/output/value.hpp"

namespace verdanel::cli {

Error pingDatabase(const Invocation& call) {
  if (!call.words.empty()) return usageError(call.cmd);
  if (auto err = call.store().ping(call.ctx)) return err;
  return writeValue(*call.app.stdOut, json::Object{{"status", "ok"}}, "database: ok\n", call.cfg.json);
}

}  // namespace verdanel::cli
