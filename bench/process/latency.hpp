// Latencies of the shore-outage benchmark's events, from the moment just before the Diagbox wrote each one
// to its arrival at one of the service's outputs, over the events written in a window.
//
// Pure functions; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "process/arrivals.hpp"
#include "process/service.hpp"
#include "process/typical_load.hpp"

namespace qel::bench {

struct LatencySummary {
  std::size_t written = 0;  // events written in the window
  std::size_t arrived = 0;  // of them, those that arrived; the figures below are theirs
  double p50_ms = 0;
  double p99_ms = 0;
  double max_ms = 0;
  std::int64_t slowest = 0;        // the number of the event that took max_ms
  Clock::time_point slowest_at{};  // when it was written
};

// The `fraction` (0 < fraction <= 1) percentile of `values` by nearest rank: the smallest value that at
// least that fraction of the values does not exceed. 0 for no values.
double Percentile(std::vector<double> values, double fraction);

// The latencies of the events of `written` written in [from, to) to their arrival in `arrivals`.
LatencySummary Summarize(const std::vector<WrittenEvent>& written, const Arrivals& arrivals,
                         Clock::time_point from, Clock::time_point to);

}  // namespace qel::bench
