// The enumerations of chain-monitoring metrics and their texts as the spool files write them.
//
// Constants and pure functions; usable from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/base/duration.hpp"

namespace platform::chainmonitoring {

enum MetricType : int {
  MetricGauge = 0,
  MetricRate = 1,
  MetricString = 2,
  MetricState = 3,
  MetricTimestamp = 4,
};

enum Unit : int {
  NoUnit = 0,
  UnitBit = 1,
  UnitByte = 2,
  UnitKilobit = 3,
  UnitKilobyte = 4,
  UnitMegabit = 5,
  UnitMegabyte = 6,
  UnitGigabit = 7,
  UnitGigabyte = 8,
  UnitSeconds = 9,
  UnitMilliseconds = 10,
  UnitMinutes = 11,
};

// The rate unit written after a rate's unit in the type token.
enum UnitRate : int {
  NoRate = 0,
  RatePerSecond = 1,
  RatePerMinute = 2,
  RatePerHour = 3,
};

inline constexpr UnitRate defaultRate = RatePerMinute;

// The statistics of a histogram, in the order in which they are written.
enum Aggregate : int {
  AggregateAvg = 0,
  AggregateMedian = 1,
  AggregateP95 = 2,
  AggregateMax = 3,
  AggregateCount = 4,
};

inline constexpr Aggregate kAggregates[] = {AggregateAvg, AggregateMedian, AggregateP95, AggregateMax,
                                            AggregateCount};

// "gauge", "rate", "string", "state", "timestamp".
std::string_view MetricTypeText(MetricType type);
// "", "b", "B", "Kb", "kB", "Mb", "MB", "Gb", "GB", "S", "ms", "Min".
std::string_view UnitText(Unit unit);
// "", "/s", "/m", "/h".
std::string_view UnitRateText(UnitRate rate);
// 60 s, 1 s, 60 s, 1 h.
base::Duration UnitRatePeriod(UnitRate rate);
// "Avg", "Median", "P95", "Max", "Count".
std::string_view AggregateText(Aggregate aggregate);

}  // namespace platform::chainmonitoring
