// The pieces the account and membership commands share: printing an
// account, printing the result of a change with its one-time secrets and
// the invitation mail.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "auth/token.hpp"
#include "cli/application.hpp"
#include "cli/commands.hpp"
#include "cli/config.hpp"
#include "cli/user_json.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "mailer/mailer.hpp"
#include "store/admin_store.hpp"

namespace verdanel::cli {

// Activation tokens are valid this long; the activation mails tell the user
// three days.
inline constexpr std::chrono::hours kInvitationTTL{72};

// The two application roles an account can hold.
bool isApplicationRole(const std::string& role);
inline constexpr const char* kApplicationRoleMessage = "role must be application:user or application:admin";

// The operator's text for the store's LastOwner error: the address and the
// garden that would be left without an owner.
Error lastOwnerRefusal(const std::string& email, const Error& err);

// One account: JSON, or five aligned lines (id, name, e-mail, active, role).
Error writeUser(Application& app, const Config& cfg, const store::UserView& user);

// The address of a command that takes one account's address alone: parsed
// as its only option, trimmed, recorded for the audit and checked; in
// production the operator confirms "<action> <address>" first when an
// action is named.
Result<std::string> accountAddress(const Invocation& call, const std::string& action = "");

// The account and the secrets the command made. Every write error is
// reported: a password or token that never reached the operator must not
// end in success.
Error writeUserMutation(Application& app, const Config& cfg, const UserMutationOutput& out);

// What an invitation checks before its token is stored, so that a token
// nobody can receive is never written: the activation link can be built
// and, when it is to be mailed (sendEmail), the mail builder takes the
// address and the mailer is built and opened (in file mode: the mail file
// passed its checks). Returns the open mailer, or none without sendEmail.
Result<std::unique_ptr<mailer::Mailer>> prepareInvitation(Application& app, const Config& cfg, const std::string& email,
                                                          bool sendEmail);

// The mail an invitation sends: the welcome mail for a new account, the
// activation mail for an existing one.
enum class InvitationMail { kWelcome, kActivation };

// Mails the token and link to the account's address with the mailer from
// prepareInvitation.
Error sendInvitation(mailer::Mailer& mail, const store::UserView& user, const auth::Token& token,
                     const std::string& link, InvitationMail kind);

}  // namespace verdanel::cli
