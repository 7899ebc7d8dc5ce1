// An account password: the plaintext, once known in this process, and its
// bcrypt hash as the web application stores and checks it.
#pragma once

#include <optional>
#include <string>

#include "core/error.hpp"
#include "validate/validator.hpp"

namespace verdanel::auth {

class Password {
 public:
  Password() = default;

  // A password holding that hash and no plaintext.
  static Password fromHash(std::string hash);

  // Hashes plaintext with bcrypt at cost 12. On success the plaintext and the
  // new hash are kept; on failure the hashing error is returned and nothing
  // changes. The plaintext is not validated here; callers validate first.
  Error setPlaintext(const std::string& plaintext);

  // The 60-byte hash text (empty when there is none).
  const std::string& hash() const;

  // Applies validatePasswordPlaintext to the plaintext, if one is known. A
  // password without a hash is a programming error and aborts the process.
  void validate(validate::Validator& v) const;

 private:
  std::optional<std::string> plaintext_;
  std::optional<std::string> hash_;
};

void validatePasswordPlaintext(validate::Validator& v, const std::string& plaintext);

}  // namespace verdanel::auth
