/*
 * Turns the service_endpoint settings into server options and runs the HTTP server on a background
 * thread. StartServer has HttpServerOptions check and convert the settings, then builds an
 * HttpService, whose constructor starts the thread and waits up to ten seconds for the listener.
 * Two atomic flags, one written by the constructor and one by the serving thread, together tell
 * whether the server is serving.
 */
#include "app/http_service.hpp"

#include <algorithm>

#include "app/routes.hpp"
#include "platform/logging/log.hpp"
#include "service/outputs/error_response.hpp"

namespace qel::app {

HttpService::HttpService(std::string address, std::shared_ptr<platform::http::Handler> handler,
                         platform::http::ServerOptions options)
    : server_(address, std::move(handler), std::move(options)) {
  thread_ = std::thread([this, address = std::move(address)] {
    platform::logging::Info("HTTP interface starting on {}", address);
    auto served = server_.ListenAndServe();
    // Set before the error is logged, so Serving() already answers false when the message appears.
    ended_.store(true);
    if (!served) platform::logging::WithError(served.error()).Error("http server exited with error");
  });
  // Start-up goes on once the server listens (or failed to): when the service reports itself started,
  // its health endpoints answer.
  listened_.store(server_.WaitUntilListening(std::chrono::seconds(10)));
}

// Closing the server first is what lets ListenAndServe return; joining before that would wait for
// as long as the server serves. The joinable check lets the destructor run this again after an
// explicit Close.
void HttpService::Close() {
  server_.Close();
  if (thread_.joinable()) thread_.join();
}

platform::base::Result<platform::http::ServerOptions> HttpServerOptions(
    const config::ServiceEndpointConfig& endpoint) {
  auto allowed = platform::http::ClientFilter::Parse(endpoint.allowed_clients);
  if (!allowed) return platform::base::Fail(allowed.error().Wrap("service_endpoint.allowed_clients"));
  platform::http::ServerOptions options;
  // Negative settings are raised to 0 before the cast: -5 would otherwise wrap to a huge unsigned
  // limit instead of switching the limit off.
  options.max_connections = static_cast<std::size_t>(std::max<std::int64_t>(endpoint.max_connections, 0));
  options.max_connections_per_client =
      static_cast<std::size_t>(std::max<std::int64_t>(endpoint.max_connections_per_client, 0));
  options.header_timeout = std::max(endpoint.header_timeout, platform::base::Duration::zero());
  options.body_timeout = std::max(endpoint.body_timeout, platform::base::Duration::zero());
  options.max_body_bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(endpoint.max_body_bytes, 0));
  options.allowed_clients = *std::move(allowed);
  options.health_paths = HealthPaths();
  options.status_paths = {std::string(kStatusPath)};
  options.bounded_body_paths = BoundedBodyPaths();
  options.error_body = outputs::ErrorBody;
  return options;
}

std::unique_ptr<HttpService> StartServer(const config::ServiceConfig& config,
                                         std::shared_ptr<platform::http::Handler> handler) {
  auto options = HttpServerOptions(config.service_endpoint);
  if (!options) platform::logging::WithError(options.error()).Panic("Invalid HTTP server configuration");
  return std::make_unique<HttpService>(
      fmt::format("{}:{}", config.service_endpoint.address, config.service_endpoint.port), std::move(handler),
      *std::move(options));
}

}  // namespace qel::app
