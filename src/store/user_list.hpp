// A user account as the store returns it, and as ListUsers hands it over
// (its texts pointing into the row being read).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/time.hpp"

namespace verdanel::store {

// One user account as the store returns it.
struct userView {
  int64_t ID = 0;
  std::string Name;
  std::string Email;
  bool Activated = false;
  std::string Role;
  Timestamp CreatedAt;
  Timestamp UpdatedAt;
};

// One account as ListUsers hands it over: its texts point into the data of
// the row being read and stay valid only during the call.
struct userRow {
  int64_t ID = 0;
  std::string_view Name;
  std::string_view Email;
  bool Activated = false;
  std::string_view Role;
  Timestamp CreatedAt;
  Timestamp UpdatedAt;

  userView view() const;
};

// Takes one listed account; an error stops the listing and is its result.
using userSink = std::function<Error(const userRow&)>;

}  // namespace verdanel::store
