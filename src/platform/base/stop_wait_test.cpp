/*
 * Checks both ends of a timed wait: true once the time has passed, false when a stop comes first
 * or was already requested.
 */
#include "platform/base/stop_wait.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>

namespace platform::base {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(StopWaitTest, WaitsTheDelayWithoutAStop) {
  std::stop_source stop;
  const auto start = Clock::now();
  EXPECT_TRUE(WaitUnlessStopped(stop.get_token(), 20ms));
  EXPECT_GE(Clock::now() - start, 20ms);
  // A deadline already past counts as waited out, not as stopped.
  EXPECT_TRUE(WaitUntilUnlessStopped(stop.get_token(), Clock::now() - 1s));
}

TEST(StopWaitTest, AStopEndsTheWaitAtOnce) {
  std::stop_source stop;
  // The request may land before or during the wait; either way the result must be false.
  std::jthread stopper([&stop] { stop.request_stop(); });
  const auto start = Clock::now();
  EXPECT_FALSE(WaitUnlessStopped(stop.get_token(), 1h));
  EXPECT_LT(Clock::now() - start, 1min);
  // Already stopped: no wait at all.
  EXPECT_FALSE(WaitUntilUnlessStopped(stop.get_token(), Clock::now() + 1h));
}

}  // namespace
}  // namespace platform::base
