// Store errors shared by every component that reads or writes accounts.
#pragma once

#include "core/error.hpp"

namespace verdanel::store {

inline const ErrorKind kErrDuplicateEmail{"models: duplicate email"};
inline const ErrorKind kErrRecordNotFound{"record not found"};

}  // namespace verdanel::store
