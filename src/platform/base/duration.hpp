// Durations as the service's settings and logs write them: "1m30s", "500ms", "0s".
//
// Pure functions; callable from any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"

namespace platform::base {

using Duration = std::chrono::nanoseconds;

// Duration text: an optional sign, then one or more decimal numbers, each with an optional fraction and
// followed by a unit "ns", "us" (or "µs", "μs"), "ms", "s", "m", "h": "1h30m", "1.5h", "-2.5ms", ".5s". A
// plain "0" needs no unit. Fractions below a nanosecond are truncated; a total beyond the range of
// Duration (about 292 years either way) is invalid.
// Errors: `invalid duration "<text>"`, `missing unit in duration "<text>"`,
// `unknown unit "<unit>" in duration "<text>"`, where non-ASCII bytes in the quoted texts read \xNN.
Result<Duration> ParseDuration(std::string_view text);

// The text of the form above that reads best: units from hours down to seconds with the fraction of a
// second, or a single unit below a second: "0s", "1ns", "1.5µs", "500ms", "1s", "1m30s", "2h0m0s",
// "-1.5s". ParseDuration reads every such text back to the same value.
std::string FormatDuration(Duration duration);

}  // namespace platform::base
