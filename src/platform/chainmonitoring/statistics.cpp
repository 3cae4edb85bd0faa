/*
 * Condenses a list of doubles into its mean, median, 95th percentile or maximum. The median and
 * percentile functions take their vector by value, sort that copy and pass it to helpers that rely
 * on ascending input, so a caller's own list keeps its order. Summarize feeds both helpers from
 * one sort, while AggregateOf picks a single statistic at run time.
 */
#include "platform/chainmonitoring/statistics.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace platform::chainmonitoring {

double Mean(std::span<const double> values) {
  if (values.empty()) return 0;
  double sum = 0;
  for (const double value : values) sum += value;
  return sum / static_cast<double>(values.size());
}

namespace {

double MedianOfSorted(std::span<const double> values) {
  if (values.empty()) return 0;
  const std::size_t middle = values.size() / 2;
  if (values.size() % 2 == 1) return values[middle];
  return (values[middle - 1] + values[middle]) / 2;
}

double Percentile95OfSorted(std::span<const double> values) {
  if (values.empty()) return 0;
  // For n = 1, k would be 0.95 and rank 0, and values[rank - 1] would wrap to a huge index.
  if (values.size() == 1) return values.front();
  // 0.95 is not exact in binary; the rank is decided on the double product as it comes out (for n = 20
  // it rounds to exactly 19). For n >= 2, 1 < k < n, so both ranks below lie within the values.
  const double k = 95.0 / 100 * static_cast<double>(values.size());
  const double whole = std::floor(k);
  const auto rank = static_cast<std::size_t>(whole);
  // With the values 1..40, k = 38 selects index 37, the value 38; with 1..21, k = 19.95 averages
  // indexes 18 and 19 to 19.5.
  if (k == whole) return values[rank - 1];
  return (values[rank - 1] + values[rank]) / 2;
}

}  // namespace

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return MedianOfSorted(values);
}

double Percentile95(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return Percentile95OfSorted(values);
}

Summary Summarize(std::vector<double> values) {
  // Mean runs before the sort because a floating-point sum can depend on the order of its terms.
  Summary summary{.avg = Mean(values), .median = 0, .p95 = 0, .max = Max(values)};
  std::sort(values.begin(), values.end());
  summary.median = MedianOfSorted(values);
  summary.p95 = Percentile95OfSorted(values);
  return summary;
}

double Max(std::span<const double> values) {
  if (values.empty()) return 0;
  // Starting from the first value instead of 0 keeps an all-negative list right: {-3, -1, -2}
  // gives -1.
  double max = values.front();
  for (const double value : values) {
    if (value > max) max = value;
  }
  return max;
}

double AggregateOf(Aggregate aggregate, std::vector<double> values) {
  switch (aggregate) {
    case kAggregateAvg:
      return Mean(values);
    case kAggregateMedian:
      return Median(std::move(values));
    case kAggregateP95:
      return Percentile95(std::move(values));
    case kAggregateMax:
      return Max(values);
    case kAggregateCount:
      break;
  }
  return 0;
}

}  // namespace platform::chainmonitoring
