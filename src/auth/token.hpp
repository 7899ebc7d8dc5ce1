// One-time tokens: a 26-character random text handed to the user, of which
// only the SHA-256 digest is stored.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/time.hpp"
#include "validate/validator.hpp"

namespace verdanel::auth {

inline constexpr const char* ScopeActivation = "activation";
inline constexpr const char* ScopeAuthentication = "authentication";
inline constexpr const char* ScopePasswordReset = "password-reset";

struct Token {
  // A new token for the user, valid for ttl from now. Never fails.
  static Token issue(int64_t userID, std::chrono::nanoseconds ttl, const std::string& scope);

  std::string Plaintext;  // JSON "token"
  std::string Hash;       // 32 bytes, not written
  int64_t UserID = 0;     // not written
  Timestamp Expiry;       // JSON "expiry"
  std::string Scope;      // not written

  // Applies ValidateTokenPlaintext to Plaintext.
  void Validate(validate::Validator& v) const;
};

void ValidateTokenPlaintext(validate::Validator& v, const std::string& plaintext);

}  // namespace verdanel::auth
