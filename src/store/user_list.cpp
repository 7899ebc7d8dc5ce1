/*
 * Copies a borrowed row's texts into an account that owns them.
 */
#include "store/user_list.hpp"

namespace verdanel::store {

UserView UserRow::view() const {
  return UserView{id, std::string(name), std::string(email), activated, std::string(role), createdAt, updatedAt};
}

}  // namespace verdanel::store
