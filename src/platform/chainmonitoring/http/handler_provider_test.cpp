/*
 * Sends an observed and an unobserved request through a wrapped handler and checks what reaches
 * the registry, using a fake request and a recording writer instead of a server.
 */
#include "platform/chainmonitoring/http/handler_provider.hpp"

#include <gtest/gtest.h>

#include "testing/fake_http.hpp"

namespace platform::chainmonitoring::http {
namespace {

using qel::testing::FakeRequest;
using qel::testing::RecordingResponseWriter;

TEST(HandlerProviderTest, TimesObservedPathsWithTheStatusTheHandlerSet) {
  const auto registry = std::make_shared<ChainMonitoring>();
  auto middleware = std::make_shared<Middleware>(*NewMiddleware(registry, "FromRS_Diagbox"));
  auto wrap = HandlerProvider(middleware);
  auto handler = wrap(::platform::http::MakeHandler(
      [](::platform::http::ResponseWriter& writer, ::platform::http::Request&) { writer.WriteHeader(400); }));
  // Patterns added after the wrapper was taken count too.
  ASSERT_TRUE(middleware->ObservePath("/counters/snapshot"));

  RecordingResponseWriter writer;
  // The query is not part of the title expected below, which has only the cleaned pattern, the
  // method and the class of status 400.
  FakeRequest request("POST", "/counters/snapshot?x=1");
  handler->ServeHttp(writer, request);
  FakeRequest unobserved("POST", "/events/stream");
  handler->ServeHttp(writer, unobserved);

  Histogram* histogram = registry->Histogram("FromRS_Diagbox_counters_snapshot_POST_4xx");
  ASSERT_NE(histogram, nullptr);
  // Two requests were served, but only the one with an observed path is counted.
  EXPECT_EQ(histogram->GetCount(), 1u);
  EXPECT_EQ(histogram->GetUnit(), kUnitMilliseconds);
  EXPECT_EQ(registry->Histogram("FromRS_Diagbox_events_stream_POST_2xx")->GetCount(), 0u);
}

}  // namespace
}  // namespace platform::chainmonitoring::http
