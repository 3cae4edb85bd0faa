// Single-value chain-monitoring metrics: Rate (a cumulative unsigned counter) and SimpleMetric (one
// floating-point value), both built on GenericMetric, which renders the metric as one spool line:
//
//   <check> <type token> <title>[,<subtitle>] <value>[ <threshold>]
//
// e.g. "qel_kvor multi,rate FromRS_Diagbox,events_received_ok 5". A metric whose value was never set
// writes no line.
//
// Ownership: metrics are created through NewRate / NewSimpleMetric, which check the names, and are owned
// by the registry (or, for the temporary metrics a histogram renders, by the caller's stack).
//
// Threads: every operation may be called from any thread at any time. Counting is the hottest path of the
// service (every line received from the Diagbox), so the value and its "set" flag are atomics instead of
// being guarded by the lock: Increment is one atomic add and needs no lock. Memory ordering: the value is
// written with relaxed operations (a counter publishes nothing else) and each writer then stores the flag
// with release; GetLines loads the flag with acquire before it loads the value, so a line that is written
// shows at least the value that set the flag, and a reader never sees the flag without a value. The lock
// guards the unit and rate unit, the only fields that change after creation besides the value.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/base/mutex.hpp"
#include "platform/chainmonitoring/identifiable.hpp"
#include "platform/chainmonitoring/types.hpp"

namespace platform::chainmonitoring {

// The common part of Rate and SimpleMetric: identity, type, unit and value of a single-value metric. T is
// std::uint64_t (written as decimal digits) or double (written with exactly one decimal).
template <class T>
class GenericMetric : public Identifiable {
 public:
  // Does not check the names; NewRate and NewSimpleMetric do. An empty subtitle means none. A threshold
  // of zero means none (no metric of this service has one).
  GenericMetric(std::string check, std::string title, std::string subtitle, MetricType metric_type,
                T threshold = T{});
  GenericMetric(const GenericMetric&) = delete;
  GenericMetric& operator=(const GenericMetric&) = delete;

  const std::string& GetCheck() const override { return check_; }
  // Check, title and, when not empty, subtitle.
  std::vector<std::string> GetIdentifier() const override;
  // "title", or "title,subtitle" when there is a subtitle.
  std::string GetTitle() const override;
  T GetThreshold() const { return threshold_; }
  // True when the metric has a subtitle (its type token starts with "multi,").
  bool IsMulti() const { return !subtitle_.empty(); }

  // Sets the unit when none is set yet; a later call changes nothing.
  GenericMetric& WithUnit(Unit unit) EXCLUDES(lock_);

  // The type token: "multi," when there is a subtitle, the type text, and for gauges and rates ":" with
  // the unit text (and for rates the rate unit text) when a unit or rate unit is set: "multi,gauge:ms",
  // "rate:B/s", "multi,rate:/m".
  std::string GetTypeUnit() const EXCLUDES(lock_);
  // The line, or nothing while no value was ever set.
  std::vector<std::string> GetLineData() const;
  // The same as GetLineData: a single-value metric contributes at most one line.
  std::vector<std::string> GetLines() override { return GetLineData(); }

 protected:
  // Stores `value` and marks the value as set.
  void Store(T value) {
    value_.store(value, std::memory_order_relaxed);
    MarkSet();
  }
  T Load() const { return value_.load(std::memory_order_relaxed); }
  // Sets the rate unit when none is set yet (only rates offer this).
  void SetRateUnitOnce(UnitRate rate) EXCLUDES(lock_);
  void MarkSet() {
    // The load keeps the hot path from writing the flag again once it is set.
    if (!value_set_.load(std::memory_order_relaxed)) value_set_.store(true, std::memory_order_release);
  }

  std::atomic<T> value_{T{}};

 private:
  const std::string check_;
  const std::string title_;
  const std::string subtitle_;
  const MetricType metric_type_;
  const T threshold_;

  mutable base::Mutex lock_;
  Unit unit_ GUARDED_BY(lock_) = kNoUnit;
  UnitRate rate_ GUARDED_BY(lock_) = kNoRate;

  std::atomic<bool> value_set_{false};
};

extern template class GenericMetric<std::uint64_t>;
extern template class GenericMetric<double>;

// A cumulative counter of type rate. It is never reset: its line shows the total since it was created,
// and the consumer of the spool file derives the rate per period from the increase.
class Rate final : public GenericMetric<std::uint64_t> {
 public:
  // Does not check the names; NewRate does.
  Rate(std::string check, std::string title, std::string subtitle);

  std::uint64_t GetValue() const { return Load(); }
  void SetValue(std::uint64_t value) { Store(value); }

  // IncrementBy(1), without a loop: adding one wraps the largest value to 0, which is the overflow rule.
  void Increment() {
    value_.fetch_add(1, std::memory_order_relaxed);
    MarkSet();
  }
  // A negative n changes nothing (the value stays unset if it was). Otherwise adds n, except that an
  // addition that would pass the largest unsigned 64-bit value sets the value to 0. Marks the value as
  // set, also for n = 0.
  void IncrementBy(std::int64_t n);

  // Sets the rate unit when none is set yet; a later call changes nothing.
  Rate& WithRate(UnitRate rate) {
    SetRateUnitOnce(rate);
    return *this;
  }
};

// One floating-point value of any metric type (gauges, for the aggregates of a histogram).
class SimpleMetric final : public GenericMetric<double> {
 public:
  // Does not check the names; NewSimpleMetric does.
  SimpleMetric(std::string check, std::string title, std::string subtitle, MetricType metric_type);

  double GetValue() const { return Load(); }
  void SetValue(double value) { Store(value); }
};

// A rate with no value set. Error "invalid title, contains spaces or special characters" when the title,
// or the subtitle when not empty, breaks the name rule. The check is not checked.
base::Result<std::unique_ptr<Rate>> NewRate(std::string check, std::string title, std::string subtitle);

// A simple metric with no value set; the same rule and error as NewRate.
base::Result<std::unique_ptr<SimpleMetric>> NewSimpleMetric(std::string check, std::string title,
                                                            std::string subtitle, MetricType metric_type);

}  // namespace platform::chainmonitoring
