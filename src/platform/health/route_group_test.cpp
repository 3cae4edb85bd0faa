/*
 * Builds small route groups and checks the exact text of each validation error, and that a second
 * route for the same pattern and method takes the place of the first. No request is served here;
 * Ok only gives routes a handler that is not empty.
 */
#include "platform/health/route_group.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace platform::health {
namespace {

void Ok(http::ResponseWriter& writer, http::Request&) { writer.WriteHeader(200); }

TEST(RouteGroupTest, ValidateNamesTheFirstProblem) {
  RouteGroup without_routes = NewRouteGroup().WithMiddleware({});
  // Validate has to pass over two good routes, GET on "/a" and OPTIONS on "/x", before it reaches
  // the null handler of POST on "/x".
  RouteGroup without_handler = NewRouteGroup()
                                   .WithHandlerFunc("/a", "GET", "a", Ok)
                                   .WithHandler("/x", "POST", "x", nullptr)
                                   .WithHandlerFunc("/x", "OPTIONS", "x", Ok);
  const struct {
    const char* what;
    const RouteGroup* group;
    const char* text;
  } cases[] = {
      {"absent", nullptr, "route group validation error: nil object"},
      {"no routes", &without_routes, "route group validation error: no routes supplied"},
      {"no handler", &without_handler,
       "route group validation error: no handler or handlerFunc for route[/x - POST]"},
  };
  for (const auto& c : cases) {
    auto valid = Validate(c.group);
    ASSERT_FALSE(valid.has_value()) << c.what;
    EXPECT_EQ(valid.error().Text(), c.text) << c.what;
    // The sentinel is still recognised although the text carries a detail after it.
    EXPECT_TRUE(valid.error().Is(kErrRouteGroupValidation)) << c.what;
  }
  EXPECT_FALSE(without_handler.Validate().has_value());
}

TEST(RouteGroupTest, ARouteReplacesTheEarlierOneForItsPatternAndMethod) {
  RouteGroup group = NewRouteGroup().WithHandler("/x", "POST", "first", nullptr);
  // The first route alone would fail validation for its null handler, so the success below shows
  // that this one replaced it.
  group.WithHandlerFunc("/x", "POST", "second", Ok);
  ASSERT_TRUE(group.Validate().has_value());
  EXPECT_EQ(group.HandlerRoutes().at("/x").at("POST").name, "second");

  // The whole route is replaced: a handler object drops the earlier function, and a null one leaves none.
  group.WithHandler("/x", "POST", "third", nullptr);
  EXPECT_EQ(group.Validate().error().Text(),
            "route group validation error: no handler or handlerFunc for route[/x - POST]");
  group.WithHandler("/x", "POST", "fourth", http::MakeHandler(Ok));
  const Route& route = group.HandlerRoutes().at("/x").at("POST");
  EXPECT_TRUE(route.handler != nullptr && !route.handler_func);
  EXPECT_TRUE(group.Validate().has_value());
}

}  // namespace
}  // namespace platform::health
