/*
 * Tests rates and simple metrics, mostly through the lines they contribute to the spool file:
 * service name, type token, title with optional subtitle, and value, separated by blanks. Tables
 * pin down the token, counting at the edges of the 64-bit range, the number format and the name
 * rule of the factories. A class derived here reaches the threshold of the generic metric, and the
 * last test counts and reads lines from several threads at once.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/chainmonitoring/generic_metric.hpp"

namespace platform::chainmonitoring {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// One combination of type, subtitle and units with the token it must give. A subtitle puts
// "multi," in front, and unit and rate unit follow a ":". The string, state and timestamp cases
// set a unit too, and their tokens leave it out.
struct TokenCase {
  MetricType type;
  std::string subtitle;
  Unit unit;
  UnitRate rate;  // applied to rates only
  std::string token;
};

TEST(GenericMetricTest, TypeToken) {
  const TokenCase cases[] = {
      {kMetricRate, "s", kNoUnit, kNoRate, "multi,rate"},
      {kMetricRate, "s", kNoUnit, kRatePerMinute, "multi,rate:/m"},
      {kMetricRate, "", kUnitByte, kRatePerSecond, "rate:B/s"},
      {kMetricRate, "", kUnitKilobit, kNoRate, "rate:Kb"},
      {kMetricRate, "", kNoUnit, kRatePerHour, "rate:/h"},
      {kMetricGauge, "s", kUnitMilliseconds, kNoRate, "multi,gauge:ms"},
      {kMetricGauge, "", kNoUnit, kNoRate, "gauge"},
      {kMetricGauge, "", kUnitMinutes, kNoRate, "gauge:Min"},
      {kMetricString, "", kUnitMilliseconds, kNoRate, "string"},
      {kMetricState, "s", kUnitByte, kNoRate, "multi,state"},
      {kMetricTimestamp, "", kUnitSeconds, kNoRate, "timestamp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    if (c.type == kMetricRate) {
      Rate rate("svc", "T", c.subtitle);
      rate.WithUnit(c.unit);
      // Skipped for kNoRate, so those cases cover a rate that was never given a rate unit.
      if (c.rate != kNoRate) rate.WithRate(c.rate);
      EXPECT_EQ(rate.GetTypeUnit(), c.token);
    } else {
      SimpleMetric metric("svc", "T", c.subtitle, c.type);
      metric.WithUnit(c.unit);
      EXPECT_EQ(metric.GetTypeUnit(), c.token);
    }
  }
}

// The second call of each chain has no effect; had the later one won, the token would end in "/h".
TEST(GenericMetricTest, UnitAndRateUnitAreSetOnlyOnce) {
  Rate rate("svc", "T", "");
  rate.WithUnit(kUnitByte).WithUnit(kUnitBit);
  rate.WithRate(kRatePerSecond).WithRate(kRatePerHour);
  EXPECT_EQ(rate.GetTypeUnit(), "rate:B/s");
}

// GetTitle joins title and subtitle with a comma, while GetIdentifier keeps them apart and leaves
// an empty subtitle out instead of returning an empty third part.
TEST(GenericMetricTest, Identity) {
  Rate multi("svc", "FromRS_Diagbox", "events_received_ok");
  EXPECT_EQ(multi.GetCheck(), "svc");
  EXPECT_EQ(multi.GetTitle(), "FromRS_Diagbox,events_received_ok");
  EXPECT_THAT(multi.GetIdentifier(), ElementsAre("svc", "FromRS_Diagbox", "events_received_ok"));
  EXPECT_TRUE(multi.IsMulti());

  SimpleMetric single("svc", "Load", "", kMetricGauge);
  EXPECT_EQ(single.GetTitle(), "Load");
  EXPECT_THAT(single.GetIdentifier(), ElementsAre("svc", "Load"));
  EXPECT_FALSE(single.IsMulti());
  EXPECT_EQ(single.GetThreshold(), 0.0);
}

TEST(RateTest, CountedFiveTimes) {
  Rate rate("qel_kvor", "FromRS_Diagbox", "events_received_ok");
  for (int i = 0; i < 5; ++i) rate.Increment();
  EXPECT_THAT(rate.GetLines(), ElementsAre("qel_kvor multi,rate FromRS_Diagbox,events_received_ok 5"));
}

TEST(RateTest, NoLineUntilAValueIsSet) {
  Rate rate("svc", "T", "");
  EXPECT_THAT(rate.GetLines(), IsEmpty());
  // A negative amount is ignored altogether: it neither changes the value nor marks it as set.
  // Adding zero does mark it, so the line appears with value 0.
  rate.IncrementBy(-3);
  EXPECT_THAT(rate.GetLines(), IsEmpty());
  rate.IncrementBy(0);
  EXPECT_THAT(rate.GetLines(), ElementsAre("svc rate T 0"));

  Rate set("svc", "T", "");
  set.SetValue(0);
  EXPECT_THAT(set.GetLines(), ElementsAre("svc rate T 0"));
}

TEST(RateTest, Counting) {
  struct Case {
    std::uint64_t start;
    std::int64_t n;
    std::uint64_t want;
  };
  // In each overflowing case the sum is exactly 2^64, one past the largest value, and gives 0. The
  // case before the last stays just inside: (2^63 - 1) + (2^63 - 1) = 2^64 - 2, which is kMax - 1.
  const Case cases[] = {
      {5, -3, 5},
      {5, 0, 5},
      {5, 7, 12},
      {kMax - 2, 2, kMax},
      {kMax - 2, 3, 0},
      {kMax, 0, kMax},
      {kMax, 1, 0},
      {kMax / 2, std::numeric_limits<std::int64_t>::max(), kMax - 1},
      {kMax / 2 + 2, std::numeric_limits<std::int64_t>::max(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " + " << c.n);
    Rate rate("svc", "T", "");
    rate.SetValue(c.start);
    rate.IncrementBy(c.n);
    EXPECT_EQ(rate.GetValue(), c.want);
    // Increment must agree with IncrementBy(1). Only the case starting at kMax has this amount, so
    // it is the overflow that is compared.
    if (c.n == 1) {
      Rate incremented("svc", "T", "");
      incremented.SetValue(c.start);
      incremented.Increment();
      EXPECT_EQ(incremented.GetValue(), c.want);
    }
  }
}

// After the overflow the metric still counts as set, so it writes a line with 0 instead of none.
TEST(RateTest, AtTheLargestValueIncrementGivesZero) {
  Rate rate("svc", "T", "");
  rate.SetValue(kMax);
  EXPECT_THAT(rate.GetLines(), ElementsAre("svc rate T 18446744073709551615"));
  rate.Increment();
  EXPECT_THAT(rate.GetLines(), ElementsAre("svc rate T 0"));
}

TEST(SimpleMetricTest, ValueHasExactlyOneDecimal) {
  // Rounding works on the exact binary value. 0.25 and -1.25 are ties and go to the even digit,
  // giving 0.2 and -1.2; 0.35 is stored slightly below its decimal form and gives 0.3. 9.96
  // carries over to 10.0, and 1e20 is written without an exponent.
  const std::pair<double, std::string> cases[] = {
      {3, "3.0"},     {5.5, "5.5"},   {0.25, "0.2"},   {0.35, "0.3"},
      {9.96, "10.0"}, {-0.0, "-0.0"}, {-1.25, "-1.2"}, {1e20, "100000000000000000000.0"},
  };
  for (const auto& [value, text] : cases) {
    SimpleMetric metric("svc", "T", "Avg", kMetricGauge);
    metric.WithUnit(kUnitMilliseconds);
    EXPECT_THAT(metric.GetLines(), IsEmpty());
    metric.SetValue(value);
    // Only the text is rounded; the stored value stays as it was set.
    EXPECT_EQ(metric.GetValue(), value);
    EXPECT_THAT(metric.GetLines(), ElementsAre("svc multi,gauge:ms T,Avg " + text));
  }
}

// A metric with a threshold, which no metric of the service has; only the generic part offers one.
class ThresholdMetric : public GenericMetric<double> {
 public:
  explicit ThresholdMetric(double threshold) : GenericMetric("svc", "T", "", kMetricGauge, threshold) {}
  void Set(double value) { Store(value); }
};

// The threshold follows the value as one more field. Zero stands for no threshold and adds nothing
// to the line.
TEST(GenericMetricTest, NonZeroThresholdIsAppended) {
  ThresholdMetric with(2.5);
  with.Set(1);
  EXPECT_THAT(with.GetLines(), ElementsAre("svc gauge T 1.0 2.5"));
  ThresholdMetric without(0);
  without.Set(1);
  EXPECT_THAT(without.GetLines(), ElementsAre("svc gauge T 1.0"));
}

TEST(FactoryTest, NamesMustSatisfyTheNameRule) {
  struct Case {
    std::string title, subtitle;
    bool valid;
  };
  const Case cases[] = {
      {"FromRS_Diagbox", "events_received_ok", true},
      {"a-b.c", "", true},
      {"", "", true},
      {"a b", "", false},
      {"a,b", "", false},
      {"a", "x y", false},
      {"a", "x,y", false},
      {"a", "ü", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title + "|" + c.subtitle);
    // The name rule covers title and subtitle but not the check, which holds blanks here and is
    // accepted. An empty title passes as well.
    auto rate = NewRate("check with blank", c.title, c.subtitle);
    auto metric = NewSimpleMetric("check", c.title, c.subtitle, kMetricGauge);
    // Stops the test on a mismatch, because the branches below read either the metric or the error
    // of both results.
    ASSERT_EQ(rate.has_value(), c.valid);
    ASSERT_EQ(metric.has_value(), c.valid);
    if (c.valid) {
      EXPECT_EQ((*rate)->GetCheck(), "check with blank");
      EXPECT_EQ((*rate)->GetTypeUnit(), c.subtitle.empty() ? "rate" : "multi,rate");
      EXPECT_THAT((*rate)->GetLines(), IsEmpty());
      EXPECT_EQ((*metric)->GetTypeUnit(), c.subtitle.empty() ? "gauge" : "multi,gauge");
    } else {
      EXPECT_EQ(rate.error().Text(), "invalid title, contains spaces or special characters");
      EXPECT_EQ(metric.error().Text(), "invalid title, contains spaces or special characters");
    }
  }
}

// Counting threads and a flushing thread on one rate: no count is lost, and every line the flush sees is
// complete and never smaller than the one before.
TEST(RateTest, ConcurrentCountingAndFlushing) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 100000;
  Rate rate("svc", "T", "s");
  std::atomic<bool> done = false;
  std::thread flusher([&] {
    std::uint64_t last = 0;
    while (!done.load()) {
      const auto lines = rate.GetLines();
      // Until the first count arrives the rate has no line, which is no failure here.
      if (lines.empty()) continue;
      // A failed ASSERT returns from this lambda only; the main thread still joins all threads and
      // finishes the test.
      ASSERT_EQ(lines.size(), 1u);
      ASSERT_EQ(lines[0].rfind("svc multi,rate T,s ", 0), 0u) << lines[0];
      // The prefix "svc multi,rate T,s " is 19 characters long, so the number starts at index 19.
      const std::uint64_t value = std::stoull(lines[0].substr(19));
      ASSERT_GE(value, last);
      last = value;
    }
  });
  std::vector<std::thread> counters;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop changes it while the threads run; the rate
    // can be a reference because it outlives the joins below.
    counters.emplace_back([&rate, t] {
      for (int i = 0; i < kPerThread; ++i) {
        if (t % 2 == 0) {
          rate.Increment();
        } else {
          rate.IncrementBy(2);
        }
      }
    });
  }
  // The counters are joined before done is set, so the flusher goes on reading for as long as
  // anything is counted.
  for (auto& counter : counters) counter.join();
  done = true;
  flusher.join();
  // Two threads add 1 and two add 2 per round: 100,000 * 6 = 600,000.
  EXPECT_EQ(rate.GetValue(), std::uint64_t{kPerThread} * (2 * 1 + 2 * 2));
  EXPECT_THAT(rate.GetLines(), ElementsAre("svc multi,rate T,s 600000"));
}

}  // namespace
}  // namespace platform::chainmonitoring
