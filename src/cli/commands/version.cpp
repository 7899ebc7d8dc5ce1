#include "cli/commands/version.hpp"

#include <string>

#include "cli/output/value.hpp"

namespace verdanel::cli {

Error printVersion(const Invocation& call) {
  json::Object o{{"version", std::string(kVersion)}};
  return writeValue(*call.app.stdOut, o, "Version: " + std::string(kVersion) + "\n", call.cfg.json);
}

}  // namespace verdanel::cli
