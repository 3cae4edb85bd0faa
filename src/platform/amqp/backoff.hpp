// The waits between the AMQP connection's reconnect attempts: exponential from 1 s to 30 s, each drawn at
// random from its upper half, so that the devices of a fleet that lost the shore at the same moment do not
// dial again in step.
//
// A pure function; callable from any thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <random>

namespace platform::amqp {

inline constexpr std::chrono::milliseconds kReconnectMinDelay{1000};
inline constexpr std::chrono::milliseconds kReconnectMaxDelay{30000};

// The wait after the `failures`-th failed attempt in a row (1 for the first): a time in
// (ceiling / 2, ceiling], ceiling = min(1 s * 2^(failures - 1), 30 s).
template <class Random>
std::chrono::milliseconds ReconnectDelay(int failures, Random& random) {
  const int doublings = std::clamp(failures - 1, 0, 30);
  const auto ceiling =
      std::min(kReconnectMaxDelay, kReconnectMinDelay * (std::int64_t{1} << std::min(doublings, 5)));
  std::uniform_int_distribution<std::int64_t> pick(ceiling.count() / 2 + 1, ceiling.count());
  return std::chrono::milliseconds(pick(random));
}

}  // namespace platform::amqp
