/*
 * Pins the gateway's time text and the equality of PseudoIso8601Time. Tables of instants and
 * expected texts cover truncation, dates before 1970 and the ends of the 64-bit range. Another
 * test changes the process's TZ variable to show that a local time comes out in UTC, and restores
 * it on leaving.
 */
#include "platform/vx/pseudotime/pseudo_iso8601_time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace platform::vx::pseudotime {
namespace {

using namespace std::chrono;

// Adds a time of day to a calendar day and casts the sum to the system clock's tick, which
// base::Time::Utc is given here.
base::Time Utc(sys_days day, nanoseconds time_of_day) {
  return base::Time::Utc(time_point_cast<system_clock::duration>(day + time_of_day));
}

TEST(PseudoIso8601TimeTest, FormatsUtcWithTruncatedMilliseconds) {
  const std::pair<base::Time, std::string_view> cases[] = {
      {Utc(2023y / June / 20, 12h + 15min + 29s + 71ms + 999us), "2023-06-20T12:15:29.071Z"},
      {Utc(2023y / December / 31, 23h + 59min + 59s + 999600us), "2023-12-31T23:59:59.999Z"},
      {Utc(2024y / February / 29, 0ns), "2024-02-29T00:00:00.000Z"},
      {Utc(1970y / January / 1, 1ns), "1970-01-01T00:00:00.000Z"},
      // Before 1970 the milliseconds still count forward within their second.
      {Utc(1969y / December / 31, 23h + 59min + 59s + 500ms + 1ns), "1969-12-31T23:59:59.500Z"},
  };
  for (const auto& [time, text] : cases) {
    EXPECT_EQ(PseudoIso8601Time(time).PseudoIso8601String(), text);
  }
}

// The year is written without leading zeros, with its digits in full and a sign before year 0, for every
// 64-bit millisecond count.
TEST(PseudoIso8601TimeTest, WritesEveryYearWithItsDigitsInFull) {
  // The raw counts sit on both sides of a year's edge: -62135596800000 starts year 1 and one
  // millisecond less is the last of year 0, just as 253402300799999 and the next count part year
  // 9999 from 10000. The smallest count also exercises the floor division, as its text ends in
  // .192.
  const std::pair<std::int64_t, std::string_view> cases[] = {
      {(sys_days(999y / March / 4) + 5h + 6min + 7s + 8ms).time_since_epoch().count(),
       "999-03-04T05:06:07.008Z"},
      {sys_days(12y / January / 1).time_since_epoch() / 1ms, "12-01-01T00:00:00.000Z"},
      {-62135596800000, "1-01-01T00:00:00.000Z"},
      {-62135596800001, "0-12-31T23:59:59.999Z"},
      {-62167219200001, "-1-12-31T23:59:59.999Z"},
      {253402300799999, "9999-12-31T23:59:59.999Z"},
      {253402300800000, "10000-01-01T00:00:00.000Z"},
      {std::numeric_limits<std::int64_t>::max(), "292278994-08-17T07:12:55.807Z"},
      {std::numeric_limits<std::int64_t>::min(), "-292275055-05-16T16:47:04.192Z"},
  };
  for (const auto& [milliseconds, text] : cases) {
    // The local zone is given on purpose: the expected texts are in UTC, so they must hold
    // whatever zone the test machine has.
    EXPECT_EQ(
        PseudoIso8601Time(base::Time::FromUnixMilli(milliseconds, base::Zone::kLocal)).PseudoIso8601String(),
        text);
  }
}

// Sets TZ for the lifetime of the object and restores it afterwards.
class ScopedTimeZone {
 public:
  // Changes state of the whole process, so no other thread should be reading the environment or
  // converting local times meanwhile.
  explicit ScopedTimeZone(const char* zone) {
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    // Makes the C library take up the new TZ value.
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      // A variable that was unset is removed again, since an empty TZ is not the same as none.
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(PseudoIso8601TimeTest, ShowsALocalTimeInUtc) {
  const ScopedTimeZone zone("XYZ-2");  // two hours east of UTC, no daylight saving
  std::tm local{};
  local.tm_year = 2023 - 1900;
  local.tm_mon = 5;
  local.tm_mday = 20;
  local.tm_hour = 14;
  local.tm_isdst = 0;
  // Reads the fields as local time, so the zone must be set before this. POSIX offsets count
  // westward: with XYZ-2, 14:00 local is 12:00 UTC.
  const std::time_t seconds = std::mktime(&local);
  ASSERT_NE(seconds, -1);
  const auto time = base::Time::Local(system_clock::from_time_t(seconds) + 250ms);
  EXPECT_EQ(PseudoIso8601Time(time).PseudoIso8601String(), "2023-06-20T12:00:00.250Z");
}

TEST(PseudoIso8601TimeTest, ZeroTimeAndEquality) {
  const PseudoIso8601Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero, PseudoIso8601Time(base::Time()));
  EXPECT_EQ(zero.PseudoIso8601String(), "1-01-01T00:00:00.000Z");

  // This count is 2023-06-20T12:15:29.071Z.
  const auto instant = system_clock::time_point(1687263329071ms);
  const PseudoIso8601Time utc(base::Time::Utc(instant));
  EXPECT_FALSE(utc.IsZero());
  EXPECT_EQ(utc.Time(), base::Time::Utc(instant));
  EXPECT_EQ(utc, PseudoIso8601Time(base::Time::Utc(instant)));
  EXPECT_NE(utc, zero);
  // One nanosecond breaks equality although it is too small to show in the text.
  EXPECT_NE(utc, PseudoIso8601Time(base::Time::Utc(instant + 1ns)));
  // Equality is that of base::Time: the zone counts, but the text does not depend on it.
  EXPECT_NE(utc, PseudoIso8601Time(base::Time::Local(instant)));
  EXPECT_EQ(utc.PseudoIso8601String(), PseudoIso8601Time(base::Time::Local(instant)).PseudoIso8601String());
}

}  // namespace
}  // namespace platform::vx::pseudotime
