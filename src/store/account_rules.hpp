// The rules of an account's name and address (its password's are
// auth::Password's).
#pragma once

#include <string>

#include "validate/validator.hpp"

namespace verdanel::store {

using ApplicationRole = std::string;

// The two application roles an account can hold.
bool isApplicationRole(const std::string& role);

// Writes at most one message under "name". Does not trim.
void validateName(validate::Validator& v, const std::string& name);

// Writes at most one message under "email". Does not trim.
void validateEmail(validate::Validator& v, const std::string& email);

}  // namespace verdanel::store
