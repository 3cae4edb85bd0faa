// The statistics with which a histogram condenses its current observations: mean, median, 95th
// percentile and maximum. Every function gives 0 for no values.
//
// Pure functions; callable from any thread.
#pragma once

#include <span>
#include <vector>

#include "platform/chainmonitoring/types.hpp"

namespace platform::chainmonitoring {

// The sum in list order divided by the number of values.
double Mean(std::span<const double> values);

// The middle value after sorting, or the mean of the two middle values for an even count.
double Median(std::vector<double> values);

// One value: that value. Otherwise, after sorting, with k = 0.95 × n: the k-th smallest value (counting
// from 1) when k is a whole number, else the mean of the ⌊k⌋-th and (⌊k⌋ + 1)-th smallest values.
double Percentile95(std::vector<double> values);

// The largest value.
double Max(std::span<const double> values);

// All four statistics of one set of values, sorting it once: what a flush writes for a histogram.
struct Summary {
  double avg;
  double median;
  double p95;
  double max;
};
Summary Summarize(std::vector<double> values);

// The statistic `aggregate` over `values`. kAggregateCount is not a statistic of the current values (a
// histogram counts every observation ever appended): it gives 0, as does any unknown code.
double AggregateOf(Aggregate aggregate, std::vector<double> values);

}  // namespace platform::chainmonitoring
