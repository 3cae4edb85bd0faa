// Fixed times and a fixed clock for the message tests.
#pragma once

#include <chrono>

#include "platform/base/time.hpp"

namespace platform::vx::messages::testing {

using namespace std::chrono_literals;

// 2023-06-20T12:15:29.071500Z and 2023-06-20T12:20:00Z.
inline base::Time::Clock::time_point Instant() {
  return base::Time::Clock::time_point(std::chrono::sys_days(std::chrono::June / 20 / 2023) + 12h + 15min +
                                       29s + 71500us);
}
inline base::Time::Clock::time_point LaterInstant() {
  return base::Time::Clock::time_point(std::chrono::sys_days(std::chrono::June / 20 / 2023) + 12h + 20min);
}

// A clock that always reads 2024-01-02T03:04:05.678Z, in the local zone like the service's clock.
inline base::Time FixedNow() {
  return base::Time::Local(base::Time::Clock::time_point(
      std::chrono::sys_days(std::chrono::January / 2 / 2024) + 3h + 4min + 5s + 678ms));
}

}  // namespace platform::vx::messages::testing
