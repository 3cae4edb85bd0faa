/*
 * Checks the date conversions against std::chrono where its years reach, and against fixed
 * expectations beyond that. Day counts are converted in both directions, so an error in either
 * function shows up. Second counts are tested at the 64-bit limits, where truncating instead of
 * flooring would shift the result.
 */
#include "platform/base/civil_date.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

namespace platform::base {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(CivilDateTest, DaysAndDatesAgreeWithTheStandardCalendarWhereItReaches) {
  using namespace std::chrono;
  // Every day std::chrono can name, in steps that hit every month and leap rule many times.
  for (std::int64_t days = sys_days(year::min() / January / 1).time_since_epoch().count();
       days <= sys_days(year::max() / December / 31).time_since_epoch().count(); days += 997) {
    const year_month_day expected{sys_days(std::chrono::days(days))};
    const CivilDate date = CivilFromDays(days);
    ASSERT_EQ(date, (CivilDate{static_cast<int>(expected.year()), static_cast<unsigned>(expected.month()),
                               static_cast<unsigned>(expected.day())}))
        << days;
    // Converting back must restore the exact day count.
    ASSERT_EQ(DaysFromCivil(date), days);
  }
}

TEST(CivilDateTest, KnownDates) {
  // Pairs sit on both sides of a boundary, such as -719163 and -719162 around the start of year 1.
  const struct {
    std::int64_t days;
    CivilDate date;
  } cases[] = {
      {0, {1970, 1, 1}},        {-1, {1969, 12, 31}},    {-719162, {1, 1, 1}},
      {-719163, {0, 12, 31}},  // the year before 1 is 0
      {-719528, {0, 1, 1}},     {-719529, {-1, 12, 31}}, {2932896, {9999, 12, 31}},
      {2932897, {10000, 1, 1}}, {-354285, {1000, 1, 1}}, {-135140, {1600, 1, 1}},
      {11016, {2000, 2, 29}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CivilFromDays(c.days), c.date) << c.days;
    EXPECT_EQ(DaysFromCivil(c.date), c.days) << c.date.year;
  }
}

// The ends of a 64-bit millisecond count, and of a 64-bit second count, lie far outside std::chrono::year.
TEST(CivilDateTest, SecondsAtTheEndsOfTheRanges) {
  // Division truncates toward zero, so kMin / 1000 - 1 is the floor: -9223372036854775 becomes
  // -9223372036854776.
  const struct {
    std::int64_t seconds;
    CivilTime time;
  } cases[] = {
      {0, {{1970, 1, 1}, 0, 0, 0}},
      {-1, {{1969, 12, 31}, 23, 59, 59}},
      {kMax / 1000, {{292278994, 8, 17}, 7, 12, 55}},
      {kMin / 1000 - 1, {{-292275055, 5, 16}, 16, 47, 4}},
      {kMax, {{292277026596, 12, 4}, 15, 30, 7}},
      {kMin, {{-292277022657, 1, 27}, 8, 29, 52}},
  };
  for (const auto& c : cases) EXPECT_EQ(CivilFromSeconds(c.seconds), c.time) << c.seconds;
}

TEST(CivilDateTest, FloorDivisionRoundsTowardNegativeInfinity) {
  EXPECT_EQ(FloorDiv(-1, 1000), -1);
  EXPECT_EQ(FloorMod(-1, 1000), 999);
  EXPECT_EQ(FloorDiv(1999, 1000), 1);
  // An exact multiple leaves 0, not the divisor, even for a negative value.
  EXPECT_EQ(FloorMod(-2000, 1000), 0);
  EXPECT_EQ(FloorDiv(kMin, 1000), -9223372036854776);
  // -9223372036854776 * 1000 + 192 is kMin again, so quotient and remainder agree.
  EXPECT_EQ(FloorMod(kMin, 1000), 192);
  EXPECT_EQ(FloorMod(kMax, 1000), 807);
}

}  // namespace
}  // namespace platform::base
