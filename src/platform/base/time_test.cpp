#include "platform/base/time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string_view>

namespace platform::base {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Every 64-bit millisecond count gives a time that keeps the count, its second and its place in the
// order; the RFC 3339 text writes years outside 1 to 9999 with their digits in full.
TEST(TimeTest, EveryMillisecondCountConverts) {
  const struct {
    std::int64_t milliseconds;
    std::int64_t seconds;
    std::int32_t nanosecond;
    std::string_view text;
  } cases[] = {
      {1700000000123, 1700000000, 123000000, "2023-11-14T22:13:20Z"},
      {-1, -1, 999000000, "1969-12-31T23:59:59Z"},
      {-62135596800000, -62135596800, 0, "0001-01-01T00:00:00Z"},
      {-62135596800001, -62135596801, 999000000, "0000-12-31T23:59:59Z"},
      {-62167219200001, -62167219201, 999000000, "-0001-12-31T23:59:59Z"},
      {253402300799999, 253402300799, 999000000, "9999-12-31T23:59:59Z"},
      {253402300800000, 253402300800, 0, "10000-01-01T00:00:00Z"},
      {kMax, 9223372036854775, 807000000, "292278994-08-17T07:12:55Z"},
      {kMin, -9223372036854776, 192000000, "-292275055-05-16T16:47:04Z"},
  };
  for (const auto& c : cases) {
    const Time time = Time::FromUnixMilli(c.milliseconds, Zone::kUtc);
    EXPECT_FALSE(time.IsZero());
    EXPECT_EQ(time.UnixMilli(), c.milliseconds);
    EXPECT_EQ(time.UnixSeconds(), c.seconds) << c.milliseconds;
    EXPECT_EQ(time.Nanosecond(), c.nanosecond) << c.milliseconds;
    EXPECT_EQ(time.Rfc3339(), c.text);
    if (c.milliseconds != kMax) {
      EXPECT_TRUE(time.Before(Time::FromUnixMilli(c.milliseconds + 1, Zone::kLocal)));
    }
  }
  EXPECT_TRUE(Time::FromUnixMilli(kMin, Zone::kUtc).Before(Time::FromUnixMilli(kMax, Zone::kUtc)));
}

TEST(TimeTest, SystemClockInstantsKeepTheirNanosecondsAndClampOutsideTheClock) {
  const Clock::time_point before_1970 = Clock::time_point(-1500ms - 7ns);
  const Time time = Time::Utc(before_1970);
  EXPECT_EQ(time.UnixMilli(), -1501);
  EXPECT_EQ(time.UnixSeconds(), -2);
  EXPECT_EQ(time.Nanosecond(), 499999993);
  EXPECT_EQ(time.Instant(), before_1970);
  EXPECT_TRUE(time.Before(Time::Utc(before_1970 + 1ns)));
  EXPECT_FALSE(time.Before(time));
  EXPECT_EQ(Time::Utc(Clock::time_point::max()).Instant(), Clock::time_point::max());
  EXPECT_EQ(Time::Utc(Clock::time_point::min()).Instant(), Clock::time_point::min());

  // Beyond the clock's range only Instant() is clamped.
  EXPECT_EQ(Time::FromUnixMilli(kMax, Zone::kUtc).Instant(), Clock::time_point::max());
  EXPECT_EQ(Time::FromUnixMilli(9223372036855, Zone::kUtc).Instant(), Clock::time_point::max());
  EXPECT_EQ(Time::FromUnixMilli(kMin, Zone::kUtc).Instant(), Clock::time_point::min());
  EXPECT_EQ(Time::FromUnixMilli(9223372036854, Zone::kUtc).Instant(), Clock::time_point(9223372036854ms));
}

TEST(TimeTest, ZoneAndEquality) {
  const Time utc = Time::FromUnixMilli(-5, Zone::kUtc);
  const Time local = utc.In(Zone::kLocal);
  EXPECT_EQ(local.GetZone(), Zone::kLocal);
  EXPECT_TRUE(utc.Equal(local));
  EXPECT_NE(utc, local);
  EXPECT_EQ(local.In(Zone::kUtc), utc);
  EXPECT_EQ(Time::Utc(Clock::time_point(-5ms)), utc);
  EXPECT_TRUE(Time().In(Zone::kLocal).IsZero());
  EXPECT_FALSE(Time().Equal(Time::FromUnixMilli(0, Zone::kUtc)));
}

}  // namespace
}  // namespace platform::base
