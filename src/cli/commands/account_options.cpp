#include "cli/commands/account_options.hpp"

#include "cli/commands/checks.hpp"
#include "core/text.hpp"

namespace verdanel::cli {

AccountOptions::AccountOptions(FlagSet& fs) { fs.string("email", &typed_, "", "email address (required)"); }

void AccountOptions::record(const Invocation& call) {
  email_ = trimSpace(typed_);
  if (call.app.audit.active()) call.app.audit.target("email", email_);
}

Error AccountOptions::check() const { return validateEmail(email_); }

Error AccountOptions::take(const Invocation& call) {
  record(call);
  return check();
}

Error AccountOptions::userError(const Error& err) const { return cli::userError(email_, err); }

}  // namespace verdanel::cli
