// The rows of COPY ... TO STDOUT (FORMAT binary), one data message each, and
// the binary forms of the column types the listings read. Binary spares the
// server its text formatting and the client its parsing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/time.hpp"

namespace verdanel::pg {

class BinaryCopy {
 public:
  // Reads one data message. False for a message that holds no row (the
  // stream's header alone, or its trailer); a malformed message is an error.
  Result<bool> read(std::string_view message);

  std::size_t size() const { return fields_.size(); }
  // The field's bytes; nullopt for NULL. Valid while the message lives.
  std::optional<std::string_view> field(std::size_t i) const { return fields_[i]; }

 private:
  bool headerSeen_ = false;
  bool ended_ = false;
  std::vector<std::optional<std::string_view>> fields_;
};

// The binary forms: int8, int4, bool, and timestamptz (microseconds since
// 2000-01-01 UTC) together with the zone offset it is shown in. A field of
// the wrong size is an error.
Result<int64_t> binaryInt64(std::optional<std::string_view> field);
Result<int32_t> binaryInt32(std::optional<std::string_view> field);
Result<bool> binaryBool(std::optional<std::string_view> field);
Result<Timestamp> binaryTimestamp(std::optional<std::string_view> field, int32_t offsetSeconds);

}  // namespace verdanel::pg
