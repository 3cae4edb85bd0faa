#include "platform/health/router.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <utility>

#include "platform/base/json_writer.hpp"

namespace platform::health {
namespace {

// The keys as the request's value map takes them, built once rather than per request.
const std::string& RouteNameKey() {
  static const std::string kKey(kRouteNameKey);
  return kKey;
}

// The methods HTTP defines; a request with any other method is answered 405 whatever its path.
bool IsKnownMethod(std::string_view method) {
  static constexpr std::array<std::string_view, 9> kMethods = {"CONNECT", "DELETE", "GET", "HEAD", "OPTIONS",
                                                               "PATCH",   "POST",   "PUT", "TRACE"};
  return std::ranges::find(kMethods, method) != kMethods.end();
}

void NotFound(http::ResponseWriter& writer) {
  writer.Header().Set("Content-Type", "text/plain; charset=utf-8");
  writer.Header().Set("X-Content-Type-Options", "nosniff");
  writer.WriteHeader(404);
  // A failed write means the connection is gone; the server notices it on its own.
  (void)writer.Write("404 page not found\n");
}

void MethodNotAllowed(http::ResponseWriter& writer, std::string_view allow) {
  if (!allow.empty()) writer.Header().Set("Allow", std::string(allow));
  writer.WriteHeader(405);
}

// The outermost layer of every route: attaches the route's name, then runs the rest of the chain. The
// name is the router's entry for the route; the request holds a pointer to it, which a plain std::any stores
// without allocating.
class RouteNameHandler final : public http::Handler {
 public:
  RouteNameHandler(const std::string* name, std::shared_ptr<http::Handler> next)
      : name_(name), next_(std::move(next)) {}

  void ServeHttp(http::ResponseWriter& writer, http::Request& request) override {
    request.SetValue(RouteNameKey(), name_);
    next_->ServeHttp(writer, request);
  }

 private:
  const std::string* const name_;
  const std::shared_ptr<http::Handler> next_;
};

class ReadinessHandler final : public http::Handler {
 public:
  ReadinessHandler(std::shared_ptr<const ReadinessConditions> conditions, std::shared_ptr<http::Handler> next)
      : conditions_(std::move(conditions)), next_(std::move(next)) {}

  void ServeHttp(http::ResponseWriter& writer, http::Request& request) override {
    SetReadinessConditionsInCtx(request, *conditions_);
    next_->ServeHttp(writer, request);
  }

