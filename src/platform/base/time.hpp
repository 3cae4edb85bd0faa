// Time: a point in time together with the zone in which it is shown, UTC or the host's local zone, and a
// distinct zero value. Records keep the zone their source gives them (a Diagbox event time is held in UTC,
// a variable's timestamp and the service's own clock in the local zone), so that every text form of a time
// shows the zone the platform expects.
//
// A small value type; callable from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/base/time_text.hpp"

namespace platform::base {

class Time {
 public:
  using Clock = std::chrono::system_clock;

  // The zero time: no time at all (IsZero), distinct from every real instant, 1970 included.
  Time() = default;

  static Time Utc(Clock::time_point instant) { return Time(instant, Zone::kUTC); }
  static Time Local(Clock::time_point instant) { return Time(instant, Zone::kLocal); }
  // The current time in the local zone, as the service's own clock gives it.
  static Time Now() { return Local(Clock::now()); }

  bool IsZero() const { return !set_; }
  Clock::time_point Instant() const { return instant_; }
  Zone GetZone() const { return zone_; }
  // The same instant shown in `zone`.
  Time In(Zone zone) const { return set_ ? Time(instant_, zone) : Time(); }

  // Milliseconds since 1970-01-01T00:00:00Z, rounded toward negative infinity.
  std::int64_t UnixMilli() const {
    return std::chrono::floor<std::chrono::milliseconds>(instant_.time_since_epoch()).count();
  }

  // RFC 3339 with whole seconds in the time's zone.
  std::string RFC3339() const { return FormatRFC3339(instant_, zone_); }

  // The same instant (zones may differ); two zero times are equal.
  bool Equal(const Time& other) const { return set_ == other.set_ && instant_ == other.instant_; }
  // The same instant and the same zone.
  bool operator==(const Time& other) const = default;

 private:
  Time(Clock::time_point instant, Zone zone) : instant_(instant), zone_(zone), set_(true) {}

  Clock::time_point instant_{};
  Zone zone_ = Zone::kUTC;
  bool set_ = false;
};

}  // namespace platform::base
