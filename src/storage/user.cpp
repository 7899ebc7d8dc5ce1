#include "storage/user.hpp"

namespace verdanel::storage {

void ValidateEmail(validate::Validator& v, const std::string& email) {
  v.Check(!email.empty(), "email", "must be provided");
  v.Check(validate::Matches(email, validate::EmailRX()), "email", "must be a valid email address");
}

void ValidateUser(validate::Validator& v, const User& user) {
  v.Check(!user.Name.empty(), "name", "must be provided");
  v.Check(user.Name.size() <= 500, "name", "must not be more than 500 bytes long");
  ValidateEmail(v, user.Email);
  v.Check(user.Color.empty() || validate::Matches(user.Color, validate::ColorRX()), "color",
          "must be a valid hex color");
  v.Check(user.AfterSave.empty() || validate::PermittedValue(user.AfterSave, "detail", "list", "edit"),
          "after_save", "must be one of detail, list or edit");
  user.Password.Validate(v);
}

}  // namespace verdanel::storage
