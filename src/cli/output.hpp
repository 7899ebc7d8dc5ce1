// Writing a command's result: text through printf-style formats, or JSON.
#pragma once

#include <string>

#include "cli/config.hpp"
#include "cli/io.hpp"
#include "cli/json.hpp"
#include "core/error.hpp"

namespace verdanel::cli {

// JSON when the configuration asks for it, else the text.
Error writeValue(Writer& out, const json::Value& value, const std::string& text, const Config& cfg);

// printf-style formatting into a string.
std::string sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace verdanel::cli
