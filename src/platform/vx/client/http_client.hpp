// HttpClient: the HTTP exchange with the VX gateway over a plain TCP socket, one request at a time.
//
// The gateway speaks plain "http://" only, so the client needs no TLS and no general-purpose HTTP library:
// it writes the request itself and reads the response with Beast's parser. Each exchange:
//   - is bounded as a whole by the time limit given at construction (0 or less: none): connecting,
//     sending and receiving all wait with the time that is left. The name lookup of a host name
//     (getaddrinfo) blocks and is not bounded by the limit; address literals need no lookup;
//   - sends "<method> <path> HTTP/1.1" with the Host header as the URL writes it and the JSON body with
//     "Content-Type: application/json" and its Content-Length, without "Expect:";
//   - goes straight to the gateway: the environment's proxy settings (http_proxy, ...) are not used;
//   - is timed by a chain-monitoring client trace in the registry given at construction, under the trace
//     title, the path and the status class (for example
//     ToZANT_VX_v2_trainsystemsmonitoringdatameasurements_2xx);
//   - reads and discards the response body: only the status code matters. Interim 1xx responses are
//     skipped. Redirects are not followed, so a 3xx answer is what the exchange sees (and the trace cannot
//     file it).
//
// Keep-alive: the connection stays open for the next request unless the response asks to close it (or is
// HTTP/1.0 without keep-alive, or its body ends with the connection) or anything failed. A kept connection
// that the gateway closed while idle is noticed before reuse and replaced. When a request on a reused
// connection fails before any byte of the response arrived (the gateway closed it at the same moment), the
// request is sent once more on a new connection, within the same time limit.
//
// Ownership and threads: owned by the VX client and used by its task only; not thread-safe. It shares
// ownership of the registry.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/base/duration.hpp"
#include "platform/base/error.hpp"
#include "platform/base/url.hpp"
#include "platform/chainmonitoring/registry.hpp"

namespace platform::vx::client {

// The outcome of one exchange. `status` is the response's status code when a usable response arrived
// (its trace was filed), else 0. `result` is the error, if any: "failed to send request: response code
// <status>" for a response other than 200 and 204.
struct ExchangeResult {
  int status = 0;
  base::Result<void> result;
};

class HttpClient {
 public:
  // A client whose exchanges take at most `timeout` (0 or less: no limit) and are traced in `registry`
  // (not null) under `trace_title`. Nothing is connected before the first request.
  HttpClient(std::shared_ptr<chainmonitoring::ChainMonitoring> registry, base::Duration timeout,
             std::string trace_title);
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();

  // Sends `body` with `method` to `base_url` joined with `path` (cleaned like a file path: "." and ".."
  // resolved, repeated "/" removed, a final "/" kept; taken as written, not percent-decoded).
  // Errors: "path is empty"; "failed to create HTTP request: <cause>" (not an "http" URL, no host, a bad
  // port or method); "failed to start client trace: <cause>"; "failed to send content: <cause>" when no
  // response arrived, the cause being for example "connect 127.0.0.1:4711: connection refused",
  // "timed out after 200 ms", "connection closed before the response", "lookup gw.local: <reason>",
  // "read: <reason>" or "malformed response: <reason>"; "failed to end client trace: <cause>" (for
  // example a 3xx status); "failed to send request: response code <status>". A response whose header
  // block arrived counts even when its body could not be read to the end.
  ExchangeResult Request(const base::Url& base_url, std::string_view method, std::string_view path,
                         std::string_view body);

 private:
  struct Connection;

  const std::shared_ptr<chainmonitoring::ChainMonitoring> registry_;
  const std::string trace_title_;
  const base::Duration timeout_;      // zero: no limit
  std::unique_ptr<char[]> buffer_;    // receive buffer, allocated once
  std::unique_ptr<Connection> kept_;  // the connection kept for the next request; null: none
};

// base_url's path joined with `path` the way the client addresses the gateway, with a leading "/"; empty
// when the joined path is empty. Exposed for tests.
std::string JoinPath(std::string_view base_path, std::string_view path);

}  // namespace platform::vx::client
