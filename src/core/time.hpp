// A point in time together with the zone offset it was reported in, as the
// database returns timestamptz values and as the output prints them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace verdanel {

struct Timestamp {
  // Seconds since 1970-01-01T00:00:00Z and the nanoseconds within that
  // second (0 to 999999999). Seconds and nanoseconds apart, so every year
  // the database can hold fits.
  int64_t unixSeconds = 0;
  int32_t nanos = 0;
  // Offset of the zone from UTC in seconds (east positive).
  int32_t offsetSeconds = 0;

  // The server's infinity and -infinity: later (earlier) than every other
  // point in time. They lie beyond any year the server can hold, so they
  // need no field of their own and order as they should.
  static Timestamp infinity() { return Timestamp{INT64_MAX, 0, 0}; }
  static Timestamp minusInfinity() { return Timestamp{INT64_MIN, 0, 0}; }
  bool infinite() const { return unixSeconds == INT64_MAX || unixSeconds == INT64_MIN; }

  // The current time in the process's local zone.
  static Timestamp now();
  // This instant moved by d, with the local zone's offset at that instant.
  Timestamp addLocal(std::chrono::nanoseconds d) const;

  // RFC 3339 with the fractional seconds as far as they are not zero, and
  // "Z" for a zero offset: 2026-05-01T10:00:00.5+02:00. RFC 3339 has no
  // offset seconds, so a time in a zone whose offset has them (historic
  // local mean time) is shown in UTC, where it stays exact. The infinities
  // are "infinity" and "-infinity", as the server writes them.
  void appendRfc3339(std::string& out, bool fraction = true) const;
  // The same text written at p, which has room for kRfc3339Max bytes;
  // returns its end.
  static constexpr std::size_t kRfc3339Max = 48;
  char* putRfc3339(char* p, bool fraction = true) const;
  std::string rfc3339() const;
  // RFC 3339 in whole seconds: 2026-05-01T10:00:00+02:00.
  std::string rfc3339Seconds() const;

  // Reads PostgreSQL's ISO output of a timestamptz ("2026-05-01
  // 10:00:00.123456+02", "+05:30", "+00:53:28", years beyond 9999, " BC",
  // "infinity" and "-infinity").
  static std::optional<Timestamp> parsePostgres(std::string_view text);

  // The text form PostgreSQL reads back unambiguously.
  std::string postgresText() const;

  // Nanoseconds since 1970 (years 1678 to 2261 only, not the infinities; for
  // tests and deltas).
  int64_t unixNanos() const { return unixSeconds * 1'000'000'000 + nanos; }

  bool operator==(const Timestamp&) const = default;
};

}  // namespace verdanel
