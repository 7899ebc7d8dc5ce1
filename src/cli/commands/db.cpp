#include "cli/commands/db.hpp"

#include "cli/entry/command_table.hpp"
#include "cli/output/value.hpp"
#include "core/text.hpp"

namespace verdanel::cli {

Error pingDatabase(const Invocation& call) {
  if (!call.words.empty()) return usageError(call.cmd);
  if (auto err = call.store().ping(call.ctx)) return err;
  return writeValue(*call.app.stdOut, json::Object{{"status", "ok"}}, "database: ok\n", call.cfg.json);
}

Error checkDatabase(const Invocation& call) {
  if (!call.words.empty()) return usageError(call.cmd);
  auto checked = call.store().checkDatabase(call.ctx);
  if (!checked.ok()) return checked.error();
  const store::DatabaseCheck& check = *checked;

  std::string text =
      "settings file: " + (call.cfg.settingsFile.empty() ? "none" : terminalText(call.cfg.settingsFile)) + "\n";
  json::Array requirements;
  for (const store::Requirement& r : check.requirements) {
    text += r.label + ": ";
    if (r.ok) {
      text += "ok";
      if (!r.detail.empty()) text += " (" + terminalText(r.detail) + ")";
    } else {
      text += terminalText(r.detail);
    }
    text += "\n";
    requirements.push_back(json::Object{{"name", r.key}, {"ok", r.ok}, {"detail", r.detail}});
  }
  json::Object report{
      {"settings_file", call.cfg.settingsFile.empty() ? json::Value() : json::Value(call.cfg.settingsFile)},
      {"requirements", std::move(requirements)},
      {"failed", check.failed()},
  };
  if (auto err = writeValue(*call.app.stdOut, std::move(report), text, call.cfg.json)) return err;
  if (check.failed() == 0) return {};
  return Error::make("database check: " + std::to_string(check.failed()) + " of " +
                     std::to_string(check.requirements.size()) + " requirements not met");
}

}  // namespace verdanel::cli
