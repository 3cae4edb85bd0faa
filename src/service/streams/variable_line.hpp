// ParseVariableLine: one line of the Diagbox's variable stream, "name,value,timestamp", as a Measurement.
// The event stream parses the lines of an event context with it too.
//
// The fields are separated by ","; there is no quoting, so neither name nor value can hold a comma. Name
// and value may be empty and are kept exactly as written (the caller trims the whole line, not the
// fields). The timestamp has exactly 13 characters, Unix time in milliseconds: its first 10 characters are
// the seconds (a decimal integer, optionally signed), its last 3 are not looked at and dropped.
//
// Errors: "failed to parse variable line, expected 3 tokens but got <n>"; "invalid timestamp" for a
// timestamp of another length, and also for seconds beyond 9223372036 (after the year 2262), which a
// nanosecond time point cannot hold; the integer parser's error for seconds that are no integer.
//
// This is the hot path of the variable stream (millions of lines per second): it finds the commas
// directly, reads the seconds without allocating and builds the two strings once.
//
// A pure function (it reads the clock for Recorded); callable from any thread.
#pragma once

#include <string_view>

#include "platform/base/error.hpp"
#include "service/measurements/measurement.hpp"

namespace qel::streams {

// The measurement of `line`: Timestamp at the whole second in the local zone, Recorded the current time.
platform::base::Result<measurements::Measurement> ParseVariableLine(std::string_view line);

}  // namespace qel::streams
