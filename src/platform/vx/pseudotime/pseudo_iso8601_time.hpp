// PseudoIso8601Time: the point in time the gateway's documents carry. It is an ordinary base::Time (instant,
// zone, zero value) whose text form for the gateway is fixed: the instant in UTC as
// "2023-06-20T12:15:29.071Z", milliseconds truncated, the year without leading zeros.
//
// A small value type; callable from any thread.
#pragma once

#include <chrono>
#include <string>

#include "platform/base/time.hpp"

namespace platform::vx::pseudotime {

// "%d-%02d-%02dT%02d:%02d:%02d.%03dZ" of `instant` in UTC. Kept apart from the class so that instants
// outside the nanosecond clock's range (years before 1678) can be formatted too.
std::string FormatPseudoISO8601(std::chrono::sys_time<std::chrono::milliseconds> instant);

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
  std::string PseudoISO8601String() const;

  // The same instant and the same zone (as base::Time compares); two zero times are equal.
  bool operator==(const PseudoIso8601Time& other) const = default;

 private:
  base::Time time_;
};

}  // namespace platform::vx::pseudotime
