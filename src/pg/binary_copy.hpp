// The rows of COPY ... TO STDOUT (FORMAT binary), one data message each, and
// the binary forms of the column types the listings read. Binary spares the
// server its text formatting and the client its parsing.
#pragma once

#include <cstdint>
#include <cstring>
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
// the wrong size is an error. Inline: a large listing reads several per row.
namespace binary_detail {
Error malformed();
inline uint64_t bigEndian64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}
inline uint32_t bigEndian32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}
// Seconds from 1970-01-01 to 2000-01-01.
inline constexpr int64_t kPostgresEpoch = 946684800;
}  // namespace binary_detail

inline Result<int64_t> binaryInt64(std::optional<std::string_view> f) {
  if (!f || f->size() != 8) return binary_detail::malformed();
  return static_cast<int64_t>(binary_detail::bigEndian64(f->data()));
}

inline Result<int32_t> binaryInt32(std::optional<std::string_view> f) {
  if (!f || f->size() != 4) return binary_detail::malformed();
  return static_cast<int32_t>(binary_detail::bigEndian32(f->data()));
}

inline Result<bool> binaryBool(std::optional<std::string_view> f) {
  if (!f || f->size() != 1) return binary_detail::malformed();
  return (*f)[0] != 0;
}

inline Result<Timestamp> binaryTimestamp(std::optional<std::string_view> f, int32_t offsetSeconds) {
  if (!f || f->size() != 8) return binary_detail::malformed();
  const auto us = static_cast<int64_t>(binary_detail::bigEndian64(f->data()));
  // The server's infinities are the extremes of its range.
  if (us == INT64_MAX) return Timestamp::infinity();
  if (us == INT64_MIN) return Timestamp::minusInfinity();
  int64_t secs = us / 1'000'000;
  int64_t rest = us % 1'000'000;
  if (rest < 0) {
    rest += 1'000'000;
    --secs;
  }
  return Timestamp{secs + binary_detail::kPostgresEpoch, static_cast<int32_t>(rest * 1000), offsetSeconds};
}

}  // namespace verdanel::pg
