/*
 * Reports the format rules of an account's email and name to the caller's validator.
 */
#include "storage/user.hpp"

namespace verdanel::storage {

void ValidateEmail(validate::Validator& v, const std::string& email) {
  v.Check(!email.empty(), "email", "must be provided");
  v.Check(validate::Matches(email, validate::EmailRX()), "email", "must be a valid email address");
}

void ValidateName(validate::Validator& v, const std::string& name) {
  v.Check(!name.empty(), "name", "must be provided");
  // The size counts bytes: 250 two-byte characters just fit.
  v.Check(name.size() <= 500, "name", "must not be more than 500 bytes long");
}

}  // namespace verdanel::storage
