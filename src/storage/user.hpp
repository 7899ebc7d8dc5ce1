// The account record and its validation rules.
#pragma once

#include <cstdint>
#include <string>

#include "auth/password.hpp"
#include "core/time.hpp"
#include "validate/validator.hpp"

namespace verdanel::storage {

using ApplicationRole = std::string;

struct User {
  int64_t ID = 0;
  Timestamp CreatedAt;
  Timestamp UpdatedAt;
  std::string Name;
  std::string Email;
  auth::Password Password;
  bool Activated = false;
  ApplicationRole Role;
};

// Writes at most one message under "name". Does not trim.
void ValidateName(validate::Validator& v, const std::string& name);

// Writes at most one message under "email". Does not trim.
void ValidateEmail(validate::Validator& v, const std::string& email);

// The whole account rule set. The user's password must hold a hash; a record
// without one is a programming error and aborts the process.
void ValidateUser(validate::Validator& v, const User& user);

}  // namespace verdanel::storage
