// The mail command group: "mail test" sends a short message through the
// configured mailer, the same way the invitations go, so that broken mail
// settings show up before the first invitation is lost.
#include "cli/checks.hpp"
#include "cli/commands.hpp"
#include "cli/flags.hpp"
#include "cli/output.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "validate/validator.hpp"

namespace verdanel::cli {

namespace {

constexpr const char* kTestTemplate = "admin_test_message.tmpl";

}  // namespace

Error testMail(const invocation& call) {
  application& app = call.app;
  const config& cfg = call.cfg;
  app.audit.begin(call.path());
  FlagSet fs(call.path(), app.stderr_);
  std::string to;
  fs.String("to", &to, "", "recipient address (required)");
  if (auto err = parseFlags(fs, call.words)) return err;
  to = trimSpace(to);
  app.audit.target("to", to);
  validate::Validator v;
  v.Check(!to.empty(), "to", "must be provided");
  v.Check(validate::Matches(to, validate::EmailRX()), "to", "must be a valid email address");
  if (!v.Valid()) return validationError(v.Errors);

  auto m = app.newMailer(cfg.mail);
  if (!m.ok()) return m.error();
  auto mode = mailer::parseMode(cfg.mail.Mode);
  if (!mode.ok()) return mode.error();
  mailer::TemplateData data{
      {"mode", std::string(mailer::modeName(*mode))},
      {"sentAt", Timestamp::now().rfc3339Seconds()},
  };
  if (*mode == mailer::Mode::kFile) {
    data["filePath"] = cfg.mail.FilePath;
  } else {
    data["relay"] = cfg.mail.Host + ":" + std::to_string(cfg.mail.Port);
  }
  if (auto err = (*m)->Send(to, kTestTemplate, data)) return err;
  json::Object out{{"to", to}, {"mode", mailer::modeName(*mode)}, {"email_sent", true}};
  return writeValue(*app.stdout_, out, "Test email sent to " + to + ".\n", cfg);
}

}  // namespace verdanel::cli
