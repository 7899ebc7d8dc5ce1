/*
 * Creates one account and, when it is invited, its activation token and optionally a mail. The
 * flag checks, the password and the mailer all come before the store is asked, so a refusal up to
 * that point leaves no account behind. Once the store has succeeded, later steps only deliver and
 * report, and their failures do not undo the account. What the operator is to see gathers in one
 * output record, written at the end.
 */
#include "cli/commands/users/create.hpp"

#include <memory>
#include <optional>

#include "cli/commands/checks.hpp"
#include "cli/commands/prompts.hpp"
#include "cli/commands/users/account.hpp"
#include "cli/commands/users/activation_link.hpp"
#include "cli/commands/users/invitation.hpp"
#include "cli/entry/flags.hpp"
#include "core/text.hpp"
#include "store/errors.hpp"

namespace verdanel::cli {

Error createUser(const Invocation& call) {
  Application& app = call.app;
  FlagSet fs(call.path(), app.stdErr);
  std::string name, email, role;
  bool active = false, invite = false, generate = false, fromStdin = false, sendEmail = false;
  fs.string("name", &name, "", "display name (required)");
  fs.string("email", &email, "", "email address (required)");
  fs.string("role", &role, "application:user", "application role");
  fs.boolean("active", &active, false, "create an activated account");
  fs.boolean("invite", &invite, false, "create an activation token");
  fs.boolean("generate-password", &generate, false, "generate a secure password");
  fs.boolean("password-stdin", &fromStdin, false, "read the password from standard input");
  fs.boolean("send-email", &sendEmail, false, "send the invitation using configured mail settings");
  if (auto err = parseFlags(fs, call.words)) return err;
  name = trimSpace(name);
  email = trimSpace(email);
  role = trimSpace(role);
  app.audit.target("email", email);

  // Equal values mean that both flags were given or neither was. Past this check active is the
  // opposite of invite.
  if (invite == active)
    return Error::make("exactly one of --active or --invite is required").classed(ErrorClass::kUsage);
  if (sendEmail && !invite) return Error::make("--send-email requires --invite").classed(ErrorClass::kUsage);
  if (generate && fromStdin)
    return Error::make("--generate-password and --password-stdin are mutually exclusive").classed(ErrorClass::kUsage);
  if (auto err = validateIdentity(name, email)) return err;
  if (!store::isApplicationRole(role)) return Error::make(kApplicationRoleMessage).classed(ErrorClass::kUsage);
  // Invited accounts get a password too; the store is asked only once every
  // local check has passed and the token is known to be deliverable.
  auto password = obtainPassword(app, passwordSourceOf(generate, fromStdin));
  if (!password.ok()) return password.error();
  // Stays null for an active account. It is declared before interrupt, which is handed the mailer,
  // and so is destroyed after it.
  std::unique_ptr<mailer::Mailer> mail;
  if (invite) {
    auto prepared = prepareInvitation(app, call.cfg, email, sendEmail);
    if (!prepared.ok()) return prepared.error();
    mail = std::move(prepared).value();
  }
  auto hash = auth::PendingHash::start(password->password, hashPassword);

  store::CreateUserInput in;
  in.name = name;
  in.email = email;
  in.passwordHash = hash;
  in.activated = active;
  in.role = role;
  in.invite = invite;
  in.tokenTTL = kInvitationTTL;
  auto created = call.store().createUser(call.ctx, in);
  if (!created.ok()) {
    // No lookup precedes the call: a taken address shows up as this error from the store, which is
    // then worded with the address.
    if (created.error().is(store::kErrDuplicateEmail)) {
      return Error::wrapWith("a user with email " + email + " already exists", created.error());
    }
    return created.error();
  }
  const store::CreateUserResult& res = *created;
  // Recorded ahead of the link, the mail and the output, since each of them can still return early
  // although the account exists.
  app.recordCommit(call.cfg, "the account was created");

  UserMutationOutput out;
  out.user = res.user;
  // A password made here has to be shown, as the operator has not seen it; one the operator
  // supplied is not repeated.
  if (password->generated) out.generatedPassword = password->password;
  // From here on the account and its token are committed; a failure leaves
  // them in place and shows neither secret (invite and reset-password
  // replace both). Only an interrupted mail still shows them: the operator
  // stopped the command, the relay did not refuse.
  std::optional<MailInterrupt> interrupt;
  Error mailFailed;
  if (res.token) {
    out.activationToken = res.token->plaintext;
    auto link = activationLink(call.cfg.webBaseURL, res.token->plaintext);
    if (!link.ok()) return link.error();
    out.activationURL = *link;
    out.tokenExpiry = res.token->expiry;
    if (sendEmail) {
      // Set up before the send, so that afterwards a signal can be told from an ordinary mail
      // failure.
      interrupt.emplace(*mail);
      mailFailed = sendInvitation(*mail, res.user, *res.token, *link, InvitationMail::kWelcome);
      // Signal 0 means that nothing interrupted the send, and the command ends here without
      // output. After a signal the failure stays in mailFailed and the output is still written.
      if (mailFailed && interrupt->signal() == 0) {
        return Error::wrapWith("user was created, but sending invitation failed: " + mailFailed.message(), mailFailed);
      }
      out.emailSent = !mailFailed;
    }
  }
  Error written = writeUserMutation(app, call.cfg.json, out);
  // A failed write outranks the interrupt. If a signal came but the mail still went out, the
  // output has emailSent true and the command nevertheless returns the interrupt's error.
  if (written || !interrupt || interrupt->signal() == 0) return written;
  return interrupt->error(mailFailed, "user was created, but sending invitation failed: ");
}

}  // namespace verdanel::cli
