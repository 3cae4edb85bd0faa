/*
 * Tests a sliding-window histogram through NewHistogram, Append, GetValues and GetLines. The
 * fixture gives the histogram a clock that reads a member of the test, so a test moves time by
 * changing that member and never sleeps. The expectations keep two kinds of state apart: the
 * values, which leave once their age reaches the interval, and the count, which goes on growing.
 * The last test does without the fixture and runs appending threads against a flushing thread.
 */
#include "platform/chainmonitoring/histogram.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/logging/output.hpp"
#include "testing/capture_sink.hpp"

namespace platform::chainmonitoring {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// A histogram on a clock the test moves by hand.
class HistogramTest : public ::testing::Test {
 protected:
  // The clock lambda captures the fixture and reads now_ on every call, so the histogram must not
  // outlive the test; the tests hold it in a local variable.
  std::unique_ptr<Histogram> Make(std::string title, base::Duration interval = 60s) {
    auto histogram = NewHistogram("qel_kvor", std::move(title), interval, [this] { return now_; });
    EXPECT_TRUE(histogram.has_value());
    return std::move(*histogram);
  }

  // Starting 1000 hours after the epoch leaves room to step the clock back and to look a whole
  // interval into the past.
  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::time_point{} + 1000h;
};

TEST_F(HistogramTest, OneObservationWithUnit) {
  auto histogram = Make("T");
  // The first unit stays: the later call with seconds changes nothing.
  histogram->WithUnit(kUnitMilliseconds).WithUnit(kUnitSeconds);
  EXPECT_EQ(histogram->GetUnit(), kUnitMilliseconds);
  histogram->Append(7);
  // With one observation all four gauges equal it. The count line carries its own unit, /m,
  // instead of ms.
  EXPECT_THAT(histogram->GetLines(), ElementsAre("qel_kvor multi,gauge:ms T,Avg 7.0",     //
                                                 "qel_kvor multi,gauge:ms T,Median 7.0",  //
                                                 "qel_kvor multi,gauge:ms T,P95 7.0",     //
                                                 "qel_kvor multi,gauge:ms T,Max 7.0",     //
                                                 "qel_kvor multi,rate:/m T,Count 1"));
}

TEST_F(HistogramTest, OneToTenWithoutUnit) {
  auto histogram = Make("Duration");
  // Appended from the largest down, so a P95 or maximum read in order of arrival would come out
  // near 1. The sum is 55, so the average is 5.5; the median lies between 5 and 6, the P95 between
  // 9 and 10.
  for (int i = 10; i >= 1; --i) histogram->Append(i);
  EXPECT_THAT(histogram->GetLines(), ElementsAre("qel_kvor multi,gauge Duration,Avg 5.5",     //
                                                 "qel_kvor multi,gauge Duration,Median 5.5",  //
                                                 "qel_kvor multi,gauge Duration,P95 9.5",     //
                                                 "qel_kvor multi,gauge Duration,Max 10.0",    //
                                                 "qel_kvor multi,rate:/m Duration,Count 10"));
}

TEST_F(HistogramTest, NoObservations) {
  auto histogram = Make("T");
  // An empty window still gives all five lines, with zeros instead of the result of a division by
  // zero.
  EXPECT_THAT(histogram->GetLines(),
              ElementsAre("qel_kvor multi,gauge T,Avg 0.0", "qel_kvor multi,gauge T,Median 0.0",
                          "qel_kvor multi,gauge T,P95 0.0", "qel_kvor multi,gauge T,Max 0.0",
                          "qel_kvor multi,rate:/m T,Count 0"));
}

TEST_F(HistogramTest, ObservationsExpireWhenTheirAgeReachesTheInterval) {
  auto histogram = Make("T", 60s);
  histogram->WithUnit(kUnitMilliseconds);
  histogram->Append(1);
  now_ += 10s;
  histogram->Append(2);
  histogram->Append(3);

  // The value 1 is now one nanosecond short of 60 s old and still counts. The next nanosecond
  // makes it exactly 60 s old and drops it, while 2 and 3, appended 10 s later, stay.
  now_ += 50s - 1ns;
  EXPECT_THAT(histogram->GetValues(), ElementsAre(1, 2, 3));
  now_ += 1ns;
  EXPECT_THAT(histogram->GetValues(), ElementsAre(2, 3));
  now_ += 10s;
  EXPECT_THAT(histogram->GetValues(), IsEmpty());

  // Expiry empties the values but does not lower the count, so the lines below show zero gauges
  // beside Count 3.
  EXPECT_EQ(histogram->GetCount(), 3u);
  EXPECT_THAT(histogram->GetLines(),
              ElementsAre("qel_kvor multi,gauge:ms T,Avg 0.0", "qel_kvor multi,gauge:ms T,Median 0.0",
                          "qel_kvor multi,gauge:ms T,P95 0.0", "qel_kvor multi,gauge:ms T,Max 0.0",
                          "qel_kvor multi,rate:/m T,Count 3"));
}

// Without a flush, memory must stay bounded: Append drops what has expired, logging each as a flush would.
TEST_F(HistogramTest, AppendDropsExpiredObservations) {
  auto sink = std::make_shared<logging::CaptureSink>();
  logging::SetLoggerLevel(logging::Level::kTrace);
  // Both the logger and this output are set to trace, as the removal messages are logged at that
  // level.
  logging::AttachOutput(logging::Output{.level = logging::Level::kTrace, .sink = sink});
  auto histogram = Make("T", 60s);
  histogram->Append(1);
  histogram->Append(2);
  // Both values are now exactly 60 s old, so the next Append drops the two and logs one line for
  // each.
  now_ += 60s;
  histogram->Append(3);
  // The lines are taken and the logger is reset before the first fatal assertion, so a failure
  // cannot leave the trace level and this sink to later tests.
  const auto lines = sink->Lines();
  logging::ResetLogger();

  ASSERT_THAT(lines, SizeIs(2));
  EXPECT_THAT(lines[0], HasSubstr("level=trace msg=\"Removing expired value measured at "));
  EXPECT_THAT(histogram->GetValues(), ElementsAre(3));
  EXPECT_EQ(histogram->GetCount(), 3u);
}

// Should the system clock step back, an observation appended later may be older than one before it;
// a flush still drops it.
TEST_F(HistogramTest, GetValuesDropsExpiredObservationsAnywhere) {
  auto histogram = Make("T", 60s);
  now_ += 10s;
  histogram->Append(1);
  now_ -= 10s;
  histogram->Append(2);
  // Value 1 was stamped at 10 s and value 2 at 0 s, so at 65 s their ages are 55 s and 65 s. The
  // expired one sits behind a live one, where a scan that stops at the first live value would miss
  // it.
  now_ += 65s;
  EXPECT_THAT(histogram->GetValues(), ElementsAre(1));
}

TEST(NewHistogramTest, TitleMustSatisfyTheNameRule) {
  for (const std::string title : {"a,b", "a b", "a\tb"}) {
    auto histogram = NewHistogram("qel_kvor", title, 60s);
    ASSERT_FALSE(histogram.has_value()) << title;
    EXPECT_EQ(histogram.error().Text(), "invalid title, contains spaces or special characters");
  }
  // The rule binds the title only: a check name with a space is accepted. Underscore, hyphen and
  // dot are allowed in a title.
  auto histogram = NewHistogram("qel kvor", "VX_Gateway-requests.ms", 60s);
  ASSERT_TRUE(histogram.has_value());
  EXPECT_EQ((*histogram)->GetCheck(), "qel kvor");
  EXPECT_EQ((*histogram)->GetTitle(), "VX_Gateway-requests.ms");
  EXPECT_THAT((*histogram)->GetIdentifier(), ElementsAre("qel kvor", "VX_Gateway-requests.ms"));
  EXPECT_EQ((*histogram)->GetUnit(), kNoUnit);
  EXPECT_EQ((*histogram)->GetCount(), 0u);
}

// HTTP threads append while the flush task takes the lines, on the system clock.
TEST(HistogramConcurrencyTest, AppendWhileFlushing) {
  constexpr int kThreads = 3;
  constexpr int kPerThread = 20000;
  // An interval of one hour keeps observations from expiring while the test runs.
  auto created = NewHistogram("svc", "T", 1h);
  ASSERT_TRUE(created.has_value());
  Histogram& histogram = **created;
  histogram.WithUnit(kUnitMilliseconds);
  std::atomic<bool> done = false;
  // A failed ASSERT here returns from the lambda only: it ends the flusher, not the test.
  std::thread flusher([&] {
    while (!done.load()) ASSERT_THAT(histogram.GetLines(), SizeIs(5));
  });
  std::vector<std::thread> appenders;
  for (int t = 0; t < kThreads; ++t) {
    appenders.emplace_back([&histogram] {
      for (int i = 0; i < kPerThread; ++i) histogram.Append(4);
    });
  }
  for (auto& appender : appenders) appender.join();
  // Set only after the appenders have finished, so the flusher keeps running beside them to the
  // end. Every value is 4, which fixes the gauges; a lost update would show in the count, 3 *
  // 20000 = 60000.
  done = true;
  flusher.join();
  EXPECT_THAT(histogram.GetLines(),
              ElementsAre("svc multi,gauge:ms T,Avg 4.0", "svc multi,gauge:ms T,Median 4.0",
                          "svc multi,gauge:ms T,P95 4.0", "svc multi,gauge:ms T,Max 4.0",
                          "svc multi,rate:/m T,Count 60000"));
}

}  // namespace
}  // namespace platform::chainmonitoring
