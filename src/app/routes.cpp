/*
 * Maps the Diagbox's URL paths to its handlers and registers them as one group on the health
 * router. A constant table pairs each path and route name with a member of DiagboxHandlers, and
 * SetupHttpRoutes walks it, skipping null handlers. The path lists for the HTTP server are written
 * out separately, so a renamed path has to be changed in both places.
 */
#include "app/routes.hpp"

#include <string_view>

#include "platform/chainmonitoring/http/handler_provider.hpp"
#include "platform/chainmonitoring/http/middleware.hpp"
#include "platform/chainmonitoring/tsb/tsb.hpp"
#include "platform/health/cors.hpp"
#include "platform/health/route_group.hpp"

namespace qel::app {
namespace {

namespace cmhttp = platform::chainmonitoring::http;
using platform::chainmonitoring::tsb::GetName;
using platform::chainmonitoring::tsb::kPrefixFromRs;

struct DiagboxRoute {
  std::string_view path;
  std::string_view name;
  // Pointer to the DiagboxHandlers member that serves this route, so the constant table can name a
  // handler that is only built at run time.
  std::shared_ptr<platform::http::Handler> DiagboxHandlers::*handler;
};

constexpr DiagboxRoute kRoutes[] = {
    {"/configuration", "configuration", &DiagboxHandlers::configuration},
    {"/events/stream", "event_stream", &DiagboxHandlers::event_stream},
    {"/counters/snapshot", "counters_snapshot", &DiagboxHandlers::counters},
    {"/events/snapshot", "open_events", &DiagboxHandlers::open_events},
    {"/variables/stream", "variables_stream", &DiagboxHandlers::variables},
};

}  // namespace

std::vector<std::string> HealthPaths() { return {"/infoz", "/livez", "/readyz"}; }

// Lists /events/snapshot even when its handler is null and the path has no route.
std::vector<std::string> BoundedBodyPaths() {
  return {"/configuration", "/counters/snapshot", "/events/snapshot"};
}

platform::base::Result<void> SetupHttpRoutes(platform::health::Router& router,
                                             std::shared_ptr<platform::chainmonitoring::ChainMonitoring> cm,
                                             const DiagboxHandlers& handlers) {
  // The title is a valid name, so creating the instrumentation cannot fail.
  auto instrumentation = std::make_shared<cmhttp::Middleware>(
      *cmhttp::NewMiddleware(std::move(cm), GetName(kPrefixFromRs, {"Diagbox"})));

  platform::health::RouteGroup group = platform::health::NewRouteGroup();
  group.WithMiddleware({platform::health::NewCors(), cmhttp::HandlerProvider(instrumentation)});
  bool any_route = false;
  for (const DiagboxRoute& route : kRoutes) {
    const auto& handler = handlers.*route.handler;
    if (!handler) continue;
    // Both methods get the same handler, but OPTIONS is there so that a CORS preflight matches a
    // route and reaches the group's CORS layer, which answers it without running the handler.
    for (const char* method : {"POST", "OPTIONS"}) {
      group.WithHandler(std::string(route.path), method, std::string(route.name), handler);
    }
    any_route = true;
  }
  // Both patterns are fixed, non-empty and valid: adding them cannot fail.
  (void)instrumentation->ObservePath("/configuration");
  (void)instrumentation->ObservePath("/counters/snapshot");

  // Until the Diagbox's handlers are built there is nothing to register; an empty group would not validate.
  if (!any_route) return {};
  // A registration failure is passed on to the caller.
  return router.RegisterGroup(group);
}

}  // namespace qel::app
