/*
 * Exercises a complete Router through its public calls: a test registers conditions or route
 * groups, passes a fake request to ServeHttp through one of the Serve helpers, and checks the
 * status, headers and body that the recording writer kept. Each test builds its own router, so
 * conditions and routes don't leak from one to the next. Handlers and middleware report back
 * through the answer body or through local variables they capture by reference, which must outlive
 * the requests served. The last test runs requests on several threads at once while a condition
 * changes.
 */
#include "platform/health/router.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/health/cors.hpp"
#include "testing/fake_http.hpp"

namespace platform::health {
namespace {

using qel::testing::FakeRequest;
using qel::testing::RecordingResponseWriter;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The request is taken by reference because serving it changes it: the route-name middleware
// stores a value in it. Callers that need headers set them on their own FakeRequest first. The
// writer is new for each call, so an answer holds nothing from an earlier request.
RecordingResponseWriter Serve(Router& router, FakeRequest& request) {
  RecordingResponseWriter writer;
  router.ServeHttp(writer, request);
  return writer;
}

// Shortcut for requests without headers. The target may carry a query, and the request is
// destroyed on return, so only the recorded answer is left to check.
RecordingResponseWriter Serve(Router& router, std::string method, std::string target) {
  FakeRequest request(std::move(method), std::move(target));
  return Serve(router, request);
}

// Uses the default paths infoz, livez and readyz. The name given here is the service_name that the
// expected JSON bodies spell out.
std::shared_ptr<Router> NewServiceRouter() { return NewRouter("qel_kvor"); }

// A handler that answers 200 with the route name it was given.
void EchoRouteName(http::ResponseWriter& writer, http::Request& request) {
  (void)writer.Write(GetRouteNameFromCtx(request));
}

TEST(RouterTest, LivezAnswers200WithoutBody) {
  auto router = NewServiceRouter();
  router->NewReadinessCondition("Service");  // not ready: liveness does not care
  auto answer = Serve(*router, "GET", "/livez");
  EXPECT_EQ(answer.Code(), 200);
  EXPECT_THAT(answer.Body(), IsEmpty());
}

TEST(RouterTest, ReadyzFollowsTheConditions) {
  auto router = NewServiceRouter();
  // Readiness asks whether all conditions are ready, which holds for an empty set, so a service
  // without conditions counts as ready.
  EXPECT_EQ(Serve(*router, "GET", "/readyz").Code(), 200) << "no conditions";

  auto service = router->NewReadinessCondition("Service");
  auto amqp = router->NewReadinessCondition("AMQP");
  // The rows run in order against the same two conditions. One ready condition out of two still
  // gives 500, both give 200, and the last row takes AMQP back to show that a ready answer is not
  // remembered.
  const struct {
    bool service, amqp;
    int status;
  } steps[] = {{false, false, 500}, {true, false, 500}, {true, true, 200}, {true, false, 500}};
  for (const auto& step : steps) {
    service->SetConditionState(step.service);
    amqp->SetConditionState(step.amqp);
    auto answer = Serve(*router, "GET", "/readyz");
    EXPECT_EQ(answer.Code(), step.status) << step.service << step.amqp;
    EXPECT_THAT(answer.Body(), IsEmpty());
  }
}

TEST(RouterTest, InfozListsExactlyTheRegisteredConditionsSortedByName) {
  auto router = NewServiceRouter();
  // The returned pointers are dropped at once, yet both conditions must still be listed, so the
  // router's set has to keep them alive. Service is created before AMQP, which makes the expected
  // order differ from the order of creation.
  router->NewReadinessCondition("Service")->SetConditionState(true);
  router->NewReadinessCondition("AMQP");

  auto answer = Serve(*router, "GET", "/infoz");
  EXPECT_EQ(answer.Code(), 200);
  EXPECT_EQ(answer.SentHeaders().Get("Content-Type"), "application/json");
  EXPECT_EQ(answer.Body(),
            R"({"service_name":"qel_kvor","readiness_conditions":{"AMQP":false,"Service":true}})");

  // The set is shared with the health routes, not copied at registration; a name registered again is
  // replaced.
  router->NewReadinessCondition("VX");
  // A new condition starts as not ready, so Service turning from true to false in the body shows
  // that the new object took the place of the old one.
  router->NewReadinessCondition("Service");
  EXPECT_EQ(
      Serve(*router, "GET", "/infoz").Body(),
      R"({"service_name":"qel_kvor","readiness_conditions":{"AMQP":false,"Service":false,"VX":false}})");
}

TEST(RouterTest, AnswersRequestsThatMatchNoRoute) {
  auto router = NewServiceRouter();
  auto stream = http::MakeHandler([](http::ResponseWriter&, http::Request&) {});
  // Both routes share one handler object, but each gets its own chain. POST is registered before
  // OPTIONS here, while the Allow values below expect the sorted order.
  ASSERT_TRUE(router
                  ->RegisterGroup(NewRouteGroup()
                                      .WithHandler("/events/stream", "POST", "event_stream", stream)
                                      .WithHandler("/events/stream", "OPTIONS", "event_stream", stream))
                  .has_value());
  // The path is looked up before the method is judged. BREW on /events/stream therefore gets the
  // Allow list of that path, while BREW on /unknown has no list to offer and gets a bare 405. HEAD
  // is not served through a GET route, so /livez refuses it.
  const struct {
    const char* method;
    const char* target;
    int status;
    const char* allow;  // nullptr: no Allow header
  } cases[] = {
      {"POST", "/infoz", 405, "GET"},
      {"HEAD", "/livez", 405, "GET"},
      {"GET", "/events/stream", 405, "OPTIONS, POST"},
      {"post", "/events/stream", 405, "OPTIONS, POST"},  // methods are case-sensitive
      {"BREW", "/events/stream", 405, "OPTIONS, POST"},
      {"BREW", "/unknown", 405, nullptr},  // a method HTTP does not define, whatever the path
      {"GET", "/unknown", 404, nullptr},
      {"POST", "/variables/stream", 404, nullptr},  // no route for any method
      {"GET", "/livez/", 404, nullptr},             // exact paths only
      {"GET", "/", 404, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.method << " " << c.target);
    auto answer = Serve(*router, c.method, c.target);
    EXPECT_EQ(answer.Code(), c.status);
    const http::Headers& headers = answer.SentHeaders();
    // Has tells a missing header from an empty one. The other branch compares the full list of
    // values, so an Allow header sent twice would fail too.
    if (c.allow == nullptr) {
      EXPECT_FALSE(headers.Has("Allow"));
    } else {
      EXPECT_THAT(headers.Values("Allow"), ElementsAre(c.allow));
    }
    if (c.status == 404) {
      EXPECT_EQ(answer.Body(), "404 page not found\n");
      EXPECT_EQ(headers.Get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(headers.Get("X-Content-Type-Options"), "nosniff");
    } else {
      EXPECT_THAT(answer.Body(), IsEmpty());
    }
  }
  // The query is not part of the path.
  EXPECT_EQ(Serve(*router, "GET", "/livez?verbose=1").Code(), 200);
}

TEST(RouterTest, HealthPathsAreConfigurableAndNamedAsGiven) {
  // The served path gets a leading slash where it lacks one, but the route name stays as given:
  // "info" is served at "/info" and named "info". The empty path is served at "/".
  const struct {
    const char* info_path;
    const char* served;
    const char* name;
  } cases[] = {{"/info", "/info", "/info"}, {"info", "/info", "info"}, {"", "/", ""}};
  for (const auto& c : cases) {
    auto router = NewRouterWithConfig("svc", c.info_path, "live", "ready");
    EXPECT_EQ(Serve(*router, "GET", c.served).Body(), R"({"service_name":"svc","readiness_conditions":{}})");
    // An empty name makes RegisterGroup fall back to the pattern, a dash and the method, which
    // gives "/-GET" for the empty path.
    EXPECT_EQ(router->RouteName(c.served, "GET"), c.name[0] == '\0' ? "/-GET" : c.name) << c.info_path;
    // Configured paths take the place of the defaults instead of adding to them.
    EXPECT_EQ(Serve(*router, "GET", "/infoz").Code(), 404);
  }
  auto router = NewRouter("svc");
  EXPECT_EQ(router->RouteName("/livez", "GET"), "livez");
  // Names are stored per pattern and method, so the GET route's name is not found for POST on the
  // same path.
  EXPECT_EQ(router->RouteName("/livez", "POST"), "");
}

// Middleware that notes its name and the route name it sees, then passes the request on.
http::Middleware Recording(std::string name, std::vector<std::string>& calls) {
  // The reference captured here is to the caller's vector, not to this function's parameter, so it
  // stays valid after Recording returns, as long as the vector lives. Each handler holds its own
  // copy of the name and shares ownership of the next one in the chain.
  return [name = std::move(name), &calls](std::shared_ptr<http::Handler> next) {
    return http::MakeHandler([name, &calls, next](http::ResponseWriter& writer, http::Request& request) {
      // The note is made before the request is passed on, so the vector shows the order on the way
      // in, outermost layer first.
      calls.push_back(name + ":" + std::string(GetRouteNameFromCtx(request)));
      next->ServeHttp(writer, request);
    });
  };
}

TEST(RouterTest, RunsRouteNameThenGroupThenRouteMiddlewareThenHandler) {
  auto router = NewServiceRouter();
  std::vector<std::string> calls;
  // The two WithMiddleware calls must add up, the second not replacing the first, for both group
  // entries to appear below.
  RouteGroup group =
      NewRouteGroup()
          .WithMiddleware({Recording("group1", calls)})
          .WithMiddleware({Recording("group2", calls)})
          .WithHandlerFunc("/configuration", "POST", "configuration",
                           [&calls](http::ResponseWriter& writer, http::Request& request) {
                             calls.push_back("handler:" + std::string(GetRouteNameFromCtx(request)));
                             EchoRouteName(writer, request);
                           },
                           {Recording("route1", calls), Recording("route2", calls)});
  ASSERT_TRUE(router->RegisterGroup(group).has_value());

  EXPECT_EQ(Serve(*router, "POST", "/configuration").Body(), "configuration");
  // The route name after each colon shows that it was attached before the first group middleware
  // ran. Registration wraps from the handler outwards, so this order depends on both middleware
  // lists being walked from last to first.
  EXPECT_THAT(calls, ElementsAre("group1:configuration", "group2:configuration", "route1:configuration",
                                 "route2:configuration", "handler:configuration"));

  // The health routes run none of this group's middleware.
  calls.clear();
  EXPECT_EQ(Serve(*router, "GET", "/livez").Code(), 200);
  EXPECT_THAT(calls, IsEmpty());
}

TEST(RouterTest, RegisteringAgainReplacesHandlerAndName) {
  auto router = NewServiceRouter();
  ASSERT_TRUE(
      router->RegisterGroup(NewRouteGroup().WithHandlerFunc("/x", "POST", "", EchoRouteName)).has_value());
  EXPECT_EQ(Serve(*router, "POST", "/x").Body(), "/x-POST");  // unnamed: the key

  // The same pattern and method give the same key, "/x-POST", so the stored name is overwritten
  // along with the chain. The 202 tells the new handler from the old one.
  ASSERT_TRUE(router
                  ->RegisterGroup(NewRouteGroup().WithHandlerFunc(
                      "/x", "POST", "x",
                      [](http::ResponseWriter& writer, http::Request& request) {
                        writer.WriteHeader(202);
                        EchoRouteName(writer, request);
                      }))
                  .has_value());
  auto answer = Serve(*router, "POST", "/x");
  EXPECT_EQ(answer.Code(), 202);
  EXPECT_EQ(answer.Body(), "x");
  // The existing entry is replaced in place. A second entry for the method would show here as
  // "POST, POST".
  EXPECT_EQ(Serve(*router, "GET", "/x").SentHeaders().Get("Allow"), "POST");
}

TEST(RouterTest, RegisterGroupReturnsTheValidationErrorAndRegistersNothing) {
  auto router = NewServiceRouter();
  // The first route is valid and the second has an empty function, so registering route by route
  // without checking the whole group first would leave /a behind.
  auto registered = router->RegisterGroup(NewRouteGroup()
                                              .WithHandlerFunc("/a", "POST", "a", EchoRouteName)
                                              .WithHandlerFunc("/b", "POST", "b", nullptr));
  ASSERT_FALSE(registered.has_value());
  EXPECT_EQ(registered.error().Text(),
            "route group validation error: no handler or handlerFunc for route[/b - POST]");
  // A 404 for a method HTTP defines means the path itself is absent from the table; a path with
  // other methods would give 405.
  EXPECT_EQ(Serve(*router, "POST", "/a").Code(), 404);
}

TEST(RouterTest, CorsRunsOnlyOnItsGroupsRoutes) {
  auto router = NewServiceRouter();
  std::atomic<int> calls = 0;
  auto stream = http::MakeHandler([&calls](http::ResponseWriter&, http::Request&) { ++calls; });
  // OPTIONS needs a route of its own: the router picks the chain by method before any group
  // middleware runs, so without it a preflight would get 405 and never reach the CORS layer.
  ASSERT_TRUE(router
                  ->RegisterGroup(NewRouteGroup()
                                      .WithMiddleware({NewCors()})
                                      .WithHandler("/events/stream", "POST", "event_stream", stream)
                                      .WithHandler("/events/stream", "OPTIONS", "event_stream", stream))
                  .has_value());

  FakeRequest preflight("OPTIONS", "/events/stream");
  preflight.With("Origin", "http://diagbox").With("Access-Control-Request-Method", "POST");
  auto answer = Serve(*router, preflight);
  EXPECT_EQ(answer.Code(), 200);
  EXPECT_EQ(answer.SentHeaders().Get("Access-Control-Allow-Origin"), "*");
  // The middleware answered the preflight itself, without calling the handler behind it.
  EXPECT_EQ(calls, 0);

  FakeRequest post("POST", "/events/stream");
  post.With("Origin", "http://diagbox");
  EXPECT_EQ(Serve(*router, post).SentHeaders().Get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(calls, 1);

  // There is no GET route, so the router answers by itself and the group's middleware does not
  // run. That is why the CORS headers are missing although the request carries an Origin.
  FakeRequest get("GET", "/events/stream");
  get.With("Origin", "http://diagbox");
  answer = Serve(*router, get);
  EXPECT_EQ(answer.Code(), 405);
  EXPECT_FALSE(answer.SentHeaders().Has("Vary"));
  EXPECT_FALSE(answer.SentHeaders().Has("Access-Control-Allow-Origin"));
}

// Health requests on many threads while a condition is switched: each answer is one of the two states.
TEST(RouterTest, ServesConcurrentlyWhileConditionsSwitch) {
  auto router = NewServiceRouter();
  auto service = router->NewReadinessCondition("Service");
  constexpr int kThreads = 4;
  constexpr int kRequests = 500;
  std::atomic<int> unexpected = 0;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kRequests; ++i) {
          // The two requests are separate reads with a possible switch between them, so each
          // answer is checked alone and they are not compared with each other.
          const int ready = Serve(*router, "GET", "/readyz").Code();
          const std::string info = Serve(*router, "GET", "/infoz").Body();
          if ((ready != 200 && ready != 500) ||
              (info != R"({"service_name":"qel_kvor","readiness_conditions":{"Service":true}})" &&
               info != R"({"service_name":"qel_kvor","readiness_conditions":{"Service":false}})")) {
            ++unexpected;
          }
        }
      });
    }
    for (int i = 0; i < kThreads * kRequests; ++i) service->SetConditionState(i % 2 == 0);
  }
  EXPECT_EQ(unexpected, 0);
}

}  // namespace
}  // namespace platform::health
