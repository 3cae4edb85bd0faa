/*
 * Runs one table of inputs through the four statistics, first by direct calls and then through
 * AggregateOf with the matching code, so both routes are held to the same numbers. The rows cover
 * an empty list, a single value, unsorted and negative input, and percentile ranks that come out
 * whole or fractional.
 */
#include "platform/chainmonitoring/statistics.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace platform::chainmonitoring {
namespace {

// In the list 1..n the k-th smallest value is k itself, so an expected percentile can be read
// straight from its rank.
std::vector<double> OneTo(int n) {
  std::vector<double> values(static_cast<std::size_t>(n));
  std::iota(values.begin(), values.end(), 1.0);
  return values;
}

struct StatisticsCase {
  std::string name;
  std::vector<double> values;
  double mean, median, p95, max;
};

TEST(StatisticsTest, Table) {
  const StatisticsCase cases[] = {
      {"none", {}, 0, 0, 0, 0},
      {"one", {7}, 7, 7, 7, 7},
      {"two: k = 1.9 takes the mean of both", {5, 1}, 3, 3, 3, 5},
      {"unsorted odd: k = 2.85", {3, 1, 2}, 2, 2, 2.5, 3},
      {"negatives", {-3, -1, -2}, -2, -2, -1.5, -1},
      {"1..10: k = 9.5", OneTo(10), 5.5, 5.5, 9.5, 10},
      {"1..20: k = 19 exactly", OneTo(20), 10.5, 10.5, 19, 20},
      {"1..40: k = 38 exactly", OneTo(40), 20.5, 20.5, 38, 40},
      {"1..21: k = 19.95", OneTo(21), 11, 11, 19.5, 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(Mean(c.values), c.mean);
    EXPECT_DOUBLE_EQ(Median(c.values), c.median);
    EXPECT_DOUBLE_EQ(Percentile95(c.values), c.p95);
    EXPECT_DOUBLE_EQ(Max(c.values), c.max);

    EXPECT_DOUBLE_EQ(AggregateOf(kAggregateAvg, c.values), c.mean);
    EXPECT_DOUBLE_EQ(AggregateOf(kAggregateMedian, c.values), c.median);
    EXPECT_DOUBLE_EQ(AggregateOf(kAggregateP95, c.values), c.p95);
    EXPECT_DOUBLE_EQ(AggregateOf(kAggregateMax, c.values), c.max);
  }
}

TEST(StatisticsTest, CountIsNoStatisticOfTheValues) { EXPECT_EQ(AggregateOf(kAggregateCount, OneTo(3)), 0); }

}  // namespace
}  // namespace platform::chainmonitoring
