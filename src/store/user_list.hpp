// A user account as listUsers hands it over, its texts pointing into the
// row being read.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/time.hpp"
#include "store/user_view.hpp"

namespace verdanel::store {

// One account as listUsers hands it over: its texts point into the data of
// the row being read and stay valid only during the call.
struct UserRow {
  int64_t id = 0;
  std::string_view name;
  std::string_view email;
  bool activated = false;
  std::string_view role;
  Timestamp createdAt;
  Timestamp updatedAt = {};
  // Only when the filter asked for an invitation state: the expiry of the
  // account's newest activation token (none for a deactivated account).
  std::optional<Timestamp> tokenExpiry = std::nullopt;
  // Only when the filter asked for it: the account's first garden
  // membership (0 and empty when it has none).
  int64_t gardenID = 0;
  std::string_view gardenRole = {};

  UserView view() const;
};

// Takes one listed account; an error stops the listing and is its result.
using UserSink = std::function<Error(const UserRow&)>;

}  // namespace verdanel::store
