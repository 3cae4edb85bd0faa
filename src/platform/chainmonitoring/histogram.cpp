#include "platform/chainmonitoring/histogram.hpp"

#include <utility>

#include "platform/base/time_text.hpp"
#include "platform/chainmonitoring/generic_metric.hpp"
#include "platform/chainmonitoring/name.hpp"
#include "platform/chainmonitoring/statistics.hpp"
#include "platform/logging/log.hpp"

namespace platform::chainmonitoring {
namespace {

using TimePoint = std::chrono::system_clock::time_point;

// Logged after the histogram's lock is released, so that a slow log output never delays counting.
void LogExpired(const std::vector<TimePoint>& times) {
  for (const TimePoint time : times) {
    logging::Trace("Removing expired value measured at {}", base::FormatRfc3339(time, base::Zone::kLocal));
  }
}

}  // namespace

Histogram::Histogram(std::string check, std::string title, base::Duration interval, Clock clock)
    : check_(std::move(check)), title_(std::move(title)), interval_(interval), clock_(std::move(clock)) {}

TimePoint Histogram::Now() const { return clock_ ? clock_() : std::chrono::system_clock::now(); }

void Histogram::Append(double value) {
  const TimePoint now = Now();
  const TimePoint oldest_kept = now - interval_;
  const bool trace = logging::Enabled(logging::Level::kTrace);
  std::vector<TimePoint> expired;
  {
    base::MutexLock guard(lock_);
    // Only from the front: cheap, and observations are appended in time order (should the system clock
    // step back, GetValues still removes every expired one).
    while (!values_.empty() && values_.front().time <= oldest_kept) {
      if (trace) expired.push_back(values_.front().time);
      values_.pop_front();
    }
    values_.push_back({now, value});
    ++count_;
  }
  LogExpired(expired);
}

std::vector<double> Histogram::GetValues() {
  const TimePoint oldest_kept = Now() - interval_;
  const bool trace = logging::Enabled(logging::Level::kTrace);
  std::vector<TimePoint> expired;
  std::vector<double> values;
  {
    base::MutexLock guard(lock_);
    std::deque<TimeValue> kept;
    for (TimeValue& observation : values_) {
      if (observation.time <= oldest_kept) {
        if (trace) expired.push_back(observation.time);
      } else {
        values.push_back(observation.value);
        kept.push_back(observation);
      }
    }
    if (kept.size() != values_.size()) values_ = std::move(kept);
  }
  LogExpired(expired);
  return values;
}

Histogram& Histogram::WithUnit(Unit unit) {
  base::MutexLock guard(lock_);
  if (unit_ == kNoUnit) unit_ = unit;
  return *this;
}

Unit Histogram::GetUnit() const {
  base::MutexLock guard(lock_);
  return unit_;
}

std::uint64_t Histogram::GetCount() const {
  base::MutexLock guard(lock_);
  return count_;
}

std::vector<std::string> Histogram::GetLines() {
  std::vector<std::string> lines;
  // One snapshot of the current values for all four statistics, sorted once: consistent lines, and a
  // flush that stays cheap with thousands of observations.
  const Summary summary = Summarize(GetValues());
  const std::pair<Aggregate, double> statistics[] = {
      {kAggregateAvg, summary.avg},
      {kAggregateMedian, summary.median},
      {kAggregateP95, summary.p95},
      {kAggregateMax, summary.max},
  };
  const Unit unit = GetUnit();
  for (const auto& [kind, value] : statistics) {
    SimpleMetric metric(check_, title_, std::string(AggregateText(kind)), kMetricGauge);
    metric.WithUnit(unit);
    metric.SetValue(value);
    for (std::string& line : metric.GetLines()) lines.push_back(std::move(line));
  }
  Rate count(check_, title_, std::string(AggregateText(kAggregateCount)));
  count.WithRate(kRatePerMinute);
  count.SetValue(GetCount());
  for (std::string& line : count.GetLines()) lines.push_back(std::move(line));
  return lines;
}

base::Result<std::unique_ptr<Histogram>> NewHistogram(std::string check, std::string title,
                                                      base::Duration interval, Clock clock) {
  if (!IsValidName(title)) return base::Fail("invalid title, contains spaces or special characters");
  return std::make_unique<Histogram>(std::move(check), std::move(title), interval, std::move(clock));
}

}  // namespace platform::chainmonitoring
