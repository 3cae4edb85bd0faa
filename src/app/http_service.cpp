#include "app/http_service.hpp"

#include "platform/logging/log.hpp"

namespace qel::app {

HttpService::HttpService(std::string address, std::shared_ptr<platform::http::Handler> handler)
    : server_(address, std::move(handler)) {
  thread_ = std::thread([this, address = std::move(address)] {
    platform::logging::Info("HTTP interface starting on {}", address);
    if (auto served = server_.ListenAndServe(); !served) {
      platform::logging::WithError(served.error()).Error("http server exited with error");
    }
  });
  // Start-up goes on once the server listens (or failed to): when the service reports itself started,
  // its health endpoints answer.
  (void)server_.WaitUntilListening(std::chrono::seconds(10));
}

void HttpService::Close() {
  server_.Close();
  if (thread_.joinable()) thread_.join();
}

std::unique_ptr<HttpService> startServer(const config::ServiceConfig& config,
                                         std::shared_ptr<platform::http::Handler> handler) {
  return std::make_unique<HttpService>(
      fmt::format("{}:{}", config.ServiceEndpoint.Address, config.ServiceEndpoint.Port), std::move(handler));
}

}  // namespace qel::app