 private:
  const std::shared_ptr<const ReadinessConditions> conditions_;
  const std::shared_ptr<http::Handler> next_;
};

// The information endpoint: the service's name and the state of every condition attached to the request.
void ServeInfo(const std::string& service_name, http::ResponseWriter& writer, const http::Request& request) {
  base::JsonWriter json;
  json.BeginObject().Key("service_name").String(service_name).Key("readiness_conditions").BeginObject();
  for (const auto& [name, ready] : GetReadinessConditionsFromCtx(request).States())
    json.Key(name).Bool(ready);
  json.EndObject().EndObject();
  writer.Header().Set("Content-Type", "application/json");
  writer.WriteHeader(200);
  // A failed write means the connection is gone; the server notices it on its own.
  (void)writer.Write(json.Text());
}

void ServeLive(http::ResponseWriter& writer) { writer.WriteHeader(200); }

void ServeReady(http::ResponseWriter& writer, const http::Request& request) {
  writer.WriteHeader(GetReadinessConditionsFromCtx(request).AllReady() ? 200 : 500);
}

std::string WithLeadingSlash(const std::string& path) { return path.starts_with('/') ? path : "/" + path; }

}  // namespace

void Router::ServeHttp(http::ResponseWriter& writer, http::Request& request) {
  const std::string_view method = request.Method();
  auto path = routes_.find(request.Path());
  if (path == routes_.end()) {
    if (IsKnownMethod(method)) {
      NotFound(writer);
    } else {
      MethodNotAllowed(writer, {});
    }
    return;
  }
  for (const MethodRoute& route : path->second.methods) {
    if (route.method == method) {
      route.chain->ServeHttp(writer, request);
      return;
    }
  }
  MethodNotAllowed(writer, path->second.allow);
}

std::shared_ptr<ReadinessCondition> Router::NewReadinessCondition(std::string name) {
  auto condition = std::make_shared<ReadinessCondition>(std::move(name));
  readiness_conditions_->Put(condition);
  return condition;
}

base::Result<void> Router::RegisterGroup(const RouteGroup& group) {
  if (auto valid = Validate(&group); !valid) return valid;
  for (const auto& [pattern, methods] : group.HandlerRoutes()) {
    for (const auto& [method, route] : methods) {
      // Innermost first: the handler, wrapped by the route's middleware and then the group's, each list
      // from its last element to its first, so that the first middleware of a list runs first.
      std::shared_ptr<http::Handler> chain =
          route.handler ? route.handler : http::MakeHandler(route.handler_func);
      for (auto layer = route.middleware.rbegin(); layer != route.middleware.rend(); ++layer) {
        chain = (*layer)(chain);
      }
      for (auto layer = group.Middleware().rbegin(); layer != group.Middleware().rend(); ++layer) {
        chain = (*layer)(chain);
      }
      std::string key = pattern + "-" + method;
      std::string& name = route_names_[key];
      name = route.name.empty() ? std::move(key) : route.name;
      AddRoute(pattern, method, std::make_shared<RouteNameHandler>(&name, std::move(chain)));
    }
  }
  return {};
}

void Router::AddRoute(const std::string& pattern, const std::string& method,
                      std::shared_ptr<http::Handler> chain) {
  PathRoutes& path = routes_[pattern];
  auto at = std::ranges::lower_bound(path.methods, method, {}, &MethodRoute::method);
  if (at != path.methods.end() && at->method == method) {
    at->chain = std::move(chain);
    return;
  }
  path.methods.insert(at, MethodRoute{.method = method, .chain = std::move(chain)});
  path.allow.clear();
  for (const MethodRoute& route : path.methods) {
    if (!path.allow.empty()) path.allow += ", ";
    path.allow += route.method;
  }
}

http::Middleware Router::ReadinessMiddleware() const {
  return [conditions = std::shared_ptr<const ReadinessConditions>(readiness_conditions_)](
             std::shared_ptr<http::Handler> next) -> std::shared_ptr<http::Handler> {
    return std::make_shared<ReadinessHandler>(conditions, std::move(next));
  };
}

std::string_view Router::RouteName(std::string_view pattern, std::string_view method) const {
  std::string key;
  key.append(pattern).append("-").append(method);
  auto it = route_names_.find(key);
  return it == route_names_.end() ? std::string_view() : std::string_view(it->second);
}

std::shared_ptr<Router> NewRouter(std::string service_name) {
  return NewRouterWithConfig(std::move(service_name), "infoz", "livez", "readyz");
}

std::shared_ptr<Router> NewRouterWithConfig(std::string service_name, std::string info_path,
                                            std::string live_path, std::string ready_path) {
  std::shared_ptr<Router> router(new Router());
  auto name = std::make_shared<const std::string>(std::move(service_name));

  RouteGroup group = NewRouteGroup();
  group.WithMiddleware({router->ReadinessMiddleware()});
  group.WithHandlerFunc(
      WithLeadingSlash(info_path), "GET", info_path,
      [name](http::ResponseWriter& writer, http::Request& request) { ServeInfo(*name, writer, request); });
  group.WithHandlerFunc(WithLeadingSlash(live_path), "GET", live_path,
                        [](http::ResponseWriter& writer, http::Request&) { ServeLive(writer); });
  group.WithHandlerFunc(
      WithLeadingSlash(ready_path), "GET", ready_path,
      [](http::ResponseWriter& writer, http::Request& request) { ServeReady(writer, request); });

  // The group has routes and each route its handler, which is all that validation asks: a failure here is
  // a mistake in this function.
  [[maybe_unused]] const base::Result<void> registered = router->RegisterGroup(group);
  assert(registered.has_value() && "the health routes always validate");
  return router;
}

std::string_view GetRouteNameFromCtx(const http::Request& request) {
  const auto* name = request.GetValue<const std::string*>(RouteNameKey());
  return name != nullptr && *name != nullptr ? std::string_view(**name) : std::string_view();
}

}  // namespace platform::health
