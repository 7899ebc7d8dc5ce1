// The command groups the dispatcher hands the words after the command word.
// Each parses its own options and returns an error or nothing.
#pragma once

#include <string>
#include <vector>

#include "cli/application.hpp"
#include "cli/config.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "store/admin_store.hpp"

namespace verdanel::cli {

using Words = std::vector<std::string>;

Error runDB(application& app, const Context& ctx, store::adminStore& st, const Words& words, const config& cfg);
Error runUsers(application& app, const Context& ctx, const config& cfg, store::adminStore& st, const Words& words);
Error runGardens(application& app, const Context& ctx, const config& cfg, store::adminStore& st,
                 const Words& words);
Error runMail(application& app, const Context& ctx, const config& cfg, const Words& words);
Error runDemo(application& app, const Context& ctx, store::adminStore& st, const Words& words, const config& cfg);

// The program's version string, stamped at build time (empty without one).
extern const char* const kVersion;

}  // namespace verdanel::cli
