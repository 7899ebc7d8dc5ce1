#include "auth/bcrypt.hpp"

#include <crypt.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "auth/random.hpp"

namespace verdanel::auth {

namespace {

constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashLength = 60;

}  // namespace

Result<std::string> bcryptHashWithSalt(std::string_view password, std::string_view salt, int cost) {
  if (password.size() > kBcryptMaxPassword) { return Error::make("bcrypt: password length exceeds 72 bytes"); }
  // The hash library reads the password as a C string, so a NUL byte would
  // silently cut it short; the web application would hash every byte.
  if (password.find('\0') != std::string_view::npos) { return Error::make("bcrypt: password contains a NUL byte"); }
  if (salt.size() != kSaltBytes) return Error::make("bcrypt: salt must be 16 bytes");

  // libxcrypt's "$2b$" is the OpenBSD algorithm, which is what the web
  // application's "$2a$" means; libxcrypt's own "$2a$" deviates from it for
  // some passwords with bytes above 0x7f, so it is never used here.
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), salt.data(), static_cast<int>(salt.size()), setting,
                       sizeof setting) == nullptr) {
    return Error::make(std::string("bcrypt: make salt: ") + std::strerror(errno));
  }

  auto data = std::make_unique<crypt_data>();  // large; zeroed by value-initialisation
  std::string phrase(password);
  const char* out = crypt_rn(phrase.c_str(), setting, data.get(), static_cast<int>(sizeof *data));
  if (out == nullptr) return Error::make(std::string("bcrypt: hash: ") + std::strerror(errno));
  std::string hash(out);
  std::memset(data.get(), 0, sizeof *data);  // holds key material
  if (hash.size() != kHashLength || hash.compare(0, 4, "$2b$") != 0) {
    return Error::make("bcrypt: unexpected hash format");
  }
  hash[2] = 'a';
  return hash;
}

Result<std::string> bcryptHash(std::string_view password, int cost) {
  auto salt = randomBytes(kSaltBytes);
  if (!salt) return salt.error();
  return bcryptHashWithSalt(password, salt.value(), cost);
}

}  // namespace verdanel::auth
