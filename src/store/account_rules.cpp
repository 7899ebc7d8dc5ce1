/*
 * Holds the checks for an account's role, email and name: the role check answers yes or no, the
 * other two report to the caller's validator.
 */
#include "store/account_rules.hpp"

namespace verdanel::store {

// The match is exact, so other case or stray blanks give false.
bool isApplicationRole(const std::string& role) { return role == "application:user" || role == "application:admin"; }

void validateEmail(validate::Validator& v, const std::string& email) {
  v.check(!email.empty(), "email", "must be provided");
  v.check(validate::matches(email, validate::emailRX()), "email", "must be a valid email address");
}

void validateName(validate::Validator& v, const std::string& name) {
  v.check(!name.empty(), "name", "must be provided");
  v.check(name.size() <= 500, "name", "must not be more than 500 bytes long");
}

}  // namespace verdanel::store
