// "users invite": a new activation token for an account not yet active,
// shown and optionally mailed.
#include "cli/commands/users/invite.hpp"

#include <memory>

#include "cli/commands/account_options.hpp"
#include "cli/commands/users/account.hpp"
#include "cli/commands/users/activation_link.hpp"
#include "cli/commands/users/invitation.hpp"
#include "cli/entry/flags.hpp"

namespace verdanel::cli {

Error inviteUser(const Invocation& call) {
  Application& app = call.app;
  FlagSet fs(call.path(), app.stdErr);
  AccountOptions account(fs);
  bool sendEmail = false;
  fs.boolean("send-email", &sendEmail, false, "send the invitation using configured mail settings");
  if (auto err = parseFlags(fs, call.words)) return err;
  if (auto err = account.take(call)) return err;
  const std::string& email = account.email();
  auto mail = prepareInvitation(app, call.cfg, email, sendEmail);
  if (!mail.ok()) return mail.error();

  auto issued = call.store().issueInvitation(call.ctx, email, kInvitationTTL);
  if (!issued.ok()) return account.userError(issued.error());
  const store::Invitation& inv = *issued;
  app.recordCommit(call.cfg, "the invitation token was created");

  auto link = activationLink(call.cfg.webBaseURL, inv.token.plaintext);
  if (!link.ok()) return link.error();
  UserMutationOutput out;
  out.user = inv.user;
  out.activationToken = inv.token.plaintext;
  out.activationURL = *link;
  out.tokenExpiry = inv.token.expiry;
  if (sendEmail) {
    if (auto err = sendInvitation(**mail, inv.user, inv.token, *link, InvitationMail::kActivation)) {
      return Error::wrapWith("invitation token was created, but sending email failed: " + err.message(), err);
    }
    out.emailSent = true;
  }
  return writeUserMutation(app, call.cfg.json, out);
}

}  // namespace verdanel::cli
