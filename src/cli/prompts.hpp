// Questions to the operator: the production confirmation and the entry of a
// new password. Prompts go to the application's stderr, answers come from its
// stdin.
#pragma once

#include <string>

#include "cli/application.hpp"
#include "cli/config.hpp"
#include "core/error.hpp"

namespace verdanel::cli {

// In production (any case) without -yes, asks "Production: <action>.
// Continue? [y/N] " and proceeds only on the answer y (any case, blanks
// ignored); otherwise nothing is asked.
Error confirmProduction(Application& app, const std::string& action, const Config& cfg);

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

}  // namespace verdanel::cli
