/*
 * Checks how Timestamp converts between PostgreSQL's text, RFC 3339 text and seconds since 1970.
 * Fixed tables pin single conversions. Pseudo-random instants then go through two cross-checks:
 * what rfc3339() writes is put back into the server's form and parsed again, and the text of the
 * member functions is compared with that of formerRfc3339, a second formatter kept here as the
 * reference. The generators start from fixed seeds, so a failing instant comes back on the next
 * run.
 */
#include "core/time.hpp"

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace verdanel {
namespace {

TEST(Timestamp, PostgresToRfc3339) {
  struct Case {
    std::string in, full, seconds;
  };
  // Each input is checked in two forms, with its fraction and cut to whole seconds. Trailing zeros
  // of a fraction are dropped, so .100000 becomes .1, and a zero offset is written as Z.
  const std::vector<Case> cases = {
      {"2026-05-01 10:00:00+02", "2026-05-01T10:00:00+02:00", "2026-05-01T10:00:00+02:00"},
      {"2026-05-01 08:00:00.5+00", "2026-05-01T08:00:00.5Z", "2026-05-01T08:00:00Z"},
      {"2026-12-31 23:59:59.123456-03:30", "2026-12-31T23:59:59.123456-03:30", "2026-12-31T23:59:59-03:30"},
      {"2026-01-01 00:00:00.100000+05:45", "2026-01-01T00:00:00.1+05:45", "2026-01-01T00:00:00+05:45"},
      // Historic local mean time carries offset seconds, which RFC 3339 cannot
      // show: the instant is shown exactly, in UTC.
      {"1890-06-01 12:00:00+00:53:28", "1890-06-01T11:06:32Z", "1890-06-01T11:06:32Z"},
      {"1910-03-01 00:10:00.25+00:19:32", "1910-02-28T23:50:28.25Z", "1910-02-28T23:50:28Z"},
      {"1890-06-01 12:00:00-00:01:15", "1890-06-01T12:01:15Z", "1890-06-01T12:01:15Z"},
      {"infinity", "infinity", "infinity"},
      {"-infinity", "-infinity", "-infinity"},
  };
  for (const auto& c : cases) {
    auto ts = Timestamp::parsePostgres(c.in);
    ASSERT_TRUE(ts.has_value()) << c.in;
    EXPECT_EQ(ts->rfc3339(), c.full) << c.in;
    EXPECT_EQ(ts->rfc3339Seconds(), c.seconds) << c.in;
  }
}

TEST(Timestamp, SameInstantAcrossZones) {
  auto a = Timestamp::parsePostgres("2026-05-01 10:00:00+02");
  auto b = Timestamp::parsePostgres("2026-05-01 08:00:00+00");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->unixNanos(), b->unixNanos());
  EXPECT_EQ(b->unixNanos(), int64_t{1777622400} * 1'000'000'000);
}

TEST(Timestamp, Infinities) {
  // 400'000'000'000 seconds are 4e20 nanoseconds, more than 64 bits hold, yet the time is finite:
  // overflowing nanoseconds must not make a time infinite.
  const Timestamp far{400'000'000'000, 0, 0};
  EXPECT_TRUE(Timestamp::infinity().infinite());
  EXPECT_TRUE(Timestamp::minusInfinity().infinite());
  EXPECT_FALSE(far.infinite());
  EXPECT_EQ(Timestamp::infinity().postgresText(), "infinity");
  EXPECT_EQ(Timestamp::infinity().addLocal(std::chrono::hours(1)), Timestamp::infinity());
}

TEST(Timestamp, FormatAndParseAgreeAcrossTheRange) {
  // Instants from far before 1677 to far after 2262 (beyond 64-bit
  // nanoseconds) with offsets seen in the wild: the server's text of an
  // instant reads back as the instant the formatter wrote.
  uint64_t x = 88172645463325252ULL;
  const int32_t offsets[] = {0, 3600, 7200, -18000, 19800, 20700, -34200, 50400, -43200};
  for (int i = 0; i < 20000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // The remainder is unsigned, so it is cast before the subtraction that can make it negative.
    // Seconds reach just under 338'000'000'000, past 253'402'300'800, where years take a fifth
    // digit. The 9 is the length of offsets and has to change with it. The offsets are whole
    // minutes; one with odd seconds would be written in UTC and lost.
    Timestamp t{static_cast<int64_t>(x % 400'000'000'000ULL) - 62'000'000'000, static_cast<int32_t>(x % 1'000'000'000),
                offsets[(x >> 7) % 9]};
    // A random nanosecond count is hardly ever zero, so every third time is given none, to cover
    // text without a fraction.
    if (i % 3 == 0) t.nanos = 0;
    std::string text = t.rfc3339();
    // Rebuilds the server's spelling, a space for the T and +00 for Z, since parsePostgres refuses
    // the RFC 3339 form.
    text[text.find('T')] = ' ';
    if (text.back() == 'Z') text.replace(text.size() - 1, 1, "+00");
    if (text[0] == '-') continue;  // BC years are written differently by the server
    auto back = Timestamp::parsePostgres(text);
    ASSERT_TRUE(back.has_value()) << text;
    ASSERT_EQ(*back, t) << text;
  }
}

// The time's text as it was made before it was written by hand (a fixed
// buffer, digits one division at a time): the listings' bytes must not
// change.
std::string formerRfc3339(const Timestamp& t, bool fraction) {
  // Has to come first: an infinite time has no calendar date, and adding an offset to seconds at
  // the limit of 64 bits would overflow.
  if (t.infinite()) return t.unixSeconds > 0 ? "infinity" : "-infinity";
  // Rounds toward minus infinity, where C++ division rounds toward zero: second -1 falls on day
  // -1, not day 0, and sod below becomes 86399.
  auto floorDiv = [](int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
  char buf[64];
  char* p = buf;
  auto two = [&p](int64_t v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
    p += 2;
  };
  // An offset with odd seconds is dropped and the time written in UTC: 3208 % 60 is 28, so offset
  // becomes 0.
  const int32_t offset = t.offsetSeconds % 60 == 0 ? t.offsetSeconds : 0;
  const int64_t local = t.unixSeconds + offset;
  const int64_t days = floorDiv(local, 86400);
  const int64_t sod = local - days * 86400;
  // Finds the date in years that begin in March, so that a leap day comes last, grouped in eras of
  // 400 years or 146097 days. Day 0 gives z 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10,
  // which the lines below turn into 1970-01-01.
  int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp + (mp < 10 ? 3 : -9);
  // January and February still belong to the March-based year before, so they need one more: 1969
  // becomes 1970.
  y += (m <= 2);
  if (y < 0) {
    *p++ = '-';
    y = -y;
  }
  // two() writes exactly two digits, so only a four-digit year can be split into halves; 294276 is
  // printed whole.
  if (y >= 10000) {
    p += std::snprintf(p, 24, "%lld", static_cast<long long>(y));
  } else {
    two(y / 100);
    two(y % 100);
  }
  *p++ = '-';
  two(m);
  *p++ = '-';
  two(d);
  *p++ = 'T';
  two(sod / 3600);
  *p++ = ':';
  two(sod / 60 % 60);
  *p++ = ':';
  two(sod % 60);
  if (fraction && t.nanos != 0) {
    *p++ = '.';
    // Writes digits until nothing is left, which drops trailing zeros: 500'000'000 gives 5, while
    // 1 gives eight zeros and a 1.
    int64_t f = t.nanos, scale = 100'000'000;
    while (f != 0) {
      *p++ = static_cast<char>('0' + f / scale);
      f %= scale;
      scale /= 10;
    }
  }
  if (offset == 0) {
    *p++ = 'Z';
  } else {
    int32_t off = offset;
    *p++ = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    two(off / 3600 % 100);
    *p++ = ':';
    two(off / 60 % 60);
  }
  return std::string(buf, static_cast<std::size_t>(p - buf));
}

TEST(Timestamp, TextIsTheFormerFormattersText) {
  // The server's range runs from 4714 BC to 294276 AD; microseconds, as it
  // sends them, and nanoseconds; every kind of zone offset: whole hours,
  // half and quarter hours, negative ones, the largest the server takes,
  // and local mean time with seconds (shown in UTC).
  const int64_t seconds[] = {INT64_MAX,
                             INT64_MIN,
                             0,
                             -1,
                             86399,
                             951782400,
                             1777629600,
                             -2208988800,
                             -2208988801,
                             -5000000000,
                             -62135596800,
                             -62135596801,
                             -62198755200,
                             -210866803200,
                             253402300799,
                             253402300800,
                             9255597599,
                             9224318015999,
                             1893456000,
                             -1,
                             4102444800};
  const int32_t nanos[] = {0, 1, 1000, 123000, 100'000'000, 123'456'789, 999'999'000, 999'999'999, 500'000'000};
  const int32_t offsets[] = {0,      3600,  -3600, 7200, 19800, 20700, -34200, 50400, -43200,
                             -57540, 57540, 3208,  -75,  1800,  -1800, 59,     -59,   -3540};
  std::size_t compared = 0;
  for (int64_t s : seconds) {
    for (int32_t n : nanos) {
      for (int32_t off : offsets) {
        const Timestamp t{s, n, off};
        for (bool fraction : {true, false}) {
          std::string out;
          // Both ways of writing must agree: appending to a string, and filling a caller's buffer,
          // where the returned length marks the end.
          t.appendRfc3339(out, fraction);
          ASSERT_EQ(out, formerRfc3339(t, fraction)) << s << " " << n << " " << off << " " << fraction;
          char buf[Timestamp::kRfc3339Max];
          ASSERT_EQ(std::string(buf, t.putRfc3339(buf, fraction)), out);
          ++compared;
        }
      }
    }
  }
  EXPECT_EQ(compared, std::size(seconds) * std::size(nanos) * std::size(offsets) * 2);
  // A few of them spelled out, so that the former formatter's text is not
  // only taken on trust.
  struct Case {
    Timestamp t;
    const char* text;
  };
  for (const Case& c : {
           Case{{-2208988801, 999'999'000, 0}, "1899-12-31T23:59:59.999999Z"},
           Case{{-62198755200, 0, 3600}, "-0001-01-01T01:00:00+01:00"},
           Case{{9224318015999, 1000, -57540}, "294276-12-31T08:00:59.000001-15:59"},
           Case{{1777629600, 500'000'000, 20700}, "2026-05-01T15:45:00.5+05:45"},
           Case{{1777629600, 1, -34200}, "2026-05-01T00:30:00.000000001-09:30"},
           Case{{1777629600, 0, 3208}, "2026-05-01T10:00:00Z"},
           Case{{253402300800, 0, 0}, "10000-01-01T00:00:00Z"},
       }) {
    EXPECT_EQ(c.t.rfc3339(), c.text);
  }
  // And far more instants, each in one of the offsets.
  uint64_t x = 0x9E3779B97F4A7C15ULL;
  for (int i = 0; i < 50000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Even rounds cut nanos to microseconds, 123'456'789 to 123'456'000, and odd rounds keep all
    // nine digits. Seconds run from -211'000'000'000 to just under 9'289'000'000'000, a little
    // beyond the server's range at both ends.
    const Timestamp t{static_cast<int64_t>(x % 9'500'000'000'000ULL) - 211'000'000'000,
                      static_cast<int32_t>(x % 1'000'000'000) / (i % 2 == 0 ? 1000 : 1) * (i % 2 == 0 ? 1000 : 1),
                      offsets[(x >> 9) % std::size(offsets)]};
    ASSERT_EQ(t.rfc3339(), formerRfc3339(t, true)) << t.unixSeconds << " " << t.nanos << " " << t.offsetSeconds;
    ASSERT_EQ(t.rfc3339Seconds(), formerRfc3339(t, false)) << t.unixSeconds;
  }
}

TEST(Timestamp, RejectsMalformed) {
  for (const char* in : {"", "2026-05-01", "2026-05-01T10:00:00Z", "2026-05-01 10:00:00+0x", "tomorrow"}) {
    EXPECT_FALSE(Timestamp::parsePostgres(in).has_value()) << in;
  }
}

}  // namespace
}  // namespace verdanel
