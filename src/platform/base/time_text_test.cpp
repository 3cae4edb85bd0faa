#include "platform/base/time_text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

namespace platform::base {
namespace {

using namespace std::chrono_literals;
using std::chrono::December;
using std::chrono::February;
using std::chrono::January;
using std::chrono::June;
using std::chrono::March;
using std::chrono::sys_days;
using std::chrono::system_clock;
using std::chrono::year_month_day;

system_clock::time_point At(year_month_day date, system_clock::duration time_of_day) {
  return sys_days(date) + time_of_day;
}

TEST(FormatRfc3339Test, WritesUtcWithWholeSeconds) {
  const std::pair<system_clock::time_point, std::string_view> cases[] = {
      {At(2023y / June / 20, 12h + 15min + 29s + 999ms), "2023-06-20T12:15:29Z"},
      {system_clock::time_point(), "1970-01-01T00:00:00Z"},
      {system_clock::time_point() - 1ns, "1969-12-31T23:59:59Z"},  // rounded down, not toward 1970
      {At(2024y / February / 29, 23h + 59min + 59s), "2024-02-29T23:59:59Z"},
      {At(2000y / January / 1, 0s), "2000-01-01T00:00:00Z"},
      {system_clock::time_point::min(), "1677-09-21T00:12:43Z"},
      {system_clock::time_point::max(), "2262-04-11T23:47:16Z"},
  };
  for (const auto& [time, text] : cases) EXPECT_EQ(FormatRfc3339(time, Zone::kUtc), text);
}

// Years outside 1 to 9999 keep at least four digits and carry a "-" before year 0 (1 BC).
TEST(FormatRfc3339Test, WritesEveryYearOfA64BitSecondCount) {
  using std::chrono::seconds;
  const std::pair<std::int64_t, std::string_view> cases[] = {
      {-62135596800, "0001-01-01T00:00:00Z"},
      {-62135596801, "0000-12-31T23:59:59Z"},
      {-62167219201, "-0001-12-31T23:59:59Z"},
      {-30610224000, "1000-01-01T00:00:00Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, "10000-01-01T00:00:00Z"},
      {std::numeric_limits<std::int64_t>::max(), "292277026596-12-04T15:30:07Z"},
      {std::numeric_limits<std::int64_t>::min(), "-292277022657-01-27T08:29:52Z"},
  };
  for (const auto& [count, text] : cases) {
    EXPECT_EQ(FormatRfc3339(std::chrono::sys_seconds(seconds(count)), Zone::kUtc), text);
  }
}

// Switches the process's local zone for one test and restores it afterwards. The zones are given as
// POSIX rules, which need no time-zone database on the machine.
class LocalZoneTest : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
  }

  void TearDown() override {
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  static void UseZone(const char* rule) {
    setenv("TZ", rule, 1);
    tzset();
  }

 private:
  std::optional<std::string> saved_tz_;
};

TEST_F(LocalZoneTest, WritesTheOffsetOfTheLocalZone) {
  UseZone("CET-1CEST,M3.5.0,M10.5.0/3");  // central Europe, as in Zurich
  EXPECT_EQ(FormatRfc3339(At(2023y / January / 15, 12h), Zone::kLocal), "2023-01-15T13:00:00+01:00");
  EXPECT_EQ(FormatRfc3339(At(2023y / June / 20, 12h + 15min + 29s + 500ms), Zone::kLocal),
            "2023-06-20T14:15:29+02:00");
  EXPECT_EQ(FormatRfc3339(At(2023y / December / 31, 23h + 30min), Zone::kLocal), "2024-01-01T00:30:00+01:00");
  // The switch to summer time: 01:59:59 winter time is followed by 03:00:00 summer time.
  EXPECT_EQ(FormatRfc3339(At(2023y / March / 26, 59min + 59s), Zone::kLocal), "2023-03-26T01:59:59+01:00");
  EXPECT_EQ(FormatRfc3339(At(2023y / March / 26, 1h), Zone::kLocal), "2023-03-26T03:00:00+02:00");
  // The UTC form does not depend on the local zone.
  EXPECT_EQ(FormatRfc3339(At(2023y / June / 20, 12h), Zone::kUtc), "2023-06-20T12:00:00Z");

  // Far from today the zone's rule still applies.
  EXPECT_EQ(FormatRfc3339(std::chrono::sys_seconds(sys_days(3000y / June / 20)), Zone::kLocal),
            "3000-06-20T02:00:00+02:00");

  // A local mean time's odd seconds are left out of the offset and of the wall clock alike.
  UseZone("<+001932>-0:19:32");
  EXPECT_EQ(FormatRfc3339(At(1800y / January / 1, 0s), Zone::kLocal), "1800-01-01T00:19:00+00:19");

  UseZone("<-0330>3:30");  // half an hour west of a whole offset, as in Newfoundland
  EXPECT_EQ(FormatRfc3339(At(2023y / January / 1, 2h), Zone::kLocal), "2022-12-31T22:30:00-03:30");
}

TEST_F(LocalZoneTest, WritesZWhereTheLocalOffsetIsZero) {
  UseZone("UTC0");
  EXPECT_EQ(FormatRfc3339(At(2023y / June / 20, 12h + 15min + 29s), Zone::kLocal), "2023-06-20T12:15:29Z");
  UseZone("GMT0BST,M3.5.0/1,M10.5.0");  // London: zero offset in winter only
  EXPECT_EQ(FormatRfc3339(At(2023y / January / 15, 12h), Zone::kLocal), "2023-01-15T12:00:00Z");
  EXPECT_EQ(FormatRfc3339(At(2023y / June / 20, 12h), Zone::kLocal), "2023-06-20T13:00:00+01:00");
}

}  // namespace
}  // namespace platform::base
