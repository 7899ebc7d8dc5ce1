// A point in time together with the zone offset it was reported in, as the
// database returns timestamptz values and as the output prints them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace verdanel {

struct Timestamp {
  // Nanoseconds since 1970-01-01T00:00:00Z.
  int64_t unixNanos = 0;
  // Offset of the zone from UTC in seconds (east positive).
  int32_t offsetSeconds = 0;

  // The current time in the process's local zone.
  static Timestamp now();
  // This instant moved by d, keeping the zone offset of now() at that instant.
  Timestamp addLocal(std::chrono::nanoseconds d) const;

  // RFC 3339 with the fractional seconds as far as they are not zero, and
  // "Z" for a zero offset: 2026-05-01T10:00:00.5+02:00.
  std::string rfc3339() const;
  // RFC 3339 in whole seconds: 2026-05-01T10:00:00+02:00.
  std::string rfc3339Seconds() const;

  // Reads PostgreSQL's ISO output of a timestamptz ("2026-05-01
  // 10:00:00.123456+02", "+05:30", "+00:53:28" and " BC" years are handled).
  static std::optional<Timestamp> parsePostgres(std::string_view text);

  // The text form PostgreSQL reads back unambiguously.
  std::string postgresText() const;

  bool operator==(const Timestamp&) const = default;
};

}  // namespace verdanel
