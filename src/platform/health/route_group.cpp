/*
 * Collects routes and middleware through chained calls and checks that the result can be served.
 * The With methods change the group in place and return it, without checking what they are given,
 * so a route that lacks a handler is found only by Validate. Validation failures are built from
 * one sentinel, which lets callers recognise them whatever the detail.
 */
#include "platform/health/route_group.hpp"

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace platform::health {

const base::Error kErrRouteGroupValidation = base::Error::Sentinel("route group validation error");

namespace {

// "route group validation error: <detail>", recognisable as kErrRouteGroupValidation.
base::Error ValidationError(std::string_view detail) { return kErrRouteGroupValidation.WithDetail(detail); }

}  // namespace

RouteGroup& RouteGroup::WithMiddleware(std::vector<http::Middleware> middleware) {
  // Appends rather than replaces, so layers from repeated calls add up in call order.
  for (auto& layer : middleware) middleware_.push_back(std::move(layer));
  return *this;
}

RouteGroup& RouteGroup::WithHandler(std::string pattern, std::string method, std::string name,
                                    std::shared_ptr<http::Handler> handler,
                                    std::vector<http::Middleware> middleware) {
  // Missing map entries are created on the way. Assigning a whole Route also clears handler_func,
  // so nothing of an earlier route for the same key survives.
  handler_routes_[std::move(pattern)][std::move(method)] = Route{.name = std::move(name),
                                                                 .handler = std::move(handler),
                                                                 .handler_func = nullptr,
                                                                 .middleware = std::move(middleware)};
  return *this;
}

RouteGroup& RouteGroup::WithHandlerFunc(std::string pattern, std::string method, std::string name,
                                        http::HandlerFunc handler_func,
                                        std::vector<http::Middleware> middleware) {
  handler_routes_[std::move(pattern)][std::move(method)] = Route{.name = std::move(name),
                                                                 .handler = nullptr,
                                                                 .handler_func = std::move(handler_func),
                                                                 .middleware = std::move(middleware)};
  return *this;
}

// The qualifier is needed: inside the class, plain Validate would find this member, which takes no
// argument.
base::Result<void> RouteGroup::Validate() const { return health::Validate(this); }

RouteGroup NewRouteGroup() { return RouteGroup(); }

base::Result<void> Validate(const RouteGroup* group) {
  // Comes first because the checks below dereference group.
  if (group == nullptr) return base::Fail(ValidationError("nil object"));
  if (group->HandlerRoutes().empty()) return base::Fail(ValidationError("no routes supplied"));
  // Both maps iterate in key order, so the route reported does not depend on the order of adding:
  // if OPTIONS and POST on "/x" both lack a handler, OPTIONS is named.
  for (const auto& [pattern, methods] : group->HandlerRoutes()) {
    for (const auto& [method, route] : methods) {
      if (route.handler == nullptr && !route.handler_func) {
        return base::Fail(
            ValidationError(fmt::format("no handler or handlerFunc for route[{} - {}]", pattern, method)));
      }
    }
  }
  return {};
}

}  // namespace platform::health
