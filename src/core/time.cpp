/*
 * Converts between instants, calendar dates and text. An instant is held as whole UTC seconds plus
 * non-negative nanoseconds, and the zone offset only affects how it is printed. Parsing turns date
 * and clock fields into seconds and subtracts the offset; printing adds the offset back, splits
 * the result into day and second of day, and writes into a caller's buffer. Floor division keeps
 * both parts right before 1970, and the two infinities are handled before any arithmetic, which
 * they would overflow.
 */
#include "core/time.hpp"

#include <charconv>
#include <cstring>
#include <ctime>
#include <string_view>

namespace verdanel {

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

// Rounds toward negative infinity where C++ division truncates: -1 / 86400 gives -1, not 0, so one
// second before 1970 falls on the previous day. The divisor must not be zero.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so the leap day comes last and needs no special case. 1970-01-01
  // becomes year 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil: day 0 gives doe 135080, yoe 369, doy 306 and mp 10, hence January
// 1, and the last line moves the March-based 1969 on to 1970.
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
  // A time the C library cannot break down is treated as UTC.
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return static_cast<int32_t>(tm.tm_gmtoff);
}

// Reads exactly n digits at s[i...]; -1 when one is not a digit.
int64_t digits(std::string_view s, std::size_t i, std::size_t n) {
  if (i + n > s.size()) return -1;
  int64_t v = 0;
  for (std::size_t k = 0; k < n; ++k) {
    char c = s[i + k];
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

Timestamp Timestamp::now() {
  auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Floored, so that the remainder stays within 0 to 999999999 even for a clock before 1970.
  int64_t secs = floorDiv(ns, kNanosPerSecond);
  return Timestamp{secs, static_cast<int32_t>(ns - secs * kNanosPerSecond), localOffsetAt(secs)};
}

Timestamp Timestamp::addLocal(std::chrono::nanoseconds d) const {
  if (infinite()) return *this;
  // Whole seconds and the remainder are added separately, so the sum of nanoseconds stays small.
  // With nanos 200000000 and d of -500 ms, total is -300000000; the floor borrows one second and
  // leaves 700000000.
  int64_t total = int64_t{nanos} + d.count() % kNanosPerSecond;
  int64_t secs = unixSeconds + d.count() / kNanosPerSecond + floorDiv(total, kNanosPerSecond);
  total -= floorDiv(total, kNanosPerSecond) * kNanosPerSecond;
  return Timestamp{secs, static_cast<int32_t>(total), localOffsetAt(secs)};
}

namespace {

// "00" to "99", for writing two digits at a time.
constexpr auto kPairs = [] {
  struct Pairs {
    char text[200];
  } pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs.text[2 * i] = static_cast<char>('0' + i / 10);
    pairs.text[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// v must be below 100, as it indexes the table unchecked. No terminator is written.
char* putTwo(char* p, uint32_t v) {
  std::memcpy(p, kPairs.text + 2 * v, 2);
  return p + 2;
}

}  // namespace

char* Timestamp::putRfc3339(char* p, bool fraction) const {
  if (infinite()) {
    const std::string_view text = unixSeconds > 0 ? "infinity" : "-infinity";
    std::memcpy(p, text.data(), text.size());
    return p + text.size();
  }
  // The large listings print one or two of these per row: written by hand,
  // two digits at a time.
  const int32_t offset = offsetSeconds % 60 == 0 ? offsetSeconds : 0;
  // Shifting by the offset makes the UTC arithmetic below yield local date and clock fields.
  const int64_t local = unixSeconds + offset;
  const int64_t days = floorDiv(local, 86400);
  const auto sod = static_cast<uint32_t>(local - days * 86400);
  // A listing's times mostly fall on the days of the times before them:
  // the last two dates of years 0 to 9999 are kept, per thread.
  struct Date {
    // No real day number reaches this value, since days is a quotient by 86400, so an unused entry
    // never matches.
    int64_t days = INT64_MIN;
    char text[10];
  };
  thread_local Date recent[2];
  Date* known = recent[0].days == days ? &recent[0] : recent[1].days == days ? &recent[1] : nullptr;
  if (known != nullptr) {
    std::memcpy(p, known->text, sizeof known->text);
    p += sizeof known->text;
  } else {
    char* const start = p;
    int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    // Only these years give exactly the ten bytes an entry holds; a sign or a fifth digit would
    // not fit.
    const bool cached = y >= 0 && y < 10000;
    if (y < 0) {
      *p++ = '-';
      y = -y;
    }
    if (y >= 10000) {
      p = std::to_chars(p, p + 24, y).ptr;
    } else {
      p = putTwo(p, static_cast<uint32_t>(y / 100));
      p = putTwo(p, static_cast<uint32_t>(y % 100));
    }
    *p++ = '-';
    p = putTwo(p, m);
    *p++ = '-';
    p = putTwo(p, d);
    if (cached) {
      // The older entry is dropped. A hit does not reorder the two.
      recent[1] = recent[0];
      recent[0].days = days;
      std::memcpy(recent[0].text, start, sizeof recent[0].text);
    }
  }
  *p++ = 'T';
  p = putTwo(p, sod / 3600);
  *p++ = ':';
  p = putTwo(p, sod / 60 % 60);
  *p++ = ':';
  p = putTwo(p, sod % 60);
  if (fraction && nanos != 0) {
    // Three, six or nine digits (the server's microseconds are six), then
    // the zeros at their end taken off again (one digit at least is not
    // zero).
    *p++ = '.';
    auto f = static_cast<uint32_t>(nanos);
    // 500000000 becomes 500, is written as "500" and trimmed to "5"; 123456000 takes the six-digit
    // branch. The trimming loop stops because nanos is not zero here.
    if (f % 1'000'000 == 0) {
      f /= 1'000'000;
      p = putTwo(p, f / 10);
      *p++ = static_cast<char>('0' + f % 10);
    } else if (f % 1'000 == 0) {
      f /= 1'000;
      p = putTwo(p, f / 10'000);
      p = putTwo(p, f / 100 % 100);
      p = putTwo(p, f % 100);
    } else {
      p = putTwo(p, f / 10'000'000);
      p = putTwo(p, f / 100'000 % 100);
      p = putTwo(p, f / 1'000 % 100);
      p = putTwo(p, f / 10 % 100);
      *p++ = static_cast<char>('0' + f % 10);
    }
    while (p[-1] == '0') --p;
  }
  if (offset == 0) {
    *p++ = 'Z';
  } else {
    const auto off = static_cast<uint32_t>(offset < 0 ? -offset : offset);
    *p++ = offset < 0 ? '-' : '+';
    p = putTwo(p, off / 3600 % 100);
    *p++ = ':';
    p = putTwo(p, off / 60 % 60);
  }
  return p;
}

void Timestamp::appendRfc3339(std::string& out, bool fraction) const {
  char buf[kRfc3339Max];
  out.append(buf, static_cast<std::size_t>(putRfc3339(buf, fraction) - buf));
}

std::string Timestamp::rfc3339() const {
  std::string out;
  appendRfc3339(out, true);
  return out;
}

std::string Timestamp::rfc3339Seconds() const {
  std::string out;
  appendRfc3339(out, false);
  return out;
}

std::optional<Timestamp> Timestamp::parsePostgres(std::string_view s) {
  if (s == "infinity") return infinity();
  if (s == "-infinity") return minusInfinity();
  // The year has four or more digits.
  std::size_t i = 0;
  // At most twelve digits are read, which keeps y far from overflow; a longer year then fails the
  // test for '-'.
  int64_t y = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i < 12) y = y * 10 + (s[i++] - '0');
  if (i < 4 || i >= s.size() || s[i] != '-') return std::nullopt;
  int64_t mo = digits(s, i + 1, 2), d = digits(s, i + 4, 2);
  int64_t h = digits(s, i + 7, 2), mi = digits(s, i + 10, 2), sec = digits(s, i + 13, 2);
  // The digit checks come first: once sec is valid, the text reaches past i + 14, so the
  // separators can be indexed.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || mi < 0 || sec < 0 || s[i + 3] != '-' || s[i + 6] != ' ' ||
      s[i + 9] != ':' || s[i + 12] != ':') {
    return std::nullopt;
  }
  i += 15;
  int32_t frac = 0;
  if (i < s.size() && s[i] == '.') {
    int32_t scale = 100'000'000;
    std::size_t n = 0;
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++n) {
      // The first digit counts 100000000 ns, so ".5" gives 500000000. Past nine digits scale is 0,
      // and the count rejects the text.
      frac += (s[i] - '0') * scale;
      scale /= 10;
    }
    if (n == 0 || n > 9) return std::nullopt;
  }
  if (i >= s.size() || (s[i] != '+' && s[i] != '-')) return std::nullopt;
  const int sign = s[i] == '-' ? -1 : 1;
  int64_t off = digits(s, i + 1, 2);
  if (off < 0) return std::nullopt;
  off *= 3600;
  i += 3;
  // Minutes, then seconds, both optional: "+00:53:28" gives 53 * 60 + 28 = 3208. The sign is
  // applied afterwards to the whole sum.
  for (int64_t unit : {60, 1}) {
    if (i >= s.size() || s[i] != ':') break;
    int64_t v = digits(s, i + 1, 2);
    if (v < 0) return std::nullopt;
    off += v * unit;
    i += 3;
  }
  if (s.substr(i) == " BC") {
    // Astronomical numbering has a year 0, so 1 BC is 0 and 44 BC is -43.
    y = 1 - y;
    i = s.size();
  }
  // Anything left over rejects the whole text.
  if (i != s.size()) return std::nullopt;
  const auto offset = static_cast<int32_t>(sign * off);
  const int64_t days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  // The fields are local time, so the offset is subtracted: 10:00 at +02 is stored as 08:00 UTC.
  return Timestamp{days * 86400 + h * 3600 + mi * 60 + sec - offset, frac, offset};
}

std::string Timestamp::postgresText() const {
  // RFC 3339 is accepted by PostgreSQL's input routine.
  return rfc3339();
}

}  // namespace verdanel
