// "users invite": a new activation token for an account not yet active,
// shown and optionally mailed.
#include "cli/commands/users/invite.hpp"

#include <memory>
#include <optional>

#include "cli/commands/account_options.hpp"
#include "cli/commands/users/account.hpp"
#include "cli/commands/users/activation_link.hpp"
#include "cli/commands/users/invitation.hpp"
#include "cli/entry/flags.hpp"

namespace verdanel::cli {

// Checks come first, then the stored token, the mail and the output; an error after recordCommit
// therefore leaves a token that exists.
Error inviteUser(const Invocation& call) {
  Application& app = call.app;
  FlagSet fs(call.path(), app.stdErr);
  AccountOptions account(fs);
  bool sendEmail = false;
  fs.boolean("send-email", &sendEmail, false, "send the invitation using configured mail settings");
  if (auto err = parseFlags(fs, call.words)) return err;
  if (auto err = account.take(call)) return err;
  const std::string& email = account.email();
  // Without --send-email this succeeds with a null mailer, so it is dereferenced only under
  // sendEmail.
  auto mail = prepareInvitation(app, call.cfg, email, sendEmail);
  if (!mail.ok()) return mail.error();

  auto issued = call.store().issueInvitation(call.ctx, email, kInvitationTTL);
  if (!issued.ok()) return account.userError(issued.error());
  const store::Invitation& inv = *issued;
  app.recordCommit(call.cfg, "the invitation token was created");

  // prepareInvitation built a link from this same base, so an unusable base URL is refused before
  // a token is stored.
  auto link = activationLink(call.cfg.webBaseURL, inv.token.plaintext);
  if (!link.ok()) return link.error();
  UserMutationOutput out;
  out.user = inv.user;
  out.activationToken = inv.token.plaintext;
  out.activationURL = *link;
  out.tokenExpiry = inv.token.expiry;
  // A mail that fails leaves the token and shows it not; one the operator
  // interrupted shows it (see users create).
  std::optional<MailInterrupt> interrupt;
  Error mailFailed;
  if (sendEmail) {
    // Declared after mail, the interrupt is destroyed first, while the mailer its destructor calls
    // still exists. It outlives this block so that signals stay caught while the result is
    // written.
    interrupt.emplace(**mail);
    mailFailed = sendInvitation(**mail, inv.user, inv.token, *link, InvitationMail::kActivation);
    if (mailFailed && interrupt->signal() == 0) {
      return Error::wrapWith("invitation token was created, but sending email failed: " + mailFailed.message(),
                             mailFailed);
    }
    out.emailSent = !mailFailed;
  }
  Error written = writeUserMutation(app, call.cfg.json, out);
  // A failed write takes precedence over the interruption. A signal caught after the mail went out
  // still makes the command fail, though the result was printed with emailSent true.
  if (written || !interrupt || interrupt->signal() == 0) return written;
  return interrupt->error(mailFailed, "invitation token was created, but sending email failed: ");
}

}  // namespace verdanel::cli
