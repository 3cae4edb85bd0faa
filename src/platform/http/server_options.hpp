// ServerOptions: the limits a Server keeps so that no client can exhaust it, and the knowledge of routes it
// needs for them, which the application gives (the server itself knows no paths). Every limit is off at
// its zero value; a default-constructed ServerOptions serves as an unlimited server.
//
// A plain value, copied into the server at construction.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/client_filter.hpp"

namespace platform::http {

struct ServerOptions {
  // Requests served at the same time (each on a thread of its own, streams included), counted until their
  // response is being sent. A request whose head arrives while that many are served is answered 503 with
  // "Connection: close", except on the health paths. Connections between requests do not count. 0: no
  // limit.
  std::size_t max_connections = 0;
  // Requests served at the same time for one client address (the peer's address without its port),
  // counted like max_connections: one that arrives while its address has that many is answered 503 with
  // "Connection: close", so no single device can take the whole of max_connections. 0: no share.
  std::size_t max_connections_per_client = 0;
  // The time a connection has for sending a complete request head, counted from its accepting or from the
  // end of the previous response; then 408 and the connection closes (an idle connection that has served
  // requests before closes without an answer). 0: no limit.
  std::chrono::steady_clock::duration header_timeout{};
  // The time the body of a request on a bounded-body path may take to arrive, from the end of its head;
  // then 408. 0: no limit.
  std::chrono::steady_clock::duration body_timeout{};
  // The largest body of a request on a bounded-body path; a larger one is answered 413. 0: no limit.
  std::uint64_t max_body_bytes = 0;
  // The peers allowed on every path but the health paths; others are answered 403.
  ClientFilter allowed_clients;

  // Paths answered by the server's own thread as soon as their head is complete, whatever the load, and
  // open to every peer. Their handler must answer at once without reading a body (a request that has a
  // body is served like any other).
  std::vector<std::string> health_paths;
  // Paths answered like the health paths, on the server's own thread whatever the load, but only to the
  // peers allowed_clients lets in (the operator's status page).
  std::vector<std::string> status_paths;
  // Paths whose request body is read whole, within body_timeout and max_body_bytes, before the handler
  // runs: the handler never sees a body that is incomplete, malformed, too large or too late, as the
  // server answers those itself (400, 413, 408) and closes the connection.
  std::vector<std::string> bounded_body_paths;

  // The body of the server's own refusals (403, 408, 413, 503, and 400 for a malformed bounded body) for
  // a message such as "too many connections"; sent as "application/json". Null: a plain-text body.
  std::function<std::string(std::string_view message)> error_body;
};

}  // namespace platform::http
