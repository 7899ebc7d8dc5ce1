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
Error confirmProduction(application& app, const std::string& action, const config& cfg);

struct obtainedPassword {
  std::string password;
  bool generated = false;
};

// Where a new password comes from.
enum class passwordSource {
  generated,      // made up by the tool (--generate-password)
  standardInput,  // the first line of standard input (--password-stdin)
  terminal,       // typed twice at the terminal without echo
};

// The source that --generate-password and --password-stdin choose; the
// caller has refused the two together.
passwordSource passwordSourceOf(bool generate, bool fromStdin);

// A new password from source. Piped and typed passwords are validated here
// (a generated one meets the rules), so the callers do not check again.
Result<obtainedPassword> obtainPassword(application& app, passwordSource source);

}  // namespace verdanel::cli
