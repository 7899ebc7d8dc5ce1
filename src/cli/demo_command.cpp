/*
 * Resets the demo data through the store and prints the login, the garden and the counts of what
 * it holds, as text or JSON. The refusals come first and in a fixed order: configuration, --yes,
 * flags, password source, identity. Only then is the password read and its hashing started, and
 * the store receives the pending hash along with the name and address.
 */
#include "cli/demo_command.hpp"

#include "cli/checks.hpp"
#include "cli/commands.hpp"
#include "cli/flags.hpp"
#include "cli/json.hpp"
#include "cli/prompts.hpp"
#include "core/text.hpp"

namespace verdanel::cli {

namespace {

std::string demoResultText(const store::demoResetResult& r) {
  std::string out = "Demo reset complete.\n";
  out += "Login: " + terminalText(r.Email) + "\n";
  out += "Garden: " + terminalText(r.Garden) + "\n";
  out += "Images: " + std::to_string(r.Images) + "\n";
  out += "Locations: " + std::to_string(r.Locations) + "\n";
  out += "Species: " + std::to_string(r.Species) + "\n";
  out += "Plants: " + std::to_string(r.Plants) + "\n";
  out += "Tasks: " + std::to_string(r.Tasks) + "\n";
  out += "Journal entries: " + std::to_string(r.Journal) + "\n";
  out += "Attachments: " + std::to_string(r.Attachments) + "\n";
  return out;
}

// Carries the same values as the text form, but without terminalText, which is meant for a
// terminal and not for JSON readers.
json::Value demoResultJSON(const store::demoResetResult& r) {
  return json::Object{
      {"email", r.Email},
      {"garden", r.Garden},
      {"images", r.Images},
      {"locations", r.Locations},
      {"species", r.Species},
      {"plants", r.Plants},
      {"tasks", r.Tasks},
      {"journal_entries", r.Journal},
      {"attachments", r.Attachments},
  };
}

}  // namespace

Error resetDemo(const invocation& call) {
  application& app = call.app;
  const config& cfg = call.cfg;
  app.audit.begin(call.path());
  if (!cfg.demoResetEnabled) {
    return Error::make(
        "demo reset is disabled; set VERDANEL_DEMO_RESET_ENABLED=true only for a disposable demo database");
  }
  // The one confirmation of the reset; the command never asks a question.
  if (!cfg.yes) return Error::make("demo reset deletes all user and garden data; pass the global --yes flag");

  // Parsed only after both gates, so while the reset is disabled even an unknown flag meets the
  // "disabled" error first.
  FlagSet fs(call.path(), app.stderr_);
  std::string name, email;
  bool passwordStdin = false;
  fs.String("name", &name, kDefaultDemoName, "demo account display name");
  fs.String("email", &email, kDefaultDemoEmail, "demo account email address");
  fs.Bool("password-stdin", &passwordStdin, false, "read the demo account password from standard input (required)");
  if (Error err = parseFlags(fs, call.words)) return err;

  // The defaults stand in only for an absent flag: --name "" arrives here as an empty name and is
  // left to validateIdentity.
  name = trimSpace(name);
  email = trimSpace(email);
  app.audit.target("email", email);
  if (!passwordStdin) {
    return Error::make("--password-stdin is required so the demo password is not exposed in the process list");
  }
  if (Error err = validateIdentity(name, email)) return err;

  auto password = obtainPassword(app, passwordSource::standardInput);
  // The password is checked as it is read; only its hashing overlaps the
  // reset.
  if (!password.ok()) return password.error();
  auto hash = auth::PendingHash::start(password->password, hashPassword);

  // The hash is not looked at here, so a failure in hashing can show only through the result of
  // this call.
  auto result = call.store().ResetDemo(call.ctx, store::demoResetInput{name, email, hash});
  if (!result.ok()) return Error::wrap("reset demo data", result.error());

  if (cfg.json) return writeJSON(*app.stdout_, demoResultJSON(*result));
  return app.stdout_->write(demoResultText(*result));
}

}  // namespace verdanel::cli
