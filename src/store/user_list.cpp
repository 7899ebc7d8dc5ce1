#include "store/user_list.hpp"

#include "store/admin_store.hpp"

namespace verdanel::store {

userView userRow::view() const {
  return userView{ID, std::string(Name), std::string(Email), Activated, std::string(Role), CreatedAt, UpdatedAt};
}

}  // namespace verdanel::store
