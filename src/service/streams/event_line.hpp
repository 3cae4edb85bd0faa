// ParseEventLine: the first line of an event in the Diagbox's event stream, as an Event; and the
// conversions of its millisecond times.
//
// An event line has exactly 8 fields separated by "," (no quoting; fields are not trimmed):
//   event id, start time, close time, latitude, longitude, (not used), speed, sequence number
// Times are Unix times in milliseconds (decimal, optionally signed), floats are read as 32-bit floats,
// the sequence number is a decimal 64-bit integer. Every field but the event id may be empty: an empty
// time, speed or sequence number is absent (the sequence number then 0), and a position is present only
// when both latitude and longitude are given.
//
// Pure functions (ParseEventLine reads the clock for Recorded); callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/base/error.hpp"
#include "platform/base/time.hpp"
#include "service/streams/event.hpp"

namespace qel::streams {

// The event of `line`, with Recorded set to the current time. Errors, from the first field that fails,
// in the order start time, close time, latitude, longitude, speed, sequence number:
// "failed to parse event line, expected 8 tokens but got <n>", a time's error (ParseOptionalUnixMsTime),
// a float's parser error, and "cannot parse sequence number" joined with the integer parser's error.
platform::base::Result<Event> ParseEventLine(std::string_view line);

// No time for the empty text; otherwise the decimal millisecond count (optional sign, 64-bit range; the
// integer parser's error) converted by MsSinceEpochToTime.
platform::base::Result<std::optional<platform::base::Time>> ParseOptionalUnixMsTime(std::string_view text);

// The UTC time `milliseconds` after 1970-01-01T00:00:00Z (before it for negative counts). Every 64-bit
// count converts, also one far from today that a Diagbox with a wrong clock reports (its text forms are
// those of base::Time and PseudoIso8601Time, which write the year's digits in full).
platform::base::Time MsSinceEpochToTime(std::int64_t milliseconds);

}  // namespace qel::streams
