#include "cli/commands/users/invitation.hpp"

#include "cli/commands/users/activation_link.hpp"

namespace verdanel::cli {

Result<std::unique_ptr<mailer::Mailer>> prepareInvitation(Application& app, const Config& cfg, const std::string& email,
                                                          bool sendEmail) {
  // A token of the alphabet the store's tokens use stands in for the one
  // not yet made; the real link differs only in it.
  if (auto link = activationLink(cfg.webBaseURL, std::string(26, 'A')); !link.ok()) return link.error();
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

}  // namespace verdanel::cli
