// Calendar dates of the proleptic Gregorian calendar for any day count a 64-bit millisecond time can
// reach (about 292 million years either side of 1970), beyond the range of std::chrono::year (-32767 to
// 32767). Years are numbered astronomically: the year before 1 is 0, the one before that -1.
//
// Pure functions; callable from any thread.
#pragma once

#include <cstdint>

namespace platform::base {

struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1 to 12
  unsigned day = 1;    // 1 to 31

  bool operator==(const CivilDate&) const = default;
};

// The date `days` days after 1970-01-01 (before it when negative). Defined for every |days| below 2^61.
CivilDate CivilFromDays(std::int64_t days);

// A UTC time of day with whole seconds on its date.
struct CivilTime {
  CivilDate date;
  unsigned hour = 0;    // 0 to 23
  unsigned minute = 0;  // 0 to 59
  unsigned second = 0;  // 0 to 59

  bool operator==(const CivilTime&) const = default;
};

// The date and time of day `seconds` seconds after 1970-01-01T00:00:00 (before it when negative); defined
// for every 64-bit count.
CivilTime CivilFromSeconds(std::int64_t seconds);

// The number of days from 1970-01-01 to `date` (negative before it); `date` must be a valid date with a
// year of magnitude below 2^52.
std::int64_t DaysFromCivil(const CivilDate& date);

// The quotient rounded toward negative infinity and the remainder that goes with it (0 <= remainder <
// divisor for a positive divisor).
constexpr std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor) {
  const std::int64_t quotient = value / divisor;
  return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}
constexpr std::int64_t FloorMod(std::int64_t value, std::int64_t divisor) {
  const std::int64_t remainder = value % divisor;
  return (remainder != 0 && (remainder < 0) != (divisor < 0)) ? remainder + divisor : remainder;
}

}  // namespace platform::base
