// bcrypt in the form the web application checks: version 2a, 60 bytes of
// modular crypt text.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace verdanel::auth {

inline constexpr int kBcryptCost = 12;
// bcrypt reads at most this many bytes of a password.
inline constexpr std::size_t kBcryptMaxPassword = 72;

// Hashes password with a fresh 16-byte salt from the random source.
Result<std::string> bcryptHash(std::string_view password, int cost = kBcryptCost);

// Hashes password with the given 16-byte salt (known-answer tests).
Result<std::string> bcryptHashWithSalt(std::string_view password, std::string_view salt, int cost);

}  // namespace verdanel::auth
