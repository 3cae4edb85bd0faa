/*
 * Checks the route table and the server options through the real router, with handlers that only
 * record and answer. The RoutesTest fixture owns the chain-monitoring registry, the router and the
 * list of reached route names; a test fills in some handlers, calls SetupHttpRoutes and then sends
 * fake requests through Serve. What is asserted is the status, the CORS headers, the recorded
 * names and the histogram counts. The last test needs no router and checks how HttpServerOptions
 * converts limits and client lists.
 */
#include "app/routes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/http_service.hpp"
#include "platform/health/router.hpp"
#include "testing/fake_http.hpp"

namespace qel::app {
namespace {

using qel::testing::FakeRequest;
using qel::testing::RecordingResponseWriter;

// The members are initialised before the constructor's body runs, so cm_ already exists when the
// configuration is applied to it.
class RoutesTest : public ::testing::Test {
 protected:
  RoutesTest() {
    platform::chainmonitoring::ChainMonitoringConfig config;
    config.service = "qel_kvor";
    config.spool_directory = "/nonexistent";
    cm_->WithConfig(config);
  }

  // A handler that records the route name it was reached under and answers `status`.
  std::shared_ptr<platform::http::Handler> Recording(int status) {
    return platform::http::MakeHandler(
        [this, status](platform::http::ResponseWriter& writer, platform::http::Request& request) {
          // The name comes from the request's context, so the recorded entry shows which route the
          // router matched and not merely that some handler ran.
          reached_.emplace_back(platform::health::GetRouteNameFromCtx(request));
          writer.WriteHeader(status);
        });
  }

  RecordingResponseWriter Serve(FakeRequest& request) {
    RecordingResponseWriter writer;
    router_->ServeHttp(writer, request);
    return writer;
  }

