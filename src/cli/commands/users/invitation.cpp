#include "cli/commands/users/invitation.hpp"

#include "cli/commands/users/activation_link.hpp"
#include "curl/url.hpp"

namespace verdanel::cli {

namespace {

// In production a link that works on the server alone, or that carries the
// token in the clear, is said beside the result.
void warnAboutLink(Application& app, const std::string& base) {
  auto url = curl::Url::parse(base);
  if (!url.ok()) return;
  auto scheme = url->part(curl::UrlPart::kScheme);
  auto host = url->part(curl::UrlPart::kHost);
  if (host.ok() && *host && curl::isLoopbackHost(**host)) {
    app.warnings.push_back("the activation link points to this machine (" + base +
                           "): users elsewhere cannot open it; set VERDANEL_WEB_BASE_URL");
  } else if (scheme.ok() && *scheme && **scheme == "http") {
    app.warnings.push_back("the activation link is plain http (" + base +
                           "): the token crosses the network unencrypted");
  }
}

}  // namespace

Result<std::unique_ptr<mailer::Mailer>> prepareInvitation(Application& app, const Config& cfg, const std::string& email,
                                                          bool sendEmail) {
  // A token of the alphabet the store's tokens use stands in for the one
  // not yet made; the real link differs only in it.
  if (auto link = activationLink(cfg.webBaseURL, std::string(26, 'A')); !link.ok()) return link.error();
  if (isProduction(cfg)) warnAboutLink(app, cfg.webBaseURL);
  if (!sendEmail) return std::unique_ptr<mailer::Mailer>();
  if (auto err = mailer::checkRecipient(email)) return err;
  auto m = app.newMailer(cfg.mail);
  if (!m.ok()) return m.error();
  if (auto err = (*m)->open()) return err;
  return std::move(m).value();
}

Error sendInvitation(mailer::Mailer& mail, const store::UserView& user, const auth::Token& token,
                     const std::string& link, InvitationMail kind) {
  mailer::TemplateData data{
      {"activationToken", token.plaintext},
      {"activationURL", link},
      {"userID", user.id},
  };
  return mail.send(user.email, kind == InvitationMail::kWelcome ? "user_welcome.tmpl" : "token_activation.tmpl", data);
}

MailInterrupt::MailInterrupt(mailer::Mailer& mail) : signals_({SIGINT, SIGTERM, SIGHUP}), mail_(mail) {
  mail_.stopWhen([this] { return signals_.caught() != 0; });
}

MailInterrupt::~MailInterrupt() { mail_.stopWhen({}); }

Error MailInterrupt::error(const Error& sendFailure, const std::string& failedPrefix) const {
  const std::string by = "interrupted by " + signalName(signal());
  if (sendFailure) return Error::wrapWith(failedPrefix + by, sendFailure);
  return Error::make(by + " after the invitation was sent");
}

}  // namespace verdanel::cli
