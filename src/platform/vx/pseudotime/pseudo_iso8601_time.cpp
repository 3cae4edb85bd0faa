/*
 * Writes an instant as the gateway's UTC text by splitting a millisecond count into whole seconds,
 * which become the calendar fields, and a remainder from 0 to 999.
 */
#include "platform/vx/pseudotime/pseudo_iso8601_time.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "platform/base/civil_date.hpp"

namespace platform::vx::pseudotime {

std::string FormatPseudoIso8601(std::chrono::sys_time<std::chrono::milliseconds> instant) {
  const std::int64_t milliseconds = instant.time_since_epoch().count();
  // Floor division keeps the remainder positive before 1970: -1 ms gives second -1 and 999, so
  // 23:59:59.999, where plain division would give second 0 and -1.
  const base::CivilTime civil = base::CivilFromSeconds(base::FloorDiv(milliseconds, 1000));
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", civil.date.year, civil.date.month,
                     civil.date.day, civil.hour, civil.minute, civil.second,
                     base::FloorMod(milliseconds, 1000));
}

std::string PseudoIso8601Time::PseudoIso8601String() const {
  using namespace std::chrono;
  if (time_.IsZero()) {
    return FormatPseudoIso8601(sys_days(year(1) / January / 1));
  }
  return FormatPseudoIso8601(sys_time<milliseconds>(milliseconds(time_.UnixMilli())));
}

}  // namespace platform::vx::pseudotime
