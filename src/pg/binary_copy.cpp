#include "pg/binary_copy.hpp"

#include <cstdint>
#include <cstring>

namespace verdanel::pg {

namespace {

// "PGCOPY\n\377\r\n\0", then 32-bit flags and the length of an extension area.
constexpr std::string_view kSignature{"PGCOPY\n\377\r\n\0", 11};
constexpr std::size_t kHeaderFixed = kSignature.size() + 8;
// Seconds from 1970-01-01 to 2000-01-01.
constexpr int64_t kPostgresEpoch = 946684800;

uint64_t bigEndian(const char* p, std::size_t n) {
  uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

Error malformed() { return Error::make("malformed binary copy data"); }

}  // namespace

Result<bool> BinaryCopy::read(std::string_view m) {
  fields_.clear();
  if (ended_) return malformed();
  if (!headerSeen_) {
    if (m.size() < kHeaderFixed || m.substr(0, kSignature.size()) != kSignature) return malformed();
    uint64_t ext = bigEndian(m.data() + kSignature.size() + 4, 4);
    if (m.size() - kHeaderFixed < ext) return malformed();
    m.remove_prefix(kHeaderFixed + ext);
    headerSeen_ = true;
    if (m.empty()) return false;
  }
  if (m.size() < 2) return malformed();
  auto count = static_cast<int16_t>(bigEndian(m.data(), 2));
  m.remove_prefix(2);
  if (count == -1) {
    ended_ = true;
    if (!m.empty()) return malformed();
    return false;
  }
  if (count < 0) return malformed();
  for (int16_t i = 0; i < count; ++i) {
    if (m.size() < 4) return malformed();
    auto len = static_cast<int32_t>(bigEndian(m.data(), 4));
    m.remove_prefix(4);
    if (len == -1) {
      fields_.emplace_back(std::nullopt);
      continue;
    }
    if (len < 0 || m.size() < static_cast<std::size_t>(len)) return malformed();
    fields_.emplace_back(m.substr(0, static_cast<std::size_t>(len)));
    m.remove_prefix(static_cast<std::size_t>(len));
  }
  if (!m.empty()) return malformed();
  return true;
}

Result<int64_t> binaryInt64(std::optional<std::string_view> f) {
  if (!f || f->size() != 8) return malformed();
  return static_cast<int64_t>(bigEndian(f->data(), 8));
}

Result<int32_t> binaryInt32(std::optional<std::string_view> f) {
  if (!f || f->size() != 4) return malformed();
  return static_cast<int32_t>(bigEndian(f->data(), 4));
}

Result<bool> binaryBool(std::optional<std::string_view> f) {
  if (!f || f->size() != 1) return malformed();
  return (*f)[0] != 0;
}

Result<Timestamp> binaryTimestamp(std::optional<std::string_view> f, int32_t offsetSeconds) {
  auto micros = binaryInt64(f);
  if (!micros.ok()) return micros.error();
  int64_t us = *micros;
  // The server's infinities are the extremes of its range.
  if (us == INT64_MAX) return Timestamp::infinity();
  if (us == INT64_MIN) return Timestamp::minusInfinity();
  int64_t secs = us / 1'000'000;
  int64_t rest = us % 1'000'000;
  if (rest < 0) {
    rest += 1'000'000;
    --secs;
  }
  return Timestamp{secs + kPostgresEpoch, static_cast<int32_t>(rest * 1000), offsetSeconds};
}

}  // namespace verdanel::pg
