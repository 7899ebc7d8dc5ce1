// SHA-256, as the web application digests its tokens and checks its images.
#pragma once

#include <string>
#include <string_view>

namespace verdanel::auth {

// The 32-byte digest of data. libcrypto failing to digest is a defect of the
// installation, not of any input: the process aborts.
std::string sha256(std::string_view data);

}  // namespace verdanel::auth
