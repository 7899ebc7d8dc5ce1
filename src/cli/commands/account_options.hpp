// The options that name one account, for every command that takes one:
// registered on the command's option set, trimmed, recorded for the audit
// and checked in one place, with the operator's texts for an account the
// store does not know. The first commands name an account by its address
// (--email); the later ones also by its id (--id, or --user-id where the
// command names a garden as well), exactly one of the two.
#pragma once

#include <cstdint>
#include <string>

#include "cli/entry/flags.hpp"
#include "cli/entry/invocation.hpp"
#include "core/error.hpp"
#include "store/admin_store.hpp"

namespace verdanel::cli {

class AccountOptions {
 public:
  // Registers --email on fs.
  explicit AccountOptions(FlagSet& fs);
  // Registers --email and the id option (such as "id") on fs.
  AccountOptions(FlagSet& fs, const char* idOption);

  // After parsing: trims the address and, when the command is audited,
  // records it as the target "email" (or the id as the target named after
  // its option). Separate from check, so that a command records all its
  // targets before it checks any.
  void record(const Invocation& call);
  // "email must be provided", "email must be a valid email address"; with
  // an id option, "exactly one of --email or --id is required" and "id must
  // be a positive integer" first.
  Error check() const;
  // record, then check.
  Error take(const Invocation& call);

  // The trimmed address (after record), and the address as typed.
  const std::string& email() const { return email_; }
  const std::string& typed() const { return typed_; }
  // Whether the account is named by its id, and the account for the store.
  bool byID() const { return id_ != 0; }
  store::UserRef ref() const { return byID() ? store::UserRef::byID(id_) : store::UserRef::byEmail(email_); }
  // How the messages name the account: its address, or "with id 42".
  std::string who() const;

  // The store's user-not-found and already-active errors in the operator's
  // words, naming the account as given ("no user found with id 42"); any
  // other error unchanged.
  Error userError(const Error& err) const;

 private:
  std::string typed_;
  std::string email_;
  const char* idOption_ = nullptr;
  int64_t id_ = 0;
};

}  // namespace verdanel::cli
