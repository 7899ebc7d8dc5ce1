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

// Runs the checks from cheap to costly and stops at the first failure. Callers must call it before
// the store creates a token, and must pass the same sendEmail they later test before using the
// mailer.
Result<std::unique_ptr<mailer::Mailer>> prepareInvitation(Application& app, const Config& cfg, const std::string& email,
                                                          bool sendEmail) {
  // A token of the alphabet the store's tokens use stands in for the one
  // not yet made; the real link differs only in it.
  if (auto link = activationLink(cfg.webBaseURL, std::string(26, 'A')); !link.ok()) return link.error();
  // Success with a null pointer: ok() alone does not mean there is a mailer to dereference.
  if (!sendEmail) return std::unique_ptr<mailer::Mailer>();
  // The address is checked before a mailer is built, so a rejected recipient opens nothing.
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
  // The recipient is the address in the account record the store returned, not the text typed on
  // the command line. Both templates get the same three values.
  return mail.send(user.email, kind == InvitationMail::kWelcome ? "user_welcome.tmpl" : "token_activation.tmpl", data);
}

// As text, the account lines go out first and the secrets follow in a single write; if the account
// lines fail, the secrets are not attempted and the error is returned.
Error writeUserMutation(Application& app, const Config& cfg, const UserMutationOutput& out) {
  if (cfg.json) return writeJSON(*app.stdOut, userMutationJSON(out));
  if (auto err = writeUser(app, cfg, out.user)) return err;
  std::string extra;
  if (!out.generatedPassword.empty()) extra += "Generated password: " + out.generatedPassword + "\n";
  if (!out.activationToken.empty()) {
    extra += "Activation token: " + out.activationToken + "\n";
    // The link starts from the configured base URL, so it is shown in terminal form, while the
    // token and the password are printed exactly as they are.
    extra += "Activation URL: " + terminalText(out.activationURL) + "\n";
    // A token without an expiry still gets its line, with nothing after the label.
    extra += "Token expires: " + (out.tokenExpiry ? out.tokenExpiry->rfc3339Seconds() : std::string()) + "\n";
  }
  if (out.emailSent) extra += "Invitation email sent.\n";
  // Reached after a reset with a password the operator supplied: there is no secret to show, so
  // the account lines are the whole output.
  if (extra.empty()) return {};
  return app.stdOut->write(extra);
}

// Everything that can be checked locally comes before issueInvitation, which stores the token. A
// failure after that call returns an error without printing the token, though it stays stored;
// running the command again issues a new one.
Error inviteUser(const Invocation& call) {
  Application& app = call.app;
  app.audit.begin(call.path());
  FlagSet fs(call.path(), app.stdErr);
  std::string email;
  bool sendEmail = false;
  fs.string("email", &email, "", "email address (required)");
  fs.boolean("send-email", &sendEmail, false, "send the invitation using configured mail settings");
  if (auto err = parseFlags(fs, call.words)) return err;
  email = trimSpace(email);
  app.audit.target("email", email);
  if (auto err = validateEmail(email)) return err;
  auto mail = prepareInvitation(app, call.cfg, email, sendEmail);
  if (!mail.ok()) return mail.error();

  auto issued = call.store().issueInvitation(call.ctx, email, kInvitationTTL);
  if (!issued.ok()) return userError(email, issued.error());
  const store::Invitation& inv = *issued;

  // prepareInvitation built a link from the same base URL with a placeholder; this one carries the
  // issued token.
  auto link = activationLink(call.cfg.webBaseURL, inv.token.plaintext);
  if (!link.ok()) return link.error();
  UserMutationOutput out;
  out.user = inv.user;
  out.activationToken = inv.token.plaintext;
  out.activationURL = *link;
  out.tokenExpiry = inv.token.expiry;
  if (sendEmail) {
    // The double dereference goes through the Result and then the pointer, which is non-null here
    // because the same sendEmail was given to prepareInvitation.
    if (auto err = sendInvitation(**mail, inv.user, inv.token, *link, InvitationMail::kActivation)) {
      return Error::wrapWith("invitation token was created, but sending email failed: " + err.message(), err);
    }
    out.emailSent = true;
  }
  return writeUserMutation(app, call.cfg, out);
}

// The options are checked before the operator is asked anything, and the store is called only once
// the confirmation and the password are both in hand.
Error resetPassword(const Invocation& call) {
  Application& app = call.app;
  app.audit.begin(call.path());
  FlagSet fs(call.path(), app.stdErr);
  std::string email;
  bool generate = false, fromStdin = false;
  fs.string("email", &email, "", "email address (required)");
  fs.boolean("generate-password", &generate, false, "generate a secure password");
  fs.boolean("password-stdin", &fromStdin, false, "read the password from standard input");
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
  // The hash is handed to the store still pending, so the store call can begin while it is being
  // computed.
  auto hash = auth::PendingHash::start(password->password, hashPassword);

  auto user = call.store().resetPassword(call.ctx, email, hash);
  if (!user.ok()) return userError(email, user.error());
  UserMutationOutput out;
  out.user = *user;
  // Only a generated password is shown; one the operator supplied is already known to them and
  // stays out of the output.
  if (password->generated) out.generatedPassword = password->password;
  return writeUserMutation(app, call.cfg, out);
}

}  // namespace verdanel::cli
