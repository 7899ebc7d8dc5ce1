// Statement parameters. By default a parameter travels in text form with no
// type attached, so the server infers its type from the statement (an
// enumeration column set from $2, make_interval(days => $7)). Bytes go in
// binary as bytea and text arrays as text[], both with their type named.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/time.hpp"

namespace verdanel::pg {

struct Null {};

struct Bytes {
  std::string data;
};

struct TextArray {
  std::vector<std::string> items;
};

using Param = std::variant<Null, int64_t, double, std::string, bool, Bytes, Timestamp, TextArray>;
using Params = std::vector<Param>;

}  // namespace verdanel::pg
