/*
 * Feeds the search fixed heartbeats and a fixed "now", so the limits are checked exactly and
 * without waiting.
 */
#include "platform/systemd/liveness.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace platform::systemd {
namespace {

using namespace std::chrono_literals;

TEST(LivenessTest, ALoopIsStuckOnlyOnceSilentForLongerThanItsAllowance) {
  const SteadyClock::time_point now = SteadyClock::now();
  auto probe = [](std::string name, SteadyClock::time_point last, SteadyClock::duration allowance) {
    return LivenessProbe{
        .name = std::move(name), .last_turn = [last] { return last; }, .max_silence = allowance};
  };
  // The second loop sits right on the limit: 10 s of silence against an allowance of 10 s still
  // counts as alive.
  const std::vector<LivenessProbe> alive = {probe("HTTP poller", now - 1s, 10s),
                                            probe("chain-monitoring flush", now - 10s, 10s)};
  EXPECT_FALSE(FindStuckLoop(alive, now));
  EXPECT_FALSE(FindStuckLoop({}, now));

  // At 11 s against 10 s the second loop is over. The search ends there, so the third probe's much
  // older heartbeat does not matter.
  const std::vector<LivenessProbe> stuck = {probe("HTTP poller", now - 1s, 10s),
                                            probe("chain-monitoring flush", now - 11s, 10s),
                                            probe("never turned", SteadyClock::time_point{}, 10s)};
  const auto found = FindStuckLoop(stuck, now);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "chain-monitoring flush");
  EXPECT_EQ(found->silent_for, 11s);
}

}  // namespace
}  // namespace platform::systemd
