/*
 * Converts between day or second counts from 1970 and calendar dates by integer arithmetic alone.
 * Both directions split the count into 400-year eras and a position inside the era, so the leap
 * rules need handling for one era only. Floor division keeps that position non-negative for dates
 * before the epoch.
 */
#include "platform/base/civil_date.hpp"

namespace platform::base {
namespace {

// Days of one 400-year era of the Gregorian calendar, and from 0000-03-01 to 1970-01-01. The algorithms
// count from 1 March, so that the leap day is the last day of its year.
constexpr std::int64_t kDaysPerEra = 146097;
constexpr std::int64_t kEpochShift = 719468;

}  // namespace

CivilDate CivilFromDays(std::int64_t days) {
  const std::int64_t shifted = days + kEpochShift;
  const std::int64_t era = FloorDiv(shifted, kDaysPerEra);
  const std::int64_t day_of_era = shifted - era * kDaysPerEra;  // [0, 146096]
  // Removes the leap days before dividing by 365. On the era's last day, 146096 - 100 + 4 - 1 =
  // 145999 gives year 399; without the final term it would give 400.
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;  // [0, 399]
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Five months from March span 153 days. Day 31 gives 157 / 153 = 1, April, and the next line
  // makes it the 1st.
  const std::int64_t month_from_march = (5 * day_of_year + 2) / 153;  // [0, 11]
  const auto day = static_cast<unsigned>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  const auto month =
      static_cast<unsigned>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
  // January and February end a March-based year, so they belong to the next calendar year.
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return CivilDate{.year = year, .month = month, .day = day};
}

std::int64_t DaysFromCivil(const CivilDate& date) {
  const std::int64_t year = date.year - (date.month <= 2 ? 1 : 0);
  const std::int64_t era = FloorDiv(year, 400);
  const std::int64_t year_of_era = year - era * 400;  // [0, 399]
  const std::int64_t month_from_march = date.month > 2 ? date.month - 3 : date.month + 9;
  const std::int64_t day_of_year = (153 * month_from_march + 2) / 5 + date.day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * kDaysPerEra + day_of_era - kEpochShift;
}

CivilTime CivilFromSeconds(std::int64_t seconds) {
  constexpr std::int64_t kSecondsPerDay = 86400;
  // For -1 this gives 86399, or 23:59:59, on day -1.
  const std::int64_t second_of_day = FloorMod(seconds, kSecondsPerDay);
  return CivilTime{.date = CivilFromDays(FloorDiv(seconds, kSecondsPerDay)),
                   .hour = static_cast<unsigned>(second_of_day / 3600),
                   .minute = static_cast<unsigned>(second_of_day / 60 % 60),
                   .second = static_cast<unsigned>(second_of_day % 60)};
}

}  // namespace platform::base
