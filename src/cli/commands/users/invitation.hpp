// What an invitation needs, for "users create --invite" and "users invite":
// the checks before its token is stored, and the mail that carries it.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "auth/token.hpp"
#include "cli/entry/application.hpp"
#include "cli/entry/config.hpp"
#include "cli/entry/signals.hpp"
#include "core/error.hpp"
#include "mailer/mailer.hpp"
#include "store/user_view.hpp"

namespace verdanel::cli {

// Activation tokens are valid this long; the activation mails tell the user
// three days.
inline constexpr std::chrono::hours kInvitationTTL{72};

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

// While it lives, SIGINT, SIGTERM and SIGHUP stop the mails of a change
// that has committed instead of ending the process: a relay that hangs is
// given up at once, and the command still prints the token and link it
// committed before it ends with error(). The mailer stops asking when it
// goes.
class MailInterrupt {
 public:
  explicit MailInterrupt(mailer::Mailer& mail);
  ~MailInterrupt();
  MailInterrupt(const MailInterrupt&) = delete;
  MailInterrupt& operator=(const MailInterrupt&) = delete;

  // The signal that arrived, or 0.
  int signal() const { return signals_.caught(); }
  // The command's error once a signal arrived: failedPrefix and
  // "interrupted by SIGTERM" when the mail failed (was given up), else
  // "interrupted by SIGTERM after the invitation was sent".
  Error error(const Error& sendFailure, const std::string& failedPrefix) const;

 private:
  CaughtSignals signals_;
  mailer::Mailer& mail_;
};

}  // namespace verdanel::cli
