// RFC 3339 timestamps with whole seconds, as log lines and the bodies of AMQP messages carry them.
//
// Years 1 to 9999 are written as RFC 3339 has them, with four digits. Years outside that range, which a
// Diagbox with a wrong clock can report, are written with the year's decimal digits in full: at least four
// digits, a leading "-" for years before year 0 (astronomical numbering of the proleptic Gregorian
// calendar: 0000 is 1 BC), for example "0000-12-31T23:59:59Z", "-0001-01-01T00:00:00Z" or
// "10000-01-01T00:00:00Z".
//
// Pure functions; callable from any thread (the local zone is read with localtime_r, which follows the
// TZ setting as the process last loaded it with tzset).
#pragma once

#include <chrono>
#include <string>

namespace platform::base {

enum class Zone { kUtc, kLocal };

// "2023-06-20T12:15:29Z" in UTC; in the local zone "2023-06-20T14:15:29+02:00", or with "Z" where the
// local offset is zero. Every 64-bit count of seconds is written.
std::string FormatRfc3339(std::chrono::sys_seconds time, Zone zone);

// The same for a time of the system clock: fractions of a second are dropped (the time is rounded down to
// its second).
std::string FormatRfc3339(std::chrono::system_clock::time_point time, Zone zone);

}  // namespace platform::base
