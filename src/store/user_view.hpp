// One user account as the store returns it.
#pragma once

#include <cstdint>
#include <string>

#include "core/time.hpp"

namespace verdanel::store {

struct UserView {
  int64_t id = 0;
  std::string name;
  std::string email;
  bool activated = false;
  std::string role;
  Timestamp createdAt;
  Timestamp updatedAt;
};

}  // namespace verdanel::store
