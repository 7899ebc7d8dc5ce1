/*
 * Writes a command's result as JSON or text, and formats strings by measuring first and filling
 * second.
 */
#include "cli/output.hpp"

#include <cstdarg>
#include <cstdio>

namespace verdanel::cli {

Error writeValue(Writer& out, const json::Value& value, const std::string& text, const Config& cfg) {
  if (cfg.json) return writeJSON(out, value);
  return out.write(text);
}

std::string sprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring call uses up its argument list, so the writing call needs another.
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, args);
  va_end(args);
  return out;
}

}  // namespace verdanel::cli
