// The HTTP server as the service runs it: listening on service_endpoint with its limits, serving on a
// thread of its own until shutdown closes it. The constructor returns once the server listens or has failed
// to. A server that cannot listen (the port is taken) or stops for another reason is logged, and the service
// runs on without HTTP.
//
// Owned by the entry point; Close (or the destructor) from the entry point's thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/base/error.hpp"
#include "platform/http/handler.hpp"
#include "platform/http/server.hpp"
#include "platform/http/server_options.hpp"
#include "service/config/service_config.hpp"

namespace qel::app {

class HttpService {
 public:
  HttpService(std::string address, std::shared_ptr<platform::http::Handler> handler,
              platform::http::ServerOptions options = {});
  HttpService(const HttpService&) = delete;
  HttpService& operator=(const HttpService&) = delete;
  ~HttpService() { Close(); }

  // Closes the listener and every open connection at once, streams included, and waits for the serving
  // thread.
  void Close();

  // True while the server listens and serves: from a successful start until serving ends (Close, or an
  // error). Callable from any thread.
  bool Serving() const { return listened_.load() && !ended_.load(); }

 private:
  platform::http::Server server_;
  std::atomic<bool> listened_ = false;  // set once the server listened, by the constructor
  std::atomic<bool> ended_ = false;     // set by the serving thread when serving has ended
  std::thread thread_;
};

// The server's limits from service_endpoint (a value of 0 or below, or an empty list, switches a limit
// off), with the service's health and bounded-body paths and its JSON error body. Fails with
// `service_endpoint.allowed_clients: invalid client address or range "<entry>"`.
platform::base::Result<platform::http::ServerOptions> HttpServerOptions(
    const config::ServiceEndpointConfig& endpoint);

// Starts serving `handler` on "<service_endpoint.address>:<service_endpoint.port>" with the limits of
// service_endpoint. An invalid allowed_clients entry ends the process (a panic naming the entry).
std::unique_ptr<HttpService> StartServer(const config::ServiceConfig& config,
                                         std::shared_ptr<platform::http::Handler> handler);

}  // namespace qel::app
