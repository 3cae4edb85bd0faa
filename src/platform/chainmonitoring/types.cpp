#include "platform/chainmonitoring/types.hpp"

#include <chrono>

namespace platform::chainmonitoring {

using namespace std::chrono_literals;

std::string_view MetricTypeText(MetricType type) {
  switch (type) {
    case MetricGauge:
      return "gauge";
    case MetricRate:
      return "rate";
    case MetricString:
      return "string";
    case MetricState:
      return "state";
    case MetricTimestamp:
      return "timestamp";
  }
  return "";
}

std::string_view UnitText(Unit unit) {
  static constexpr std::string_view kTexts[] = {"",   "b",  "B",  "Kb", "kB", "Mb",
                                                "MB", "Gb", "GB", "S",  "ms", "Min"};
  const auto index = static_cast<std::size_t>(unit);
  return index < std::size(kTexts) ? kTexts[index] : "";
}

std::string_view UnitRateText(UnitRate rate) {
  switch (rate) {
    case NoRate:
      return "";
    case RatePerSecond:
      return "/s";
    case RatePerMinute:
      return "/m";
    case RatePerHour:
      return "/h";
  }
  return "";
}

base::Duration UnitRatePeriod(UnitRate rate) {
  switch (rate) {
    case RatePerSecond:
      return 1s;
    case RatePerHour:
      return 1h;
    case NoRate:
    case RatePerMinute:
      break;
  }
  return 60s;
}

std::string_view AggregateText(Aggregate aggregate) {
  switch (aggregate) {
    case AggregateAvg:
      return "Avg";
    case AggregateMedian:
      return "Median";
    case AggregateP95:
      return "P95";
    case AggregateMax:
      return "Max";
    case AggregateCount:
      return "Count";
  }
  return "";
}

}  // namespace platform::chainmonitoring
