// Router: the service's single HTTP handler. It dispatches each request to the route registered for its
// path and method, always serves the three health endpoints for the platform's supervision (information,
// liveness, readiness), and keeps the service's readiness conditions, which components switch and the
// health endpoints report. Readiness is only reported: it never gates the other routes.
//
// Routes are registered in groups (route_group.hpp). A pattern is an exact path: "/events/stream" matches
// that path only, without parameters, wildcards or a trailing slash; the service needs nothing more. Each
// route's handler chain is built once, at registration: the route-name middleware (which attaches the
// route's name under "routeName"), then the group's middleware in order, then the route's own middleware in
// order, then the handler. Dispatching a request is one hash lookup of the path and a scan of that path's few
// methods. Requests that match no route are answered by the router itself:
//   - a path with no route: 404, "Content-Type: text/plain; charset=utf-8", "X-Content-Type-Options:
//     nosniff" and the body "404 page not found\n";
//   - a known path without a route for the method, or a method HTTP does not define (on any path): 405 with
//     no body and, for a known path, "Allow" listing its methods sorted and separated by ", ".
// Middleware of a group runs only for that group's routes, never for these answers.
//
// Ownership: NewRouter returns the router in a shared_ptr; the HTTP server holds it as its handler, and the
// router owns every registered handler chain. Threads: register the routes (RegisterGroup) and create the
// conditions (NewReadinessCondition) at start-up, before the server serves; ServeHttp is then called from
// many connection threads at once and only reads the route table. Conditions are switched from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/health/readiness.hpp"
#include "platform/health/route_group.hpp"
#include "platform/http/handler.hpp"

namespace platform::health {

class Router;

// NewRouterWithConfig with the paths "infoz", "livez" and "readyz".
std::shared_ptr<Router> NewRouter(std::string service_name);

// A router serving, for GET, the information, liveness and readiness endpoints under the given paths ("/"
// is put in front of a path that does not begin with one). Each health route is named by its path as given
// ("infoz", or "/info"). Registering these routes cannot fail: each has its handler, so the group always
// validates (asserted).
//   information: 200, "Content-Type: application/json", {"service_name":"<service_name>",
//                "readiness_conditions":{"<name>":<ready>,...}} with the conditions sorted by name;
//   liveness:    200 without a body;
//   readiness:   500 without a body while any condition is not ready, else 200 without a body.
std::shared_ptr<Router> NewRouterWithConfig(std::string service_name, std::string info_path,
                                            std::string live_path, std::string ready_path);

class Router final : public http::Handler {
 public:
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  void ServeHttp(http::ResponseWriter& writer, http::Request& request) override;

  // Creates the condition `name`, not ready, stores it under its name (replacing an earlier one) and
  // returns it for the component that switches it.
  std::shared_ptr<ReadinessCondition> NewReadinessCondition(std::string name);

  // Validates `group` (its error is returned as it is) and registers its routes; a pattern and method
  // registered before is replaced. Each route is named by its name, or by "<pattern>-<method>" when that is
  // empty.
  base::Result<void> RegisterGroup(const RouteGroup& group);

  // Middleware that attaches the router's readiness conditions to the request
  // (GetReadinessConditionsFromCtx). The set is shared: a condition switched or added later is seen by later
  // requests.
  http::Middleware ReadinessMiddleware() const;

  // The name of the route for `pattern` and `method`, or empty when there is none.
  std::string_view RouteName(std::string_view pattern, std::string_view method) const;

 private:
  friend std::shared_ptr<Router> NewRouterWithConfig(std::string service_name, std::string info_path,
                                                     std::string live_path, std::string ready_path);
  Router() = default;

  struct MethodRoute {
    std::string method;
    std::shared_ptr<http::Handler> chain;  // route-name middleware outermost, the handler innermost
  };
  struct PathRoutes {
    std::vector<MethodRoute> methods;  // sorted by method
    std::string allow;                 // the methods, sorted and separated by ", "
  };
  struct PathHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
  };

  void AddRoute(const std::string& pattern, const std::string& method, std::shared_ptr<http::Handler> chain);

  std::unordered_map<std::string, PathRoutes, PathHash, std::equal_to<>> routes_;
  // "<pattern>-<method>" -> the route's name. The route-name middleware of each route points to its entry,
  // which stays in place as long as the router lives.
  std::unordered_map<std::string, std::string> route_names_;
  const std::shared_ptr<ReadinessConditions> readiness_conditions_ = std::make_shared<ReadinessConditions>();
};

// The key under which the route-name middleware attaches the matched route's name to a request.
inline constexpr std::string_view kRouteNameKey = "routeName";

// The name of the route serving `request`, or empty outside a registered route. Valid while the request is
// served.
std::string_view GetRouteNameFromCtx(const http::Request& request);

}  // namespace platform::health
