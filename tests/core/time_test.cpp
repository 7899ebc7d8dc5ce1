#include "core/time.hpp"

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
      // Historic local mean time carries offset seconds; RFC 3339 shows hours and minutes.
      {"1890-06-01 12:00:00+00:53:28", "1890-06-01T12:00:00+00:53", "1890-06-01T12:00:00+00:53"},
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
  EXPECT_EQ(a->unixNanos, b->unixNanos);
  EXPECT_EQ(b->unixNanos, int64_t{1777622400} * 1'000'000'000);
}

TEST(Timestamp, RejectsMalformed) {
  for (const char* in : {"", "2026-05-01", "2026-05-01T10:00:00Z", "2026-05-01 10:00:00+0x", "tomorrow"}) {
    EXPECT_FALSE(Timestamp::parsePostgres(in).has_value()) << in;
  }
}

}  // namespace
}  // namespace verdanel
