/*
 * Sends one message to the given address through the configured mailer and reports the mode it
 * went by. The address is trimmed, recorded for the audit and validated before the mailer is
 * built; then the template data is gathered, the message sent, the send noted and the result
 * printed.
 */
#include "cli/commands/mail.hpp"

#include "cli/commands/checks.hpp"
#include "cli/entry/flags.hpp"
#include "cli/output/value.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "validate/validator.hpp"

namespace verdanel::cli {

namespace {

constexpr const char* kTestTemplate = "admin_test_message.tmpl";

}  // namespace

Error testMail(const Invocation& call) {
  Application& app = call.app;
  const Config& cfg = call.cfg;
  FlagSet fs(call.path(), app.stdErr);
  std::string to;
  fs.string("to", &to, "", "recipient address (required)");
  if (auto err = parseFlags(fs, call.words)) return err;
  to = trimSpace(to);
  app.audit.target("to", to);
  validate::Validator v;
  v.check(!to.empty(), "to", "must be provided");
  v.check(validate::matches(to, validate::emailRX()), "to", "must be a valid email address");
  if (!v.valid()) return validationError(v.errors);

  auto m = app.newMailer(cfg.mail);
  if (!m.ok()) return m.error();
  auto mode = mailer::parseMode(cfg.mail.mode);
  if (!mode.ok()) return mode.error();
  mailer::TemplateData data{
      {"mode", std::string(mailer::modeName(*mode))},
      {"sentAt", Timestamp::now().rfc3339Seconds()},
  };
  // The template data says where the mail goes: file mode gives the path, any other mode the host
  // and port, so localhost and 25 become localhost:25.
  if (*mode == mailer::Mode::kFile) {
    data["filePath"] = cfg.mail.filePath;
  } else {
    data["relay"] = cfg.mail.host + ":" + std::to_string(cfg.mail.port);
  }
  if (auto err = (*m)->send(to, kTestTemplate, data)) return err;
  // Noted before printing, as the mail has gone out even if the output fails.
  app.recordCommit(cfg, "the test mail was sent");
  json::Object out{{"to", to}, {"mode", mailer::modeName(*mode)}, {"email_sent", true}};
  return writeValue(*app.stdOut, out, "Test email sent to " + to + ".\n", cfg.json);
}

}  // namespace verdanel::cli
