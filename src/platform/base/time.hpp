// Time: a point in time together with the zone in which it is shown, UTC or the host's local zone, and a
// distinct zero value. Records keep the zone their source gives them (a Diagbox event time is held in UTC,
// a variable's timestamp and the service's own clock in the local zone), so that every text form of a time
// shows the zone the platform expects.
//
// Range: every instant of a 64-bit count of milliseconds since 1970 (about 292 million years either way),
// with nanoseconds within the millisecond, so that a Diagbox whose clock reports a time far from today
// still gives a time. The system clock's own range (1677-09-21 to 2262-04-11) bounds only Instant(). Text
// forms of years outside 1 to 9999: see time_text.hpp (RFC 3339) and pseudo_iso8601_time.hpp (gateway).
//
// A small value type; callable from any thread.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <tuple>

#include "platform/base/time_text.hpp"

namespace platform::base {

class Time {
 public:
  using Clock = std::chrono::system_clock;

  // The zero time: no time at all (IsZero), distinct from every real instant, 1970 included.
  Time() = default;

  static Time Utc(Clock::time_point instant) { return Time(instant, Zone::kUtc); }
  static Time Local(Clock::time_point instant) { return Time(instant, Zone::kLocal); }
  // The instant `milliseconds` after 1970-01-01T00:00:00Z (before it when negative), shown in `zone`.
  // Every 64-bit count converts.
  static Time FromUnixMilli(std::int64_t milliseconds, Zone zone) { return Time(milliseconds, 0, zone); }
  // The current time in the local zone, as the service's own clock gives it.
  static Time Now() { return Local(Clock::now()); }

  bool IsZero() const { return !set_; }
  Zone GetZone() const { return zone_; }
  // The same instant shown in `zone`.
  Time In(Zone zone) const { return set_ ? Time(milliseconds_, nanoseconds_, zone) : Time(); }

  // Milliseconds since 1970-01-01T00:00:00Z, rounded toward negative infinity (the zero time gives 0).
  std::int64_t UnixMilli() const { return milliseconds_; }
  // Whole seconds since 1970-01-01T00:00:00Z, rounded toward negative infinity.
  std::int64_t UnixSeconds() const;
  // The nanoseconds into the second of UnixSeconds(), 0 to 999,999,999.
  std::int32_t Nanosecond() const;

  // The instant on the system clock, for arithmetic with the service's own clock. Instants outside the
  // clock's range (before 1677-09-21T00:12:43Z or after 2262-04-11T23:47:16Z) are clamped to its ends:
  // exact comparisons and text forms use the accessors above.
  Clock::time_point Instant() const;

  // RFC 3339 with whole seconds in the time's zone (time_text.hpp).
  std::string Rfc3339() const {
    return FormatRfc3339(std::chrono::sys_seconds(std::chrono::seconds(UnixSeconds())), zone_);
  }

  // The same instant (zones may differ); two zero times are equal.
  bool Equal(const Time& other) const {
    return set_ == other.set_ && milliseconds_ == other.milliseconds_ && nanoseconds_ == other.nanoseconds_;
  }
  // Whether this instant lies before `other`'s, whatever their zones (the zero time counts as 1970).
  bool Before(const Time& other) const {
    return std::tie(milliseconds_, nanoseconds_) < std::tie(other.milliseconds_, other.nanoseconds_);
  }
  // The same instant and the same zone.
  bool operator==(const Time& other) const = default;

 private:
  Time(Clock::time_point instant, Zone zone);
  Time(std::int64_t milliseconds, std::int32_t nanoseconds, Zone zone)
      : milliseconds_(milliseconds), nanoseconds_(nanoseconds), zone_(zone), set_(true) {}

  std::int64_t milliseconds_ = 0;  // since the epoch, rounded toward negative infinity
  std::int32_t nanoseconds_ = 0;   // within that millisecond, 0 to 999,999
  Zone zone_ = Zone::kUtc;
  bool set_ = false;
};

}  // namespace platform::base
