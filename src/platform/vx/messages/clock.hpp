// Clock: where a builder takes "now" from when the caller set no time. Builders use base::Time::Now (the
// service's clock, local zone) unless a test hands them a fixed clock.
#pragma once

#include "platform/base/time.hpp"

namespace platform::vx::messages {

using Clock = base::Time (*)();

inline constexpr Clock kSystemClock = &base::Time::Now;

}  // namespace platform::vx::messages
