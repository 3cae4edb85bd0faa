/*
 * Pairs write times with arrival times by event number and reduces the differences to a count,
 * nearest-rank percentiles and a maximum, all in milliseconds.
 */
#include "process/latency.hpp"

#include <algorithm>
#include <cmath>

namespace qel::bench {

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Ranks count from 1: four values at 0.5 give rank 2, the second smallest. The clamp below lifts
  // rank 0 to 1, so the index cannot wrap.
  const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

LatencySummary Summarize(const std::vector<WrittenEvent>& written, const Arrivals& arrivals,
                         Clock::time_point from, Clock::time_point to) {
  LatencySummary summary;
  std::vector<double> latencies;
  for (const WrittenEvent& event : written) {
    if (event.at < from || event.at >= to) continue;
    ++summary.written;
    const auto arrival = arrivals.find(event.number);
    if (arrival == arrivals.end()) continue;
    const double latency = std::chrono::duration<double, std::milli>(arrival->second - event.at).count();
    latencies.push_back(latency);
    // The first latency sets the maximum whatever its value, so a latency of 0 still names its
    // event. On ties the earlier entry stays.
    if (latencies.size() == 1 || latency > summary.max_ms) {
      summary.max_ms = latency;
      summary.slowest = event.number;
      summary.slowest_at = event.at;
    }
  }
  summary.arrived = latencies.size();
  summary.p50_ms = Percentile(latencies, 0.5);
  summary.p99_ms = Percentile(latencies, 0.99);
  return summary;
}

}  // namespace qel::bench
