// PseudoIso8601Time: the point in time the gateway's documents carry. It is an ordinary base::Time (instant,
// zone, zero value) whose text form for the gateway is fixed: the instant in UTC as
// "2023-06-20T12:15:29.071Z", milliseconds truncated, the year without leading zeros.
//
// Every time has this form, however far from today (a Diagbox with a wrong clock reports any 64-bit
// millisecond count): the year is written with its decimal digits in full and a leading "-" before year 0
// (astronomical numbering of the proleptic Gregorian calendar, year 0 being 1 BC), so that years 1 to 9999
// read as usual ("999-03-04T05:06:07.008Z", "9999-12-31T23:59:59.999Z") and others, for example,
// "10000-01-01T00:00:00.000Z", "0-12-31T23:59:59.999Z" or "-292275055-05-16T16:47:04.192Z".
//
// A small value type; callable from any thread.
#pragma once

#include <chrono>
#include <string>

#include "platform/base/time.hpp"

namespace platform::vx::pseudotime {

// "%d-%02d-%02dT%02d:%02d:%02d.%03dZ" of `instant` in UTC, for every 64-bit millisecond count.
std::string FormatPseudoIso8601(std::chrono::sys_time<std::chrono::milliseconds> instant);

class PseudoIso8601Time {
 public:
  // The zero time.
  PseudoIso8601Time() = default;
  // Implicit on purpose: a record field of this type is set from any base::Time.
  PseudoIso8601Time(base::Time time) : time_(time) {}  // NOLINT(google-explicit-constructor)

  const base::Time& Time() const { return time_; }
  bool IsZero() const { return time_.IsZero(); }

  // The gateway's text form: the instant in UTC with milliseconds truncated toward the start of the second,
  // e.g. 23:59:59.9996 gives "23:59:59.999Z". The zero time gives "1-01-01T00:00:00.000Z" (the zero time's
  // conventional first day of year 1).
  std::string PseudoIso8601String() const;

  // The same instant and the same zone (as base::Time compares); two zero times are equal.
  bool operator==(const PseudoIso8601Time& other) const = default;

 private:
  base::Time time_;
};

}  // namespace platform::vx::pseudotime
