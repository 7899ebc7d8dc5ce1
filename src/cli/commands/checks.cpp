#include "cli/commands/checks.hpp"

#include "auth/password.hpp"
#include "core/text.hpp"
#include "store/account_rules.hpp"
#include "store/admin_store.hpp"
#include "validate/validator.hpp"

namespace verdanel::cli {

Error validationError(const std::map<std::string, std::string>& errors) {
  // std::map<std::string, ...> iterates in ascending byte order of its keys.
  std::string text;
  for (const auto& [key, message] : errors) {
    if (!text.empty()) text += "; ";
    text += key;
    text += ' ';
    text += message;
  }
  return Error::make(std::move(text));
}

Error validateIdentity(const std::string& name, const std::string& email) {
  validate::Validator v;
  store::validateName(v, name);
  store::validateEmail(v, email);
  if (v.valid()) return {};
  return validationError(v.errors);
}

Error validateEmail(const std::string& email) {
  validate::Validator v;
  store::validateEmail(v, trimSpace(email));
  if (v.valid()) return {};
  return validationError(v.errors);
}

Error validatePassword(const std::string& password) {
  validate::Validator v;
  auth::validatePasswordPlaintext(v, password);
  if (v.valid()) return {};
  return validationError(v.errors);
}

Error userError(const std::string& email, const Error& err) {
  // The new text replaces the store's, but the cause stays recognisable.
  if (err.is(store::kErrUserNotFound)) return Error::wrapWith("no user found with email " + email, err);
  if (err.is(store::kErrUserAlreadyActive)) return Error::wrapWith("user " + email + " is already active", err);
  return err;
}

Error lastOwnerRefusal(const std::string& email, const Error& err) {
  // The garden's name comes from the database: quoted, so that it cannot
  // drive the terminal.
  const auto* garden = err.detail<store::LastOwner>();
  return Error::wrapWith("user " + email + " is the last owner of garden " + std::to_string(garden->gardenID) + " " +
                             quote(garden->gardenName),
                         err);
}

}  // namespace verdanel::cli
