// The operating system's cryptographically secure random source.
#pragma once

#include <cstddef>
#include <string>

#include "core/error.hpp"

namespace verdanel::auth {

// The RFC 4648 base-32 alphabet; tokens and generated passwords use it.
inline constexpr const char* kBase32Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// n random bytes from getrandom(2).
Result<std::string> randomBytes(std::size_t n);

// n characters of kBase32Alphabet, each indexed by the low five bits of one
// random byte (n bytes drawn, 5n bits of randomness).
Result<std::string> randomBase32(std::size_t n);

}  // namespace verdanel::auth
