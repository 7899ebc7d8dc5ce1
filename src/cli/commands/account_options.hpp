// The options that name one account, for every command that takes one:
// registered on the command's option set, trimmed, recorded for the audit
// and checked in one place, with the operator's texts for an account the
// store does not know. Today an account is named by its address (--email).
#pragma once

#include <string>

#include "cli/entry/flags.hpp"
#include "cli/entry/invocation.hpp"
#include "core/error.hpp"

namespace verdanel::cli {

class AccountOptions {
 public:
  // Registers --email on fs.
  explicit AccountOptions(FlagSet& fs);

  // After parsing: trims the address and, when the command is audited,
  // records it as the target "email". Separate from check, so that a
  // command records all its targets before it checks any.
  void record(const Invocation& call);
  // "email must be provided", "email must be a valid email address".
  Error check() const;
  // record, then check.
  Error take(const Invocation& call);

  // The trimmed address (after record), and the address as typed.
  const std::string& email() const { return email_; }
  const std::string& typed() const { return typed_; }

  // The store's user-not-found and already-active errors in the operator's
  // words, naming the account; any other error unchanged.
  Error userError(const Error& err) const;

 private:
  std::string typed_;
  std::string email_;
};

}  // namespace verdanel::cli
