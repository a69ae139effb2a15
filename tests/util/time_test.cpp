/*
 * Checks how time points are turned into text, using fixed UTC instants built by one helper and
 * compared with literal strings. The last test swaps the clock behind now_utc for a fixed one, so
 * that a formatted "now" can be compared exactly.
 */
#include "util/time.h"

#include <gtest/gtest.h>

using namespace sealbook;
using namespace std::chrono;

namespace {

// The calendar date becomes a day count since the epoch and the rest is added as durations, so no
// time zone enters. The nanoseconds make the sum fine enough for the fraction tests.
time_util::TimePoint at(int y, unsigned mo, unsigned d, int h, int mi, int s, int64_t ns = 0) {
  return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s} + nanoseconds{ns};
}

}  // namespace

TEST(TimeText, Rfc3339FractionUsesFewestExactDigits) {
  struct Case {
    time_util::TimePoint t;
    const char* text;
  };
  // Fractions come in groups of three digits: none, 3, 6 or 9. Half a second is .500, not .5, and
  // 123456700 ns needs all nine digits because six would lose the 700.
  const Case cases[] = {
      {at(2025, 1, 1, 0, 0, 0), "2025-01-01T00:00:00+00:00"},
      {at(2025, 1, 1, 0, 0, 0, 500000000), "2025-01-01T00:00:00.500+00:00"},
      {at(2025, 3, 4, 5, 6, 7, 123000000), "2025-03-04T05:06:07.123+00:00"},
      {at(2025, 3, 4, 5, 6, 7, 123456000), "2025-03-04T05:06:07.123456+00:00"},
      {at(2025, 3, 4, 5, 6, 7, 123456700), "2025-03-04T05:06:07.123456700+00:00"},
      {at(2025, 3, 4, 5, 6, 7, 1), "2025-03-04T05:06:07.000000001+00:00"},
      {at(1999, 12, 31, 23, 59, 59, 1000), "1999-12-31T23:59:59.000001+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(time_util::format_rfc3339(c.t), c.text);
}

TEST(TimeText, SqliteDatetimeDropsFraction) {
  // One nanosecond short of the next second still prints :09, so the fraction is cut off, not
  // rounded.
  EXPECT_EQ(time_util::format_sqlite_datetime(at(2024, 2, 29, 13, 5, 9, 999999999)),
            "2024-02-29 13:05:09");
}

TEST(TimeText, InjectedClockIsUsedAndRestored) {
  // The clock is set through a free function and would outlast this test, so an empty function is
  // passed before the end.
  time_util::set_clock_for_testing([] { return at(2030, 6, 1, 12, 0, 0); });
  EXPECT_EQ(time_util::format_rfc3339(time_util::now_utc()), "2030-06-01T12:00:00+00:00");
  time_util::set_clock_for_testing({});
  EXPECT_GT(time_util::now_utc(), at(2024, 1, 1, 0, 0, 0));
}
