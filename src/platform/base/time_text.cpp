#include "platform/base/time_text.hpp"

#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace platform::base {
namespace {

// The local zone's offset from UTC at `t`, in seconds; zero when the zone cannot be read.
std::int64_t LocalOffsetSeconds(std::time_t t) {
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

void AppendDigits(std::string& out, std::int64_t value, int width) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int i = n; i < width; ++i) out += '0';
  while (n > 0) out += digits[--n];
}

}  // namespace

std::string FormatRFC3339(std::chrono::system_clock::time_point time, Zone zone) {
  using std::chrono::floor;
  // Whole seconds, rounded down so that a time before 1970 keeps the second it falls in.
  const auto utc = floor<std::chrono::seconds>(time);
  const std::int64_t offset =
      zone == Zone::kLocal ? LocalOffsetSeconds(static_cast<std::time_t>(utc.time_since_epoch().count())) : 0;
  const std::chrono::sys_seconds wall = utc + std::chrono::seconds(offset);
  const auto day = floor<std::chrono::days>(wall);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss clock(wall - day);

  std::string out;
  out.reserve(25);
  int year = static_cast<int>(date.year());
  if (year < 0) {
    out += '-';
    year = -year;
  }
  AppendDigits(out, year, 4);
  out += '-';
  AppendDigits(out, static_cast<unsigned>(date.month()), 2);
  out += '-';
  AppendDigits(out, static_cast<unsigned>(date.day()), 2);
  out += 'T';
  AppendDigits(out, clock.hours().count(), 2);
  out += ':';
  AppendDigits(out, clock.minutes().count(), 2);
  out += ':';
  AppendDigits(out, clock.seconds().count(), 2);
  if (offset == 0) {
    out += 'Z';
    return out;
  }
  // Offsets are written in whole minutes; a zone's odd seconds (historic local mean times) are dropped.
  const std::int64_t minutes = offset / 60;
  out += minutes < 0 ? '-' : '+';
  AppendDigits(out, std::abs(minutes) / 60, 2);
  out += ':';
  AppendDigits(out, std::abs(minutes) % 60, 2);
  return out;
}

}  // namespace platform::base
