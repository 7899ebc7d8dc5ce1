#include "auth/password.hpp"

#include <cstdio>
#include <cstdlib>

#include "auth/bcrypt.hpp"

namespace verdanel::auth {

namespace {

const std::string kNoHash;

[[noreturn]] void panic(const char* message) {
  std::fprintf(stderr, "panic: %s\n", message);
  std::abort();
}

}  // namespace

Password NewPassword(std::string hash) {
  Password p;
  p.hash = std::move(hash);
  return p;
}

Error Password::Set(const std::string& text) {
  auto hashed = bcryptHash(text, kBcryptCost);
  if (!hashed) return hashed.error();
  plaintext = text;
  hash = std::move(hashed.value());
  return {};
}

const std::string& Password::Get() const { return hash ? *hash : kNoHash; }

void Password::Validate(validate::Validator& v) const {
  if (plaintext) ValidatePasswordPlaintext(v, *plaintext);
  if (!hash) panic("missing password hash for user");
}

void ValidatePasswordPlaintext(validate::Validator& v, const std::string& plaintext) {
  v.Check(!plaintext.empty(), "password", "must be provided");
  v.Check(plaintext.size() >= 8, "password", "must be at least 8 bytes long");
  v.Check(plaintext.size() <= kBcryptMaxPassword, "password", "must not be more than 72 bytes long");
  // bcrypt as this tool runs it cannot take a NUL byte (see bcrypt.cpp).
  v.Check(plaintext.find('\0') == std::string::npos, "password", "must not contain a NUL byte");
}

}  // namespace verdanel::auth
