// Store errors shared by every component that reads or writes accounts.
#pragma once

#include "core/error.hpp"

namespace verdanel::store {

inline const ErrorKind kErrDuplicateEmail{"models: duplicate email", ErrorClass::kConflict};
inline const ErrorKind kErrRecordNotFound{"record not found", ErrorClass::kNotFound};

}  // namespace verdanel::store
