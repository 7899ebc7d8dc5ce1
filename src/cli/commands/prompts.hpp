// Questions to the operator: the production confirmation and the entry of a
// new password, and the hash of the password obtained. Prompts go to the
// application's stderr, answers come from its stdin.
#pragma once

#include <string>

#include "cli/entry/application.hpp"
#include "cli/entry/config.hpp"
#include "cli/entry/invocation.hpp"
#include "core/error.hpp"

namespace verdanel::cli {

// In production (any case) without -yes, asks "Production: <action>.
// Continue? [y/N] " and proceeds only on the answer y (any case, blanks
// ignored); otherwise nothing is asked.
Error confirmProduction(Application& app, const std::string& action, const Config& cfg);
// Whether confirmProduction would ask: production without -yes.
bool productionAsks(const Config& cfg);

// The production confirmation of a command whose row names an action: the
// row's text with each {key} replaced by the value the command recorded for
// the audit under key ("delete user {email}" becomes "delete user
// a@example.org"). Nothing is asked for a row without one.
Error confirmChange(const Invocation& call);

struct ObtainedPassword {
  std::string password;
  bool generated = false;
};

// Where a new password comes from.
enum class PasswordSource {
  kGenerated,      // made up by the tool (--generate-password)
  kStandardInput,  // the first line of standard input (--password-stdin)
  kTerminal,       // typed twice at the terminal without echo
};

// The source that --generate-password and --password-stdin choose; the
// caller has refused the two together.
PasswordSource passwordSourceOf(bool generate, bool fromStdin);

// A new password from source. Piped and typed passwords are validated here
// (a generated one meets the rules), so the callers do not check again.
Result<ObtainedPassword> obtainPassword(Application& app, PasswordSource source);

// The plaintext's 60-byte bcrypt hash. The plaintext is not validated here:
// obtainPassword validates every password the operator gives.
Result<std::string> hashPassword(const std::string& plaintext);

}  // namespace verdanel::cli
