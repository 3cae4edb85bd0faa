#include "platform/base/time_text.hpp"

#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "platform/base/civil_date.hpp"

namespace platform::base {
namespace {

// The local zone's offset from UTC at `t`, in seconds; zero when the zone cannot be read.
std::int64_t LocalOffsetSeconds(std::time_t t) {
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

void AppendDigits(std::string& out, std::uint64_t value, int width) {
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

std::string FormatRfc3339(std::chrono::sys_seconds time, Zone zone) {
  const std::int64_t seconds = time.time_since_epoch().count();
  // Offsets are written in whole minutes; a zone's odd seconds (historic local mean times) are dropped
  // from the wall clock too, so that the text names the instant exactly.
  const std::int64_t offset =
      zone == Zone::kLocal ? LocalOffsetSeconds(static_cast<std::time_t>(seconds)) / 60 * 60 : 0;
  // A local wall clock beyond the 64-bit range would need a year past 292 billion: shown in UTC instead.
  std::int64_t wall_seconds = seconds;
  const bool shifted = !__builtin_add_overflow(seconds, offset, &wall_seconds);
  const std::int64_t shown_offset = shifted ? offset : 0;
  const CivilTime wall = CivilFromSeconds(shifted ? wall_seconds : seconds);

  std::string out;
  out.reserve(25);
  if (wall.date.year < 0) out += '-';
  AppendDigits(out,
               wall.date.year < 0 ? 0 - static_cast<std::uint64_t>(wall.date.year)
                                  : static_cast<std::uint64_t>(wall.date.year),
               4);
  out += '-';
  AppendDigits(out, wall.date.month, 2);
  out += '-';
  AppendDigits(out, wall.date.day, 2);
  out += 'T';
  AppendDigits(out, wall.hour, 2);
  out += ':';
  AppendDigits(out, wall.minute, 2);
  out += ':';
  AppendDigits(out, wall.second, 2);
  if (shown_offset == 0) {
    out += 'Z';
    return out;
  }
  const std::int64_t minutes = shown_offset / 60;
  out += minutes < 0 ? '-' : '+';
  AppendDigits(out, static_cast<std::uint64_t>(std::abs(minutes) / 60), 2);
  out += ':';
  AppendDigits(out, static_cast<std::uint64_t>(std::abs(minutes) % 60), 2);
  return out;
}

std::string FormatRfc3339(std::chrono::system_clock::time_point time, Zone zone) {
  // Whole seconds, rounded down so that a time before 1970 keeps the second it falls in.
  return FormatRfc3339(std::chrono::floor<std::chrono::seconds>(time), zone);
}

}  // namespace platform::base
