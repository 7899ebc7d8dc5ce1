/*
 * Writes one of the two forms passed in, ignoring the other, and returns any error.
 */
#include "cli/output/value.hpp"

namespace verdanel::cli {

Error writeValue(Writer& out, const json::Value& value, const std::string& text, bool json) {
  if (json) return writeJSON(out, value);
  return out.write(text);
}

}  // namespace verdanel::cli
