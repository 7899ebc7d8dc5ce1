#include "cli/checks.hpp"

#include "auth/password.hpp"
#include "core/text.hpp"
#include "storage/user.hpp"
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
  storage::validateName(v, name);
  storage::validateEmail(v, email);
  if (v.valid()) return {};
  return validationError(v.errors);
}

Error validateEmail(const std::string& email) {
  validate::Validator v;
  storage::validateEmail(v, trimSpace(email));
  if (v.valid()) return {};
  return validationError(v.errors);
}

Error validatePassword(const std::string& password) {
  validate::Validator v;
  auth::validatePasswordPlaintext(v, password);
  if (v.valid()) return {};
  return validationError(v.errors);
}

Result<std::string> hashPassword(const std::string& plaintext) {
  auth::Password password;
  if (Error err = password.setPlaintext(plaintext)) return err;
  return password.hash();
}

Error userError(const std::string& email, const Error& err) {
  // The new text replaces the store's, but the cause stays recognisable.
  if (err.is(store::kErrUserNotFound)) return Error::wrapWith("no user found with email " + email, err);
  if (err.is(store::kErrUserAlreadyActive)) return Error::wrapWith("user " + email + " is already active", err);
  return err;
}

}  // namespace verdanel::cli
