#include "core/time.hpp"

#include <cstdint>

#include <gtest/gtest.h>

namespace verdanel {
namespace {

TEST(Timestamp, PostgresToRfc3339) {
  struct Case {
    std::string in, full, seconds;
  };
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
    Timestamp t{static_cast<int64_t>(x % 400'000'000'000ULL) - 62'000'000'000, static_cast<int32_t>(x % 1'000'000'000),
                offsets[(x >> 7) % 9]};
    if (i % 3 == 0) t.nanos = 0;
    std::string text = t.rfc3339();
    text[text.find('T')] = ' ';
    if (text.back() == 'Z') text.replace(text.size() - 1, 1, "+00");
    if (text[0] == '-') continue;  // BC years are written differently by the server
    auto back = Timestamp::parsePostgres(text);
    ASSERT_TRUE(back.has_value()) << text;
    ASSERT_EQ(*back, t) << text;
  }
}

TEST(Timestamp, RejectsMalformed) {
  for (const char* in : {"", "2026-05-01", "2026-05-01T10:00:00Z", "2026-05-01 10:00:00+0x", "tomorrow"}) {
    EXPECT_FALSE(Timestamp::parsePostgres(in).has_value()) << in;
  }
}

}  // namespace
}  // namespace verdanel