  const std::shared_ptr<platform::chainmonitoring::ChainMonitoring> cm_ =
      std::make_shared<platform::chainmonitoring::ChainMonitoring>();
  std::shared_ptr<platform::health::Router> router_ = platform::health::NewRouter("qel_kvor");
  std::vector<std::string> reached_;
};

// The counters handler answers 400 on purpose, so that the timing is seen to separate status
// classes: one request is counted under 2xx and the other under 4xx.
TEST_F(RoutesTest, RegistersThePresentHandlersWithNamesCorsAndTiming) {
  DiagboxHandlers handlers;
  handlers.configuration = Recording(200);
  handlers.event_stream = Recording(200);
  handlers.counters = Recording(400);
  ASSERT_TRUE(SetupHttpRoutes(*router_, cm_, handlers));

  FakeRequest configuration("POST", "/configuration");
  EXPECT_EQ(Serve(configuration).Code(), 200);
  FakeRequest counters("POST", "/counters/snapshot");
  EXPECT_EQ(Serve(counters).Code(), 400);
  FakeRequest stream("POST", "/events/stream");
  stream.With("Origin", "http://diagbox");
  const RecordingResponseWriter stream_answer = Serve(stream);
  EXPECT_EQ(stream_answer.SentHeaders().Get("Access-Control-Allow-Origin"), "*");
  // The names stand in the order in which the requests were sent, not in the order of the route
  // table.
  EXPECT_EQ(reached_, (std::vector<std::string>{"configuration", "counters_snapshot", "event_stream"}));

  // Only /configuration and /counters/snapshot are timed.
  EXPECT_EQ(cm_->Histogram("FromRS_Diagbox_configuration_POST_2xx")->GetCount(), 1u);
  // The histogram name is the title, the path with its slashes turned into underscores, the method
  // and the status class: /counters/snapshot by POST with status 400 gives
  // FromRS_Diagbox_counters_snapshot_POST_4xx.
  EXPECT_EQ(cm_->Histogram("FromRS_Diagbox_counters_snapshot_POST_4xx")->GetCount(), 1u);
  EXPECT_EQ(cm_->Histogram("FromRS_Diagbox_events_stream_POST_2xx")->GetCount(), 0u);
}

// A refused preflight also gets status 200; the refusal shows only in the missing
// Access-Control-Allow-Origin header. The empty reached_ at the end proves that neither preflight
// ran the handler.
TEST_F(RoutesTest, PreflightIsAnsweredByTheCorsLayer) {
  DiagboxHandlers handlers;
  handlers.event_stream = Recording(200);
  ASSERT_TRUE(SetupHttpRoutes(*router_, cm_, handlers));

  FakeRequest preflight("OPTIONS", "/events/stream");
  preflight.With("Origin", "http://diagbox").With("Access-Control-Request-Method", "POST");
  const RecordingResponseWriter allowed = Serve(preflight);
  EXPECT_EQ(allowed.Code(), 200);
  EXPECT_EQ(allowed.SentHeaders().Get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(allowed.SentHeaders().Get("Access-Control-Allow-Methods"), "POST");

  FakeRequest put("OPTIONS", "/events/stream");
  put.With("Origin", "http://diagbox").With("Access-Control-Request-Method", "PUT");
  const RecordingResponseWriter refused = Serve(put);
  EXPECT_EQ(refused.Code(), 200);
  EXPECT_FALSE(refused.SentHeaders().Has("Access-Control-Allow-Origin"));
  EXPECT_TRUE(reached_.empty());
}

// An unregistered path gives 404, while a registered path asked for with another method gives 405,
// since /configuration has routes for POST and OPTIONS only.
TEST_F(RoutesTest, AbsentHandlersHaveNoRoute) {
  DiagboxHandlers handlers;
  handlers.configuration = Recording(200);
  ASSERT_TRUE(SetupHttpRoutes(*router_, cm_, handlers));
  FakeRequest variables("POST", "/variables/stream");
  EXPECT_EQ(Serve(variables).Code(), 404);
  FakeRequest get("GET", "/configuration");
  EXPECT_EQ(Serve(get).Code(), 405);
}

// The server's route knowledge names routes that exist: the health routes of the router and Diagbox routes
// that carry whole documents, never a stream.
TEST_F(RoutesTest, ServerPathListsNameExistingRoutes) {
  // One shared handler fills all five members, so every row of the route table is registered and a
  // listed path without a route can only come from a mismatch in the lists.
  DiagboxHandlers handlers;
  handlers.configuration = handlers.event_stream = handlers.counters = handlers.open_events =
      handlers.variables = Recording(200);
  ASSERT_TRUE(SetupHttpRoutes(*router_, cm_, handlers));
  // An empty route name means that no route matches. Health paths are looked up by GET, the
  // Diagbox's paths by POST.
  for (const std::string& path : HealthPaths()) EXPECT_NE(router_->RouteName(path, "GET"), "") << path;
  for (const std::string& path : BoundedBodyPaths()) EXPECT_NE(router_->RouteName(path, "POST"), "") << path;
  for (const std::string& path : BoundedBodyPaths()) EXPECT_FALSE(path.ends_with("/stream")) << path;
}

// The first part sets only allowed_clients, so the limits it expects are the defaults of
// ServiceEndpointConfig, such as 4 << 20 = 4,194,304 bytes for a body. Changing a default means
// changing this test.
TEST(HttpServerOptionsTest, LimitsComeFromTheEndpointAndZeroSwitchesThemOff) {
  config::ServiceEndpointConfig endpoint;
  endpoint.allowed_clients = {"10.0.0.0/8", "::1"};
  auto options = HttpServerOptions(endpoint);
  ASSERT_TRUE(options) << options.error().Text();
  EXPECT_EQ(options->max_connections, 64U);
  EXPECT_EQ(options->max_connections_per_client, 16U);
  EXPECT_EQ(options->header_timeout, std::chrono::seconds(10));
  EXPECT_EQ(options->body_timeout, std::chrono::seconds(30));
  EXPECT_EQ(options->max_body_bytes, 4U << 20);
  EXPECT_FALSE(options->allowed_clients.AllowsEveryone());
  ASSERT_TRUE(options->error_body);
  EXPECT_EQ(options->error_body("too many connections"), R"({"error":"[ERROR] too many connections"})");

  // Zero and negative values are mixed here because both have to end up as 0, and the emptied
  // client list has to let everyone in.
  endpoint.max_connections = 0;
  endpoint.max_connections_per_client = 0;
  endpoint.header_timeout = std::chrono::seconds(-1);
  endpoint.body_timeout = {};
  endpoint.max_body_bytes = -5;
  endpoint.allowed_clients.clear();
  options = HttpServerOptions(endpoint);
  ASSERT_TRUE(options);
  EXPECT_EQ(options->max_connections, 0U);
  EXPECT_EQ(options->max_connections_per_client, 0U);
  EXPECT_EQ(options->header_timeout.count(), 0);
  EXPECT_EQ(options->body_timeout.count(), 0);
  EXPECT_EQ(options->max_body_bytes, 0U);
  EXPECT_TRUE(options->allowed_clients.AllowsEveryone());

  // One bad entry fails the whole list even after a valid one, and the error names that entry: 300
  // is above the 255 an IPv4 octet can hold.
  endpoint.allowed_clients = {"10.0.0.1", "10.0.0.300"};
  options = HttpServerOptions(endpoint);
  ASSERT_FALSE(options);
  EXPECT_EQ(options.error().Text(),
            R"(service_endpoint.allowed_clients: invalid client address or range "10.0.0.300")");
}

}  // namespace
}  // namespace qel::app
