// The enumerations of chain-monitoring metrics and their texts as the spool files write them.
//
// Constants and pure functions; usable from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/base/duration.hpp"

namespace platform::chainmonitoring {

enum class MetricType : int {
  kMetricGauge = 0,
  kMetricRate = 1,
  kMetricString = 2,
  kMetricState = 3,
  kMetricTimestamp = 4,
};
using enum MetricType;

enum class Unit : int {
  kNoUnit = 0,
  kUnitBit = 1,
  kUnitByte = 2,
  kUnitKilobit = 3,
  kUnitKilobyte = 4,
  kUnitMegabit = 5,
  kUnitMegabyte = 6,
  kUnitGigabit = 7,
  kUnitGigabyte = 8,
  kUnitSeconds = 9,
  kUnitMilliseconds = 10,
  kUnitMinutes = 11,
};
using enum Unit;

// The rate unit written after a rate's unit in the type token.
enum class UnitRate : int {
  kNoRate = 0,
  kRatePerSecond = 1,
  kRatePerMinute = 2,
  kRatePerHour = 3,
};
using enum UnitRate;

inline constexpr UnitRate kDefaultRate = kRatePerMinute;

// The statistics of a histogram, in the order in which they are written.
enum class Aggregate : int {
  kAggregateAvg = 0,
  kAggregateMedian = 1,
  kAggregateP95 = 2,
  kAggregateMax = 3,
  kAggregateCount = 4,
};
using enum Aggregate;

inline constexpr Aggregate kAggregates[] = {kAggregateAvg, kAggregateMedian, kAggregateP95, kAggregateMax,
                                            kAggregateCount};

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
