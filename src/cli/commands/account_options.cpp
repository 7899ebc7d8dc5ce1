/*
 * Keeps the account a command was asked to act on, named by its address or, where the command
 * registers an id option, by its id. The option set writes typed_ and id_ through pointers taken
 * in the constructors, so the object has to stay in place until parsing is done. record then
 * derives email_, which check, who and userError read, so it comes before them.
 */
#include "cli/commands/account_options.hpp"

#include "cli/commands/checks.hpp"
#include "core/text.hpp"

namespace verdanel::cli {

AccountOptions::AccountOptions(FlagSet& fs) { fs.string("email", &typed_, "", "email address (required)"); }

AccountOptions::AccountOptions(FlagSet& fs, const char* idOption) : idOption_(idOption) {
  fs.string("email", &typed_, "", std::string("email address (or --") + idOption + ")");
  fs.integer(idOption, &id_, 0, "user ID (or --email)");
}

void AccountOptions::record(const Invocation& call) {
  email_ = trimSpace(typed_);
  if (!call.app.audit.active()) return;
  if (idOption_ != nullptr && id_ != 0) {
    call.app.audit.target(idOption_, std::to_string(id_));
  } else {
    call.app.audit.target("email", email_);
  }
}

Error AccountOptions::check() const {
  if (idOption_ != nullptr) {
    // An id of 0 is the option's default: it names no account.
    if ((id_ != 0) == !typed_.empty()) {
      return Error::make(std::string("exactly one of --email or --") + idOption_ + " is required")
          .classed(ErrorClass::kUsage);
    }
    if (id_ < 0) return Error::make(std::string(idOption_) + " must be a positive integer").classed(ErrorClass::kUsage);
    if (id_ > 0) return {};
  }
  return validateEmail(email_);
}

Error AccountOptions::take(const Invocation& call) {
  record(call);
  return check();
}

std::string AccountOptions::who() const { return byID() ? "with id " + std::to_string(id_) : email_; }

Error AccountOptions::userError(const Error& err) const {
  if (byID() && err.is(store::kErrUserNotFound))
    return Error::wrapWith("no user found with id " + std::to_string(id_), err);
  if (byID() && err.is(store::kErrUserAlreadyActive))
    return Error::wrapWith("user " + who() + " is already active", err);
  return cli::userError(email_, err);
}

}  // namespace verdanel::cli
