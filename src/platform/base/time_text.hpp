// RFC 3339 timestamps with whole seconds, as log lines carry them.
//
// Pure functions; callable from any thread (the local zone is read with localtime_r, which follows the
// TZ setting as the process last loaded it with tzset).
#pragma once

#include <chrono>
#include <string>

namespace platform::base {

enum class Zone { kUTC, kLocal };

// "2023-06-20T12:15:29Z" in UTC; in the local zone "2023-06-20T14:15:29+02:00", or with "Z" where the
// local offset is zero. Fractions of a second are dropped (the time is rounded down to its second); the
// year has at least four digits.
std::string FormatRFC3339(std::chrono::system_clock::time_point time, Zone zone);

}  // namespace platform::base
