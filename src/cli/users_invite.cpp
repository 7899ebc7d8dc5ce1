// "users invite", "users reset-password", and what account creation shares
// with them: printing a change with its secrets and the invitation mail.
#include <memory>

#include "cli/activation_link.hpp"
#include "cli/checks.hpp"
#include "cli/flags.hpp"
#include "cli/prompts.hpp"
#include "cli/users_command.hpp"
#include "core/text.hpp"
#include "mailer/mailer.hpp"

namespace verdanel::cli {

Result<std::unique_ptr<mailer::Mailer>> prepareInvitation(application& app, const config& cfg,
                                                          const std::string& email, bool sendEmail) {
  // A token of the alphabet the store's tokens use stands in for the one
  // not yet made; the real link differs only in it.
  if (auto link = activationLink(cfg.webBaseURL, std::string(26, 'A')); !link.ok()) return link.error();
  if (!sendEmail) return std::unique_ptr<mailer::Mailer>();
  if (auto err = mailer::CheckRecipient(email)) return err;
  auto m = app.newMailer(cfg.mail);
  if (!m.ok()) return m.error();
  if (auto err = (*m)->Open()) return err;
  return std::move(m).value();
}

Error sendInvitation(mailer::Mailer& mail, const store::userView& user, const auth::Token& token,
                     const std::string& link, invitationMail kind) {
  mailer::TemplateData data{
      {"activationToken", token.Plaintext},
      {"activationURL", link},
      {"userID", user.ID},
  };
  return mail.Send(user.Email, kind == invitationMail::welcome ? "user_welcome.tmpl" : "token_activation.tmpl", data);
}

Error writeUserMutation(application& app, const config& cfg, const userMutationOutput& out) {
  if (cfg.json) return writeJSON(*app.stdout_, userMutationJSON(out));
  if (auto err = writeUser(app, cfg, out.User)) return err;
  std::string extra;
  if (!out.GeneratedPassword.empty()) extra += "Generated password: " + out.GeneratedPassword + "\n";
  if (!out.ActivationToken.empty()) {
    extra += "Activation token: " + out.ActivationToken + "\n";
    extra += "Activation URL: " + terminalText(out.ActivationURL) + "\n";
    extra += "Token expires: " + (out.TokenExpiry ? out.TokenExpiry->rfc3339Seconds() : std::string()) + "\n";
  }
  if (out.EmailSent) extra += "Invitation email sent.\n";
  if (extra.empty()) return {};
  return app.stdout_->write(extra);
}

Error inviteUser(const invocation& call) {
  application& app = call.app;
  app.audit.begin(call.path());
  FlagSet fs(call.path(), app.stderr_);
  std::string email;
  bool sendEmail = false;
  fs.String("email", &email, "", "email address (required)");
  fs.Bool("send-email", &sendEmail, false, "send the invitation using configured mail settings");
  if (auto err = parseFlags(fs, call.words)) return err;
  email = trimSpace(email);
  app.audit.target("email", email);
  if (auto err = validateEmail(email)) return err;
  auto mail = prepareInvitation(app, call.cfg, email, sendEmail);
  if (!mail.ok()) return mail.error();

  auto issued = call.store().IssueInvitation(call.ctx, email, kInvitationTTL);
  if (!issued.ok()) return userError(email, issued.error());
  const store::invitation& inv = *issued;

  auto link = activationLink(call.cfg.webBaseURL, inv.Token.Plaintext);
  if (!link.ok()) return link.error();
  userMutationOutput out;
  out.User = inv.User;
  out.ActivationToken = inv.Token.Plaintext;
  out.ActivationURL = *link;
  out.TokenExpiry = inv.Token.Expiry;
  if (sendEmail) {
    if (auto err = sendInvitation(**mail, inv.User, inv.Token, *link, invitationMail::activation)) {
      return Error::wrapWith("invitation token was created, but sending email failed: " + err.message(), err);
    }
    out.EmailSent = true;
  }
  return writeUserMutation(app, call.cfg, out);
}

Error resetPassword(const invocation& call) {
  application& app = call.app;
  app.audit.begin(call.path());
  FlagSet fs(call.path(), app.stderr_);
  std::string email;
  bool generate = false, fromStdin = false;
  fs.String("email", &email, "", "email address (required)");
  fs.Bool("generate-password", &generate, false, "generate a secure password");
  fs.Bool("password-stdin", &fromStdin, false, "read the password from standard input");
  if (auto err = parseFlags(fs, call.words)) return err;
  email = trimSpace(email);
  app.audit.target("email", email);
  if (auto err = validateEmail(email)) return err;
  if (generate && fromStdin) return Error::make("--generate-password and --password-stdin are mutually exclusive");
  // Asked before the password: a piped answer is the first line of stdin,
  // the password the next.
  if (auto err = confirmProduction(app, "reset password for " + email, call.cfg)) return err;

  auto password = obtainPassword(app, passwordSourceOf(generate, fromStdin));
  if (!password.ok()) return password.error();
  auto hash = auth::PendingHash::start(password->password, hashPassword);

  auto user = call.store().ResetPassword(call.ctx, email, hash);
  if (!user.ok()) return userError(email, user.error());
  userMutationOutput out;
  out.User = *user;
  if (password->generated) out.GeneratedPassword = password->password;
  return writeUserMutation(app, call.cfg, out);
}

}  // namespace verdanel::cli
