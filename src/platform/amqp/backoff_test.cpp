/*
 * Draws many reconnect delays per failure count and checks each against the half-open range below
 * its ceiling.
 */
#include "platform/amqp/backoff.hpp"

#include <gtest/gtest.h>

#include <random>

namespace platform::amqp {
namespace {

using std::chrono::milliseconds;

TEST(ReconnectDelayTest, DoublesFromOneSecondUpToThirtyAndStaysInTheUpperHalf) {
  // The fixed seed gives the same draws on each run.
  std::mt19937_64 random(7);
  // Six failures would double to 32 s, so the 30 s cap applies from there.
  const struct {
    int failures;
    milliseconds ceiling;
  } cases[] = {{1, milliseconds(1000)},  {2, milliseconds(2000)},  {3, milliseconds(4000)},
               {5, milliseconds(16000)}, {6, milliseconds(30000)}, {1000, milliseconds(30000)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failures);
    for (int draw = 0; draw < 200; ++draw) {
      const milliseconds delay = ReconnectDelay(c.failures, random);
      EXPECT_GT(delay, c.ceiling / 2);
      EXPECT_LE(delay, c.ceiling);
    }
  }
}

}  // namespace
}  // namespace platform::amqp
