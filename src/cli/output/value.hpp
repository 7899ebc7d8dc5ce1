// Writing a command's result: JSON when asked for, else the text.
#pragma once

#include <string>

#include "cli/output/io.hpp"
#include "cli/output/json.hpp"
#include "core/error.hpp"

namespace verdanel::cli {

Error writeValue(Writer& out, const json::Value& value, const std::string& text, bool json);

}  // namespace verdanel::cli
