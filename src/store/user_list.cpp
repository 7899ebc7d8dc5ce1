#include "store/user_list.hpp"

namespace verdanel::store {

userView userRow::view() const {
  return userView{ID, std::string(Name), std::string(Email), Activated, std::string(Role), CreatedAt, UpdatedAt};
}

}  // namespace verdanel::store
