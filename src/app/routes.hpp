// The service's HTTP route table: the Diagbox's five endpoints, each for POST and OPTIONS, behind the CORS
// layer and the chain-monitoring timing of requests, on the health router that also serves /infoz, /livez
// and /readyz.
//
// Called once by start-up, before the HTTP server starts.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/chainmonitoring/registry.hpp"
#include "platform/health/router.hpp"
#include "platform/http/handler.hpp"

namespace qel::app {

// The Diagbox's request handlers; a null handler has no route (the open-event snapshots while their
// feature is off, the variable stream while measurements are disabled).
struct DiagboxHandlers {
  std::shared_ptr<platform::http::Handler> configuration;
  std::shared_ptr<platform::http::Handler> event_stream;
  std::shared_ptr<platform::http::Handler> counters;
  std::shared_ptr<platform::http::Handler> open_events;
  std::shared_ptr<platform::http::Handler> variables;
};

// Registers the routes of the handlers that exist. Requests to /configuration and /counters/snapshot are
// timed into chain-monitoring histograms under "FromRS_Diagbox".
platform::base::Result<void> SetupHttpRoutes(platform::health::Router& router,
                                             std::shared_ptr<platform::chainmonitoring::ChainMonitoring> cm,
                                             const DiagboxHandlers& handlers);

// The paths of the health endpoints, which the HTTP server answers at once whatever its load, to every
// client.
std::vector<std::string> HealthPaths();

// The path of the operator's status page (status_page.hpp), which the HTTP server answers at once like the
// health paths, but only to the clients service_endpoint.allowed_clients lets in.
inline constexpr std::string_view kStatusPath = "/statusz";

// The paths of the snapshot and configuration requests, whose bodies the HTTP server reads whole within
// the body limits before their handler runs. The two streams are not among them: they have no time-out.
std::vector<std::string> BoundedBodyPaths();

}  // namespace qel::app
