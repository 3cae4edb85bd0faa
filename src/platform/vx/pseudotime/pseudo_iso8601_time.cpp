#include "platform/vx/pseudotime/pseudo_iso8601_time.hpp"

#include <fmt/format.h>

namespace platform::vx::pseudotime {

std::string FormatPseudoISO8601(std::chrono::sys_time<std::chrono::milliseconds> instant) {
  using namespace std::chrono;
  const sys_days day = floor<days>(instant);
  const year_month_day date(day);
  const hh_mm_ss<milliseconds> clock(instant - day);
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count(),
                     clock.subseconds().count());
}

std::string PseudoIso8601Time::PseudoISO8601String() const {
  using namespace std::chrono;
  if (time_.IsZero()) {
    return FormatPseudoISO8601(sys_days(year(1) / January / 1));
  }
  return FormatPseudoISO8601(floor<milliseconds>(time_.Instant()));
}

}  // namespace platform::vx::pseudotime
