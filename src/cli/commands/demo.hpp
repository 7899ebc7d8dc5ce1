// `demo reset`: wipes a disposable database and seeds the demo garden.
#pragma once

#include "cli/entry/invocation.hpp"
#include "core/error.hpp"

namespace verdanel::cli {

Error resetDemo(const Invocation& call);

// The demo account's address unless --email names another; in a domain
// reserved for documentation examples.
inline constexpr const char* kDefaultDemoEmail = "demo@example.com";
inline constexpr const char* kDefaultDemoName = "Demo-Besucher";

}  // namespace verdanel::cli
