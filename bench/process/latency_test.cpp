/*
 * Checks the percentile and summary functions on small inputs whose results can be worked out by
 * hand. All times are offsets from a default-constructed time point, so no clock is read and the
 * results are the same on every run.
 */
#include "process/latency.hpp"

#include <gtest/gtest.h>

namespace qel::bench {
namespace {

using std::chrono::milliseconds;

TEST(PercentileTest, TakesTheNearestRank) {
  std::vector<double> hundred;
  // Filled in descending order, so the expected values hold only if Percentile sorts.
  for (int i = 100; i >= 1; --i) hundred.push_back(i);
  const struct {
    std::vector<double> values;
    double fraction;
    double expected;
  } cases[] = {
      {{}, 0.5, 0},        {{7}, 0.99, 7},      {{3, 1, 2}, 0.5, 2}, {{4, 1, 3, 2}, 0.5, 2},
      {hundred, 0.99, 99}, {hundred, 1.0, 100}, {{5, 1}, 0.01, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(Percentile(c.values, c.fraction), c.expected);
}

TEST(SummarizeTest, CountsTheEventsWrittenInTheWindowAndTheirLatencies) {
  const Clock::time_point t0{};
  const std::vector<WrittenEvent> written = {
      {.number = 1, .at = t0},                     // before the window
      {.number = 2, .at = t0 + milliseconds(10)},  // arrives after 4 ms
      {.number = 3, .at = t0 + milliseconds(20)},  // never arrives
      {.number = 4, .at = t0 + milliseconds(30)},  // arrives after 2 ms
      {.number = 5, .at = t0 + milliseconds(40)},  // the window's end: outside
  };
  // Events 1 and 5 have arrivals too, so only their write times keep them out; event 1's 100 ms
  // would otherwise become the maximum.
  const Arrivals arrivals = {{1, t0 + milliseconds(100)},
                             {2, t0 + milliseconds(14)},
                             {4, t0 + milliseconds(32)},
                             {5, t0 + milliseconds(41)}};
  const LatencySummary summary = Summarize(written, arrivals, t0 + milliseconds(10), t0 + milliseconds(40));
  EXPECT_EQ(summary.written, 3u);
  EXPECT_EQ(summary.arrived, 2u);
  // The latencies are 4 and 2 ms: rank ceil(0.5 * 2) = 1 gives 2, and ceil(0.99 * 2) = 2 gives 4.
  EXPECT_DOUBLE_EQ(summary.p50_ms, 2);
  EXPECT_DOUBLE_EQ(summary.p99_ms, 4);
  EXPECT_DOUBLE_EQ(summary.max_ms, 4);
  EXPECT_EQ(summary.slowest, 2);
  EXPECT_EQ(summary.slowest_at, t0 + milliseconds(10));
}

}  // namespace
}  // namespace qel::bench
