// The audit line of a command that changes the database or sends a mail:
// who ran it, what it was, what it touched and how it ended, as key=value
// fields. It never holds a password, a token, a hash or the connection
// string's password.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace verdanel::audit {

// The operator behind the process: the login name of the session (so that
// an operator who switched to another account is still named), else the
// name of the real user id.
struct OperatorIdentity {
  std::string login;
  uid_t uid = 0;

  static OperatorIdentity current();
};

class Record {
 public:
  // Marks the run as one that is recorded, as the command path ("users
  // delete").
  void begin(std::string command) { command_ = std::move(command); }
  bool active() const { return !command_.empty(); }
  // Unmarks the run: a dry run changes nothing and is not recorded.
  void cancel() {
    command_.clear();
    targets_.clear();
  }
  const std::string& command() const { return command_; }

  // What the command touched ("email", the trimmed address); in the order
  // given.
  void target(std::string key, std::string value) { targets_.emplace_back(std::move(key), std::move(value)); }
  const std::vector<std::pair<std::string, std::string>>& targets() const { return targets_; }

  // "user=L uid=N command="..." key=value... result=ok", or with
  // "result=error error="..."" for a failure. Where the error text quotes
  // one of the secrets (as a word of its own, not inside a longer one) it
  // is replaced by "[redacted]"; the targets are written as they are. Texts that
  // are not plain words are quoted with backslash escapes, so that no value
  // can start a line or a field of its own.
  std::string line(const OperatorIdentity& who, const Error& outcome, const std::vector<std::string>& secrets) const;

 private:
  std::string command_;
  std::vector<std::pair<std::string, std::string>> targets_;
};

// What an error text may repeat from a connection string and must not
// reach the log: its password and key passphrase and, when it has one, the
// whole string (the database client quotes a malformed one back in full).
std::vector<std::string> connectionSecrets(const std::string& conninfo);

}  // namespace verdanel::audit
