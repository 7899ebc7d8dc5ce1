// The input checks the commands share, and the operator texts of validation
// failures and of the store's account errors.
#pragma once

#include <map>
#include <string>

#include "core/error.hpp"

namespace verdanel::cli {

// "key message" for each entry in ascending byte order of the keys, joined
// by "; ". Called only when validation failed.
Error validationError(const std::map<std::string, std::string>& errors);

// Checks a name and an e-mail address as an account holds them (no
// trimming; callers trim).
Error validateIdentity(const std::string& name, const std::string& email);

// Checks the address with surrounding white space removed.
Error validateEmail(const std::string& email);

// Checks the password exactly as obtained.
Error validatePassword(const std::string& password);

// The operator's text for the store's user-not-found and already-active
// errors; any other error unchanged.
Error userError(const std::string& email, const Error& err);

// The operator's text for the store's LastOwner error: the address and the
// garden that would be left without an owner.
Error lastOwnerRefusal(const std::string& email, const Error& err);

}  // namespace verdanel::cli
