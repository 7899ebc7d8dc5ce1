/*
 * Decodes binary COPY messages by stripping the stream header from the first, then splitting the
 * row into fields that point into the caller's buffer. Two flags carry state between calls: the
 * header is expected once, and every message after the trailer is malformed.
 */
#include "pg/binary_copy.hpp"

#include <cstdint>
#include <cstring>

namespace verdanel::pg {

namespace {

// "PGCOPY\n\377\r\n\0", then 32-bit flags and the length of an extension area.
constexpr std::string_view kSignature{"PGCOPY\n\377\r\n\0", 11};
constexpr std::size_t kHeaderFixed = kSignature.size() + 8;

uint64_t bigEndian(const char* p, std::size_t n) {
  uint64_t v = 0;
  // Without the unsigned cast, a byte of 0x80 or more could sign-extend and overwrite the higher
  // bytes.
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

using binary_detail::bigEndian32;
using binary_detail::malformed;

}  // namespace

Result<bool> BinaryCopy::read(std::string_view m) {
  // The fields of the last row stay until this one's are known: every row
  // of a copy has as many.
  if (ended_) return malformed();
  if (!headerSeen_) {
    if (m.size() < kHeaderFixed || m.substr(0, kSignature.size()) != kSignature) return malformed();
    // The length sits at offset 15, after 11 signature bytes and 4 of flags, which are not
    // checked.
    uint64_t ext = bigEndian(m.data() + kSignature.size() + 4, 4);
    if (m.size() - kHeaderFixed < ext) return malformed();
    m.remove_prefix(kHeaderFixed + ext);
    headerSeen_ = true;
    // Bytes left after the header are the first row or the trailer, and are read below.
    if (m.empty()) {
      fields_.clear();
      return false;
    }
  }
  if (m.size() < 2) return malformed();
  // Bytes FF FF give 65535, then -1 as int16_t, which marks the trailer.
  auto count = static_cast<int16_t>(bigEndian(m.data(), 2));
  m.remove_prefix(2);
  if (count == -1) {
    fields_.clear();
    ended_ = true;
    if (!m.empty()) return malformed();
    return false;
  }
  if (count < 0) return malformed();
  fields_.resize(static_cast<std::size_t>(count));
  const char* p = m.data();
  const char* const end = p + m.size();
  for (auto& field : fields_) {
    if (end - p < 4) return malformed();
    const auto len = static_cast<int32_t>(bigEndian32(p));
    p += 4;
    if (len == -1) {
      field = std::nullopt;
      continue;
    }
    if (len < 0 || end - p < len) return malformed();
    field = std::string_view(p, static_cast<std::size_t>(len));
    p += len;
  }
  if (p != end) return malformed();
  return true;
}

namespace binary_detail {
Error malformed() { return Error::make("malformed binary copy data"); }
}  // namespace binary_detail

}  // namespace verdanel::pg
