// Histogram: timestamped floating-point observations (durations of HTTP exchanges in milliseconds) that a
// flush reports as five spool lines: average, median, 95th percentile and maximum of the observations
// younger than the aggregation interval, and the count of every observation ever appended:
//
//   qel_kvor multi,gauge:ms T,Avg 7.0        (likewise T,Median, T,P95, T,Max)
//   qel_kvor multi,rate:/m T,Count 1
//
// Ownership: created through NewHistogram, which checks the title, and owned by the registry.
//
// Threads: every operation may be called from any thread at any time; one lock per histogram guards the
// observations, the count and the unit. Expired observations are dropped by GetValues (at every flush)
// and also by Append, so memory stays bounded when no flush task runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/duration.hpp"
#include "platform/base/error.hpp"
#include "platform/base/mutex.hpp"
#include "platform/chainmonitoring/identifiable.hpp"
#include "platform/chainmonitoring/types.hpp"

namespace platform::chainmonitoring {

// One observation: when it was appended, and its value.
struct TimeValue {
  std::chrono::system_clock::time_point time;
  double value;
};

// The source of the current time; tests pass their own to control expiry.
using Clock = std::function<std::chrono::system_clock::time_point()>;

class Histogram final : public Identifiable {
 public:
  // Does not check the title; NewHistogram does. An empty clock means the system clock.
  Histogram(std::string check, std::string title, base::Duration interval, Clock clock = {});
  Histogram(const Histogram&) = delete;
  Histogram& operator=(const Histogram&) = delete;

  // Records `value` at the current time and counts it. Drops the oldest observations that have expired.
  void Append(double value) EXCLUDES(lock_);

  // Removes every observation whose age has reached the interval (its time is not later than now minus
  // the interval), logging each at trace level, and returns the values of the others, oldest first.
  std::vector<double> GetValues() EXCLUDES(lock_);

  // Sets the unit of the observations when none is set yet; a later call changes nothing.
  Histogram& WithUnit(Unit unit) EXCLUDES(lock_);
  Unit GetUnit() const EXCLUDES(lock_);
  // The number of observations ever appended, expired ones included.
  std::uint64_t GetCount() const EXCLUDES(lock_);

  const std::string& GetCheck() const override { return check_; }
  // Check and title.
  std::vector<std::string> GetIdentifier() const override { return {check_, title_}; }
  std::string GetTitle() const override { return title_; }
  // Five lines: Avg, Median, P95 and Max as gauges with the histogram's unit (each over the observations
  // current when it is computed), then Count as a rate per minute.
  std::vector<std::string> GetLines() override;

 private:
  std::chrono::system_clock::time_point Now() const;

  const std::string check_;
  const std::string title_;
  const base::Duration interval_;
  const Clock clock_;

  mutable base::Mutex lock_;
  Unit unit_ GUARDED_BY(lock_) = kNoUnit;
  std::deque<TimeValue> values_ GUARDED_BY(lock_);  // in the order appended
  std::uint64_t count_ GUARDED_BY(lock_) = 0;
};

// A histogram with no observations, count 0 and no unit, whose observations expire after `interval`.
// Error "invalid title, contains spaces or special characters" when the title breaks the name rule.
base::Result<std::unique_ptr<Histogram>> NewHistogram(std::string check, std::string title,
                                                      base::Duration interval, Clock clock = {});

}  // namespace platform::chainmonitoring
