/*
 * Pairs a password's plaintext with its bcrypt hash and checks the plaintext against length and
 * content rules. Setting a plaintext hashes it first and stores both only on success, so the two
 * stay in step. A password built from a hash has no plaintext, and validation then only confirms
 * that a hash is present.
 */
#include "auth/password.hpp"

#include <cstdio>
#include <cstdlib>

#include "auth/bcrypt.hpp"

namespace verdanel::auth {

namespace {

// hash() returns a reference, so the case without a hash needs a string that outlives the call.
const std::string kNoHash;

[[noreturn]] void panic(const char* message) {
  std::fprintf(stderr, "panic: %s\n", message);
  std::abort();
}

}  // namespace

Password Password::fromHash(std::string hash) {
  Password p;
  p.hash_ = std::move(hash);
  return p;
}

Error Password::setPlaintext(const std::string& text) {
  auto hashed = bcryptHash(text, kBcryptCost);
  if (!hashed) return hashed.error();
  plaintext_ = text;
  hash_ = std::move(hashed.value());
  return {};
}

const std::string& Password::hash() const { return hash_ ? *hash_ : kNoHash; }

void Password::validate(validate::Validator& v) const {
  if (plaintext_) validatePasswordPlaintext(v, *plaintext_);
  if (!hash_) panic("missing password hash for user");
}

void validatePasswordPlaintext(validate::Validator& v, const std::string& plaintext) {
  v.check(!plaintext.empty(), "password", "must be provided");
  v.check(plaintext.size() >= 8, "password", "must be at least 8 bytes long");
  v.check(plaintext.size() <= kBcryptMaxPassword, "password", "must not be more than 72 bytes long");
  // bcrypt as this tool runs it cannot take a NUL byte (see bcrypt.cpp).
  v.check(plaintext.find('\0') == std::string::npos, "password", "must not contain a NUL byte");
}

}  // namespace verdanel::auth
