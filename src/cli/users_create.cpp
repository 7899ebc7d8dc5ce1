// "users create": an account activated at once, or inactive with an
// activation token and optionally a welcome mail.
#include <memory>

#include "cli/activation_link.hpp"
#include "cli/checks.hpp"
#include "cli/flags.hpp"
#include "cli/prompts.hpp"
#include "cli/users_command.hpp"
#include "core/text.hpp"
#include "storage/errors.hpp"

namespace verdanel::cli {

Error createUser(const invocation& call) {
  application& app = call.app;
  app.audit.begin(call.path());
  FlagSet fs(call.path(), app.stderr_);
  std::string name, email, role;
  bool active = false, invite = false, generate = false, fromStdin = false, sendEmail = false;
  fs.String("name", &name, "", "display name (required)");
  fs.String("email", &email, "", "email address (required)");
  fs.String("role", &role, "application:user", "application role");
  fs.Bool("active", &active, false, "create an activated account");
  fs.Bool("invite", &invite, false, "create an activation token");
  fs.Bool("generate-password", &generate, false, "generate a secure password");
  fs.Bool("password-stdin", &fromStdin, false, "read the password from standard input");
  fs.Bool("send-email", &sendEmail, false, "send the invitation using configured mail settings");
  if (auto err = parseFlags(fs, call.words)) return err;
  name = trimSpace(name);
  email = trimSpace(email);
  role = trimSpace(role);
  app.audit.target("email", email);

  if (invite == active) return Error::make("exactly one of --active or --invite is required");
  if (sendEmail && !invite) return Error::make("--send-email requires --invite");
  if (generate && fromStdin) return Error::make("--generate-password and --password-stdin are mutually exclusive");
  if (auto err = validateIdentity(name, email)) return err;
  if (!isApplicationRole(role)) return Error::make(kApplicationRoleMessage);
  // Invited accounts get a password too; the store is asked only once every
  // local check has passed and the token is known to be deliverable.
  auto password = obtainPassword(app, passwordSourceOf(generate, fromStdin));
  if (!password.ok()) return password.error();
  std::unique_ptr<mailer::Mailer> mail;
  if (invite) {
    auto prepared = prepareInvitation(app, call.cfg, email, sendEmail);
    if (!prepared.ok()) return prepared.error();
    mail = std::move(prepared).value();
  }
  auto hash = auth::PendingHash::start(password->password, hashPassword);

  store::createUserInput in;
  in.Name = name;
  in.Email = email;
  in.PasswordHash = hash;
  in.Activated = active;
  in.Role = role;
  in.Invite = invite;
  in.TokenTTL = kInvitationTTL;
  auto created = call.store().CreateUser(call.ctx, in);
  if (!created.ok()) {
    if (created.error().is(storage::ErrDuplicateEmail)) {
      return Error::wrapWith("a user with email " + email + " already exists", created.error());
    }
    return created.error();
  }
  const store::createUserResult& res = *created;

  userMutationOutput out;
  out.User = res.User;
  if (password->generated) out.GeneratedPassword = password->password;
  // From here on the account and its token are committed; a failure leaves
  // them in place and shows neither secret (invite and reset-password
  // replace both).
  if (res.Token) {
    out.ActivationToken = res.Token->Plaintext;
    auto link = activationLink(call.cfg.webBaseURL, res.Token->Plaintext);
    if (!link.ok()) return link.error();
    out.ActivationURL = *link;
    out.TokenExpiry = res.Token->Expiry;
    if (sendEmail) {
      if (auto err = sendInvitation(*mail, res.User, *res.Token, *link, invitationMail::welcome)) {
        return Error::wrapWith("user was created, but sending invitation failed: " + err.message(), err);
      }
      out.EmailSent = true;
    }
  }
  return writeUserMutation(app, call.cfg, out);
}

}  // namespace verdanel::cli
