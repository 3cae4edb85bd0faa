/*
 * Tests client traces from the hooks through End to the values found in the registry. The moments
 * are passed explicitly as offsets from a fixed start, so the results are exact and no HTTP client
 * is needed. Traces of one test record into the same registry, so observations with equal titles
 * collect in one histogram, in the order of the End calls. Other tests cover refused statuses,
 * unmatched paths and the input checks of the factories.
 */
#include "platform/chainmonitoring/http/client_trace.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/chainmonitoring/histogram.hpp"
#include "platform/chainmonitoring/types.hpp"

namespace platform::chainmonitoring::http {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using TimePoint = HttpClientTrace::TimePoint;

constexpr std::string_view kPath = "/v2/trainsystemsmonitoringdatameasurements";
// The trace's title, the cleaned path and the status class, joined by underscores; the leading
// slash of the path leaves no trace of its own.
constexpr std::string_view kTitle2xx = "ToZANT_VX_v2_trainsystemsmonitoringdatameasurements_2xx";

// Traces of gateway requests recording into a fresh registry, with the moments of the exchange given
// relative to a fixed, non-zero start.
class HttpClientTraceTest : public ::testing::Test {
 protected:
  HttpClientTrace NewTrace() const {
    auto trace = WithPathClientTrace(registry_, "ToZANT_VX", kPath);
    // The streamed error text is evaluated only when the check fails, so a successful result is
    // never asked for its error.
    EXPECT_TRUE(trace.has_value()) << trace.error().Text();
    return std::move(*trace);
  }

  std::vector<double> Values(std::string_view title) const {
    chainmonitoring::Histogram* histogram = registry_->Histogram(title);
    // ASSERT_NE would not compile in a function that returns a value, hence the non-fatal check
    // and the empty vector for a null histogram.
    EXPECT_NE(histogram, nullptr) << title;
    return histogram == nullptr ? std::vector<double>{} : histogram->GetValues();
  }

  // Must differ from the zero time point, which the trace takes as "not set"; a hook called with
  // TimePoint{} would be ignored when the start is chosen.
  static constexpr TimePoint kStart = TimePoint{} + 10h;

