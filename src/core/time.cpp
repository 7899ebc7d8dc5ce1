#include "core/time.hpp"

#include <cstdio>
#include <ctime>

namespace verdanel {

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp + (mp < 10 ? 3 : -9);
  y += (m <= 2);
}

int32_t localOffsetAt(int64_t unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return static_cast<int32_t>(tm.tm_gmtoff);
}

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::string format(const Timestamp& ts, bool fraction) {
  int64_t local = ts.unixNanos + int64_t{ts.offsetSeconds} * kNanosPerSecond;
  int64_t secs = floorDiv(local, kNanosPerSecond);
  int64_t nanos = local - secs * kNanosPerSecond;
  int64_t days = floorDiv(secs, 86400);
  int64_t sod = secs - days * 86400;
  int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d", static_cast<long long>(y), m, d,
                static_cast<int>(sod / 3600), static_cast<int>(sod / 60 % 60), static_cast<int>(sod % 60));
  std::string out = buf;
  if (fraction && nanos != 0) {
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos));
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  if (ts.offsetSeconds == 0) {
    out += 'Z';
  } else {
    int32_t off = ts.offsetSeconds;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    // RFC 3339 has no seconds in an offset; historic local mean times
    // (+00:53:28) are written in hours and minutes.
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, off / 3600, off / 60 % 60);
    out += buf;
  }
  return out;
}

bool readInt(std::string_view& s, std::size_t digits, int64_t& out, bool exact = true) {
  std::size_t n = 0;
  int64_t v = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9' && (exact ? n < digits : true)) {
    v = v * 10 + (s[n] - '0');
    ++n;
  }
  if (n == 0 || (exact && n != digits)) return false;
  s.remove_prefix(n);
  out = v;
  return true;
}

bool eat(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

}  // namespace

Timestamp Timestamp::now() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return Timestamp{ns, localOffsetAt(floorDiv(ns, kNanosPerSecond))};
}

Timestamp Timestamp::addLocal(std::chrono::nanoseconds d) const {
  int64_t ns = unixNanos + d.count();
  return Timestamp{ns, localOffsetAt(floorDiv(ns, kNanosPerSecond))};
}

std::string Timestamp::rfc3339() const { return format(*this, true); }
std::string Timestamp::rfc3339Seconds() const { return format(*this, false); }

std::optional<Timestamp> Timestamp::parsePostgres(std::string_view s) {
  int64_t y, mo, d, h, mi, sec;
  // Years may have more than four digits.
  if (!readInt(s, 0, y, false) || !eat(s, '-') || !readInt(s, 2, mo) || !eat(s, '-') ||
      !readInt(s, 2, d) || !eat(s, ' ') || !readInt(s, 2, h) || !eat(s, ':') || !readInt(s, 2, mi) ||
      !eat(s, ':') || !readInt(s, 2, sec)) {
    return std::nullopt;
  }
  int64_t nanos = 0;
  if (eat(s, '.')) {
    int64_t scale = 100'000'000;
    std::size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
      nanos += (s[n] - '0') * scale;
      scale /= 10;
      ++n;
    }
    if (n == 0) return std::nullopt;
    s.remove_prefix(n);
  }
  int32_t offset = 0;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    int sign = s.front() == '-' ? -1 : 1;
    s.remove_prefix(1);
    int64_t oh = 0, om = 0, os = 0;
    if (!readInt(s, 2, oh)) return std::nullopt;
    if (eat(s, ':')) {
      if (!readInt(s, 2, om)) return std::nullopt;
      if (eat(s, ':') && !readInt(s, 2, os)) return std::nullopt;
    }
    offset = static_cast<int32_t>(sign * (oh * 3600 + om * 60 + os));
  }
  bool bc = false;
  if (s == " BC") {
    bc = true;
    s = {};
  }
  if (!s.empty()) return std::nullopt;
  if (bc) y = 1 - y;
  int64_t days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  int64_t localSecs = days * 86400 + h * 3600 + mi * 60 + sec;
  int64_t utcSecs = localSecs - offset;
  return Timestamp{utcSecs * kNanosPerSecond + nanos, offset};
}

std::string Timestamp::postgresText() const {
  // RFC 3339 with microseconds is accepted by PostgreSQL's input routine.
  return format(*this, true);
}

}  // namespace verdanel
