/*
 * Tests what the HTTP middleware leaves in a registry after it has observed requests. The fixture
 * builds a middleware over a fresh registry and registers three path patterns; the tests feed it
 * requests through Observe and read the results back by histogram title. A title joins the
 * middleware's own title, the cleaned pattern, the method and the status class with "_". Looking a
 * histogram up creates it when absent, so a request that was not recorded shows as an empty
 * histogram, not as a missing one. Two tests without the fixture cover the errors of construction
 * and of ObservePath.
 */
#include "platform/chainmonitoring/http/middleware.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/chainmonitoring/histogram.hpp"
#include "platform/chainmonitoring/types.hpp"

namespace platform::chainmonitoring::http {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The Diagbox routes as the service measures them, recording into a fresh registry.
class MiddlewareTest : public ::testing::Test {
 protected:
  MiddlewareTest() {
    auto created = NewMiddleware(registry_, "FromRS_Diagbox");
    EXPECT_TRUE(created.has_value());
    middleware_.emplace(std::move(*created));
    EXPECT_TRUE(middleware_->ObservePath("/configuration").has_value());
    EXPECT_TRUE(middleware_->ObservePath("/counters/snapshot").has_value());
    // The parameter's name, not the value in the requested path, goes into the title, so requests
    // for different devices share the "devices_id" histograms.
    EXPECT_TRUE(middleware_->ObservePath("/devices/{id}").has_value());
  }

  // An unrecorded title gives an empty list, since the lookup creates the histogram. Null comes
  // back when the title cannot be created or already belongs to a metric of another kind.
  std::vector<double> Values(std::string_view title) const {
    chainmonitoring::Histogram* histogram = registry_->Histogram(title);
    EXPECT_NE(histogram, nullptr) << title;
    return histogram == nullptr ? std::vector<double>{} : histogram->GetValues();
  }

  // Declared before middleware_, because the constructor body needs it to build the middleware and
  // members are destroyed in reverse order.
  const std::shared_ptr<ChainMonitoring> registry_ = std::make_shared<ChainMonitoring>();
  std::optional<Middleware> middleware_;
};

TEST_F(MiddlewareTest, FilesWholeMillisecondsPerPatternMethodAndStatusClass) {
  struct Case {
    std::string_view path;
    std::string_view method;
    int status;
    std::chrono::nanoseconds elapsed;
    std::string_view title;
    double value;
  };
  const Case cases[] = {
      {"/configuration", "POST", 200, 12'700us, "FromRS_Diagbox_configuration_POST_2xx", 12},
      {"/configuration", "POST", 204, 999'999ns, "FromRS_Diagbox_configuration_POST_2xx", 0},
      {"/counters/snapshot", "POST", 400, 3ms, "FromRS_Diagbox_counters_snapshot_POST_4xx", 3},
      {"/configuration", "GET", 0, 1s, "FromRS_Diagbox_configuration_GET_2xx", 1000},  // status never set
      {"/configuration", "GET", 503, 7ms, "FromRS_Diagbox_configuration_GET_5xx", 7},
      {"/devices/42", "PUT", 301, 5ms, "FromRS_Diagbox_devices_id_PUT_3xx", 5},
  };
  // Values keep their order of arrival and lose the fraction of a millisecond: 12,700 us is filed
  // as 12 and 999,999 ns as 0, both under the same POST title.
  for (const Case& c : cases) middleware_->Observe(c.path, c.method, c.status, c.elapsed);

  EXPECT_THAT(Values("FromRS_Diagbox_configuration_POST_2xx"), ElementsAre(12, 0));
  EXPECT_THAT(Values("FromRS_Diagbox_counters_snapshot_POST_4xx"), ElementsAre(3));
  EXPECT_THAT(Values("FromRS_Diagbox_configuration_GET_2xx"), ElementsAre(1000));
  EXPECT_THAT(Values("FromRS_Diagbox_configuration_GET_5xx"), ElementsAre(7));
  EXPECT_THAT(Values("FromRS_Diagbox_devices_id_PUT_3xx"), ElementsAre(5));
  for (const Case& c : cases)
    EXPECT_EQ(registry_->Histogram(c.title)->GetUnit(), kUnitMilliseconds) << c.title;
}

// The first three requests match no pattern; the last one matches, but its method would put a
// blank into the title.
TEST_F(MiddlewareTest, RecordsNothingForUnobservedPathsOrUnnameableTitles) {
  middleware_->Observe("/events/stream", "GET", 200, 5ms);
  middleware_->Observe("/configuration/", "GET", 200, 5ms);  // one segment more than "/configuration"
  middleware_->Observe("/devices/42/x", "GET", 200, 5ms);
  middleware_->Observe("/configuration", "GE T", 200, 5ms);  // the method breaks the name rule

  // Every title here satisfies the name rule, so the lookup yields an empty histogram to count.
  // The "GE_T" title shows that a bad method is not repaired by replacing its blank with "_".
  for (const char* title : {"FromRS_Diagbox_events_stream_GET_2xx", "FromRS_Diagbox_GET_2xx",
                            "FromRS_Diagbox_configuration_GET_2xx", "FromRS_Diagbox_devices_id_GET_2xx",
                            "FromRS_Diagbox_configuration_GE_T_2xx"}) {
    EXPECT_EQ(registry_->Histogram(title)->GetCount(), 0u) << title;
  }
}

TEST_F(MiddlewareTest, ObservesFromManyThreadsAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kRequests = 200;
  {
    // The block ends before the values are read: destroying the jthreads joins them, so all 8 *
    // 200 = 1600 observations are in. All have the same value, so their order does not matter.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kRequests; ++i) middleware_->Observe("/counters/snapshot", "POST", 200, 2ms);
      });
    }
  }
  EXPECT_THAT(Values("FromRS_Diagbox_counters_snapshot_POST_2xx"),
              ElementsAreArray(std::vector<double>(kThreads * kRequests, 2)));
}

// The empty title is refused here although the name rule itself accepts an empty name.
TEST(NewMiddlewareTest, RejectsMissingRegistryAndUnnameableTitles) {
  const auto registry = std::make_shared<ChainMonitoring>();
  EXPECT_EQ(NewMiddleware(nullptr, "FromRS_Diagbox").error().Text(), "invalid cm instance, must not be nil");
  for (const char* title : {"", "From RS", "a,b", "x/y"}) {
    const auto created = NewMiddleware(registry, title);
    ASSERT_FALSE(created.has_value()) << title;
    EXPECT_EQ(created.error().Text(), "invalid title name, contains spaces or special characters") << title;
  }
}

// The texts are those of AddPattern. "/a-b" fails because pattern words exclude "-", even though
// metric names may contain it.
TEST(NewMiddlewareTest, ObservePathReturnsThePatternError) {
  auto created = NewMiddleware(std::make_shared<ChainMonitoring>(), "FromRS_Diagbox");
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->ObservePath("/a-b").error().Text(), "cannot add invalid path pattern");
  EXPECT_EQ(created->ObservePath("").error().Text(), "cannot add empty path pattern");
}

}  // namespace
}  // namespace platform::chainmonitoring::http