  // GoogleTest builds a new fixture for each test, so no observations carry over from one test to
  // another.
  const std::shared_ptr<ChainMonitoring> registry_ = std::make_shared<ChainMonitoring>();
};

TEST_F(HttpClientTraceTest, TimesFromTheFirstMomentOfTheExchangeThatIsSet) {
  struct Case {
    const char* name;
    std::function<void(HttpClientTrace&)> hooks;
    TimePoint end;
    double value;
  };
  const Case cases[] = {
      {"new connection by host name: from the start of the name lookup",
       [](HttpClientTrace& t) {
         // With t0 set, the later moments do not matter: 42.9 ms from the start is filed as 42.
         t.NameLookupStarted(kStart);
         t.NameLookupDone(kStart + 4ms);
         t.ConnectStarted(kStart + 5ms);
         t.Connected(kStart + 9ms);
         t.ConnectionObtained(kStart + 10ms);
       },
       kStart + 42'900us, 42},
      {"new connection to an address: from the start of connecting",
       [](HttpClientTrace& t) {
         // ConnectStarted fills t1, so 42.9 - 5 = 37.9 ms is filed as 37, although the connection
         // was obtained only at 10 ms.
         t.ConnectStarted(kStart + 5ms);
         t.Connected(kStart + 9ms);
         t.ConnectionObtained(kStart + 10ms);
       },
       kStart + 42'900us, 37},
      {"connecting after a finished lookup keeps its end",
       [](HttpClientTrace& t) {
         t.NameLookupDone(kStart + 1ms);
         // This call must not overwrite t1: 42.9 - 1 = 41.9 gives 41, where an overwritten t1
         // would give 37.
         t.ConnectStarted(kStart + 5ms);
       },
       kStart + 42'900us, 41},
      {"reused connection: from obtaining it",
       [](HttpClientTrace& t) { t.ConnectionObtained(kStart + 40ms); }, kStart + 42'900us, 2},
  };
  // The cases share one title, so the histogram holds their values in case order: 42, 37, 41, 2.
  std::vector<double> expected;
  for (const Case& c : cases) {
    HttpClientTrace trace = NewTrace();
    c.hooks(trace);
    ASSERT_TRUE(trace.End(200, kPath, c.end).has_value()) << c.name;
    // The duration can still be read after End, and in full precision; the cast here repeats the
    // truncation End applies.
    const auto duration = trace.GetDuration();
    ASSERT_TRUE(duration.has_value()) << c.name;
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(*duration).count(), c.value) << c.name;
    EXPECT_TRUE(trace.IsSuccess()) << c.name;
    expected.push_back(c.value);
  }
  EXPECT_THAT(Values(kTitle2xx), ::testing::ElementsAreArray(expected));
  EXPECT_EQ(registry_->Histogram(kTitle2xx)->GetUnit(), kUnitMilliseconds);
}

TEST_F(HttpClientTraceTest, SecondRequestOnAKeptAliveConnectionIsTimedFromObtainingIt) {
  HttpClientTrace first = NewTrace();
  first.NameLookupStarted(kStart);
  first.NameLookupDone(kStart + 3ms);
  first.Connected(kStart + 8ms);
  first.ConnectionObtained(kStart + 8ms);
  ASSERT_TRUE(first.End(201, kPath, kStart + 30ms).has_value());

  // A second request gets its own trace and so does not inherit the lookup times of the first.
  // Only the moment it obtained the connection is set, which gives 1006 - 1000 = 6 ms.
  HttpClientTrace second = NewTrace();
  second.ConnectionObtained(kStart + 1s);
  ASSERT_TRUE(second.End(200, kPath, kStart + 1s + 6ms).has_value());

  EXPECT_THAT(Values(kTitle2xx), ElementsAre(30, 6));
}

TEST_F(HttpClientTraceTest, FilesErrorClassesAndRefusesTheOthers) {
  struct Case {
    int status;
    std::string_view title;  // empty: refused
  };
  // The statuses sit on the edges of the recorded classes: 299, 400 and 599 are filed, 199, 304
  // and 600 are refused.
  const Case cases[] = {
      {299, kTitle2xx},
      {400, "ToZANT_VX_v2_trainsystemsmonitoringdatameasurements_4xx"},
      {599, "ToZANT_VX_v2_trainsystemsmonitoringdatameasurements_5xx"},
      {304, ""},
      {199, ""},
      {600, ""},
  };
  for (const Case& c : cases) {
    HttpClientTrace trace = NewTrace();
    trace.ConnectionObtained(kStart);
    const auto ended = trace.End(c.status, kPath, kStart + 5ms);
    // The flag is set before the status is judged, so 199 counts as a success although it is not
    // recorded.
    EXPECT_EQ(trace.IsSuccess(), c.status < 300) << c.status;
    if (c.title.empty()) {
      ASSERT_FALSE(ended.has_value()) << c.status;
      EXPECT_EQ(ended.error().Text(), "not interested in response code " + std::to_string(c.status));
    } else {
      ASSERT_TRUE(ended.has_value()) << c.status << ": " << ended.error().Text();
      EXPECT_THAT(Values(c.title), ElementsAre(5)) << c.status;
    }
  }
  // The refused 304 has left no observation under the title it would have had.
  EXPECT_EQ(registry_->Histogram("ToZANT_VX_v2_trainsystemsmonitoringdatameasurements_3xx")->GetCount(), 0u);
}

TEST_F(HttpClientTraceTest, PathOutsideThePatternsEndsWithTheMatchError) {
  HttpClientTrace trace = NewTrace();
  trace.ConnectionObtained(kStart);
  // The status alone would be recorded; the path makes End return before it looks up a histogram.
  const auto ended = trace.End(200, "/v2/other", kStart + 5ms);
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().Text(), "path \"/v2/other\" cannot be matched to a pattern");
  EXPECT_EQ(registry_->Histogram(kTitle2xx)->GetCount(), 0u);
}

TEST_F(HttpClientTraceTest, DurationNeedsAnEnd) {
  HttpClientTrace trace = NewTrace();
  trace.ConnectionObtained(kStart);
  const auto duration = trace.GetDuration();
  ASSERT_FALSE(duration.has_value());
  EXPECT_EQ(duration.error().Text(), "cannot calculate duration from zero end time");
}

TEST_F(HttpClientTraceTest, TitleTakesTheCleanedMatchingPatternWhenThereIsOne) {
  PathPatternMatcher pm;
  // The cleaned title keeps the name in braces and not the value from the path, so requests for
  // different ids share one histogram.
  ASSERT_TRUE(pm.AddPattern("/v2/devices/{id}").has_value());
  ASSERT_TRUE(pm.AddPattern("/").has_value());
  struct Case {
    std::optional<PathPatternMatcher> pm;
    std::string_view path;
    std::string_view title;
  };
  const Case cases[] = {
      {pm, "/v2/devices/7", "ToZANT_VX_v2_devices_id_2xx"},
      {pm, "/", "ToZANT_VX_2xx"},  // the pattern cleans to nothing
      {std::nullopt, "/anything", "ToZANT_VX_2xx"},
  };
  for (const Case& c : cases) {
    auto trace = WithPatternMatchingClientTrace(registry_, "ToZANT_VX", c.pm);
    ASSERT_TRUE(trace.has_value());
    trace->ConnectionObtained(kStart);
    ASSERT_TRUE(trace->End(200, c.path, kStart + 1ms).has_value()) << c.path;
  }
  EXPECT_THAT(Values("ToZANT_VX_v2_devices_id_2xx"), ElementsAre(1));
  // The "/" pattern and the missing matcher lead to the same title, so both observations land
  // here.
  EXPECT_THAT(Values("ToZANT_VX_2xx"), ElementsAre(1, 1));
}

TEST_F(HttpClientTraceTest, FactoriesRejectMissingRegistryTitleAndPath) {
  struct Case {
    std::shared_ptr<ChainMonitoring> cm;
    std::string title;
    std::string_view path;
    std::string_view error;
  };
  // Each case names the error expected first. The last one has two faults and shows that the path
  // is checked before the registry.
  const Case cases[] = {
      {nullptr, "ToZANT_VX", kPath, "invalid cm instance, must not be nil"},
      {registry_, "", kPath, "invalid title name, contains spaces or special characters"},
      {registry_, "ToZANT VX", kPath, "invalid title name, contains spaces or special characters"},
      {registry_, "ToZANT_VX", "/a-b", "cannot add invalid path pattern"},
      {registry_, "ToZANT_VX", "", "cannot add empty path pattern"},
      {nullptr, "ToZANT_VX", "", "cannot add empty path pattern"},  // the pattern is checked first
  };
  for (const Case& c : cases) {
    const auto trace = WithPathClientTrace(c.cm, c.title, c.path);
    ASSERT_FALSE(trace.has_value()) << c.error;
    EXPECT_EQ(trace.error().Text(), c.error);
  }
  // Called directly, without a path to check, the factory reports the null registry.
  EXPECT_EQ(WithPatternMatchingClientTrace(nullptr, "ToZANT_VX", std::nullopt).error().Text(),
            "invalid cm instance, must not be nil");
}

}  // namespace
}  // namespace platform::chainmonitoring::http
