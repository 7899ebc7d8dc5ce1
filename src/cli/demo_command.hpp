// `demo reset`: wipes a disposable database and seeds the demo garden.
#pragma once

#include <string>
#include <vector>

#include "cli/application.hpp"
#include "cli/config.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "store/admin_store.hpp"

namespace verdanel::cli {

// The demo account's address unless --email names another; in a domain
// reserved for documentation examples.
inline constexpr const char* kDefaultDemoEmail = "demo@example.com";
inline constexpr const char* kDefaultDemoName = "Demo-Besucher";

// Handles the words after "demo".
Error runDemo(application& app, const Context& ctx, store::adminStore& st, const std::vector<std::string>& words,
              const config& cfg);

}  // namespace verdanel::cli
