// RouteGroup: routes that are registered on the health router together, with middleware for all of them
// and a name for each route (for example the service's Diagbox endpoints behind the CORS layer).
//
// A group is a plain value built at start-up: add routes and middleware, then hand it to
// Router::RegisterGroup, which validates it and copies what it needs. Not thread-safe; one thread builds it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/http/handler.hpp"

namespace platform::health {

// The validation errors' common part: their texts start with "route group validation error: ".
extern const base::Error kErrRouteGroupValidation;

// One method on one path pattern. It serves with `handler` or, when that is null, with `handler_func`.
struct Route {
  std::string name;
  std::shared_ptr<http::Handler> handler;
  http::HandlerFunc handler_func;
  std::vector<http::Middleware> middleware;  // for this route only, applied in order after the group's
};

class RouteGroup {
 public:
  // Path pattern -> method -> route.
  using Routes = std::map<std::string, std::map<std::string, Route>>;

  // Appends to the group's middleware, which every route of the group runs in order.
  RouteGroup& WithMiddleware(std::vector<http::Middleware> middleware);

  // Adds the route for `pattern` and `method`, replacing an earlier one. A pattern is an exact path
  // ("/events/stream"). `name` names the route for the handlers ("routeName"); empty means the key
  // "<pattern>-<method>".
  RouteGroup& WithHandler(std::string pattern, std::string method, std::string name,
                          std::shared_ptr<http::Handler> handler,
                          std::vector<http::Middleware> middleware = {});
  RouteGroup& WithHandlerFunc(std::string pattern, std::string method, std::string name,
                              http::HandlerFunc handler_func, std::vector<http::Middleware> middleware = {});

  // Errors (wrapping kErrRouteGroupValidation): "no routes supplied"; "no handler or handlerFunc for
  // route[<pattern> - <method>]" for the first such route in pattern and method order.
  base::Result<void> Validate() const;

  const Routes& HandlerRoutes() const { return handler_routes_; }
  const std::vector<http::Middleware>& Middleware() const { return middleware_; }

 private:
  Routes handler_routes_;
  std::vector<http::Middleware> middleware_;
};

// An empty group.
RouteGroup NewRouteGroup();

// Validates `group`, which may be absent: "route group validation error: nil object".
base::Result<void> Validate(const RouteGroup* group);

}  // namespace platform::health
