/*
 * Converts between the system clock's nanosecond count and the split form of Time, whole
 * milliseconds plus a remainder that is never negative.
 */
#include "platform/base/time.hpp"

#include <type_traits>

#include "platform/base/civil_date.hpp"

namespace platform::base {
namespace {

constexpr std::int64_t kNanosecondsPerMillisecond = 1'000'000;

}  // namespace

Time::Time(Clock::time_point instant, Zone zone) : zone_(zone), set_(true) {
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(instant.time_since_epoch());
  // Rounding down keeps the remainder in range before 1970 too: -1 ns becomes millisecond -1 plus
  // 999,999 ns, which Nanosecond() reports as 999,999,999 within second -1.
  milliseconds_ = FloorDiv(nanoseconds.count(), kNanosecondsPerMillisecond);
  nanoseconds_ = static_cast<std::int32_t>(FloorMod(nanoseconds.count(), kNanosecondsPerMillisecond));
}

std::int64_t Time::UnixSeconds() const { return FloorDiv(milliseconds_, 1000); }

std::int32_t Time::Nanosecond() const {
  return static_cast<std::int32_t>(FloorMod(milliseconds_, 1000) * kNanosecondsPerMillisecond + nanoseconds_);
}

Time::Clock::time_point Time::Instant() const {
  using Rep = Clock::duration::rep;
  // The arithmetic below produces nanoseconds and is right only if the clock ticks in them.
  static_assert(std::is_same_v<Clock::duration, std::chrono::nanoseconds>);
  Rep nanoseconds = 0;
  if (__builtin_mul_overflow(milliseconds_, kNanosecondsPerMillisecond, &nanoseconds) ||
      __builtin_add_overflow(nanoseconds, Rep{nanoseconds_}, &nanoseconds)) {
    // The sign of the milliseconds tells which end was passed.
    return milliseconds_ < 0 ? Clock::time_point::min() : Clock::time_point::max();
  }
  return Clock::time_point(Clock::duration(nanoseconds));
}

}  // namespace platform::base
