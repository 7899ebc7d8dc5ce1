// One-time tokens: a 26-character random text handed to the user, of which
// only the SHA-256 digest is stored.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/time.hpp"
#include "validate/validator.hpp"

namespace verdanel::auth {

inline constexpr const char* kScopeActivation = "activation";
inline constexpr const char* kScopeAuthentication = "authentication";
inline constexpr const char* kScopePasswordReset = "password-reset";

struct Token {
  // A new token for the user, valid for ttl from now. Never fails.
  static Token issue(int64_t userID, std::chrono::nanoseconds ttl, const std::string& scope);

  std::string plaintext;  // JSON "token"
  std::string hash;       // 32 bytes, not written
  int64_t userID = 0;     // not written
  Timestamp expiry;       // JSON "expiry"
  std::string scope;      // not written

  // Applies validateTokenPlaintext to plaintext.
  void validate(validate::Validator& v) const;
};

void validateTokenPlaintext(validate::Validator& v, const std::string& plaintext);

}  // namespace verdanel::auth
