/*
 * Maps the metric enumerations to their written texts, and a rate unit to the period it stands
 * for. The switches list every enumerator and have no default, so a compiler can warn when a new
 * one is not handled; a value outside the enumeration reaches the return after the switch.
 */
#include "platform/chainmonitoring/types.hpp"

#include <chrono>

namespace platform::chainmonitoring {

using namespace std::chrono_literals;

std::string_view MetricTypeText(MetricType type) {
  switch (type) {
    case kMetricGauge:
      return "gauge";
    case kMetricRate:
      return "rate";
    case kMetricString:
      return "string";
    case kMetricState:
      return "state";
    case kMetricTimestamp:
      return "timestamp";
  }
  return "";
}

std::string_view UnitText(Unit unit) {
  // Indexed by the numeric value of Unit, so the order must follow the enumerators:
  // kUnitMilliseconds is 10 and finds "ms".
  static constexpr std::string_view kTexts[] = {"",   "b",  "B",  "Kb", "kB", "Mb",
                                                "MB", "Gb", "GB", "S",  "ms", "Min"};
  const auto index = static_cast<std::size_t>(unit);
  // A negative unit converts to a very large index, so this one comparison covers both ends.
  return index < std::size(kTexts) ? kTexts[index] : "";
}

std::string_view UnitRateText(UnitRate rate) {
  switch (rate) {
    case kNoRate:
      return "";
    case kRatePerSecond:
      return "/s";
    case kRatePerMinute:
      return "/m";
    case kRatePerHour:
      return "/h";
  }
  return "";
}

base::Duration UnitRatePeriod(UnitRate rate) {
  switch (rate) {
    case kRatePerSecond:
      return 1s;
    case kRatePerHour:
      return 1h;
    case kNoRate:
    case kRatePerMinute:
      break;
  }
  return 60s;
}

std::string_view AggregateText(Aggregate aggregate) {
  switch (aggregate) {
    case kAggregateAvg:
      return "Avg";
    case kAggregateMedian:
      return "Median";
    case kAggregateP95:
      return "P95";
    case kAggregateMax:
      return "Max";
    case kAggregateCount:
      return "Count";
  }
  return "";
}

}  // namespace platform::chainmonitoring
