// CurlClient: the HTTP exchange with the VX gateway over libcurl, one request at a time.
//
// One easy handle serves every request, so the connection to the gateway stays open between requests
// (keep-alive) and is re-established by libcurl when the gateway has closed it. Each exchange:
//   - is bounded as a whole by the time limit given at construction (nothing else interrupts it);
//   - sends the method and the JSON body with "Content-Type: application/json", without "Expect:";
//   - is timed by a chain-monitoring client trace under the trace title, the path and the status class
//     (for example ToZANT_VX_v2_trainsystemsmonitoringdatameasurements_2xx);
//   - discards the response body: only the status code matters. Redirects are not followed, so a 3xx
//     answer is what the exchange sees (and the trace cannot file it).
//
// Ownership and threads: owned by the VX client and used by its task only; not thread-safe.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/base/duration.hpp"
#include "platform/base/error.hpp"
#include "platform/base/url.hpp"

namespace platform::vx::client {

// The outcome of one exchange. `status` is the response's status code when a usable response arrived
// (its trace was filed), else 0. `result` is the error, if any: "failed to send request: response code
// <status>" for a response other than 200 and 204.
struct ExchangeResult {
  int status = 0;
  base::Result<void> result;
};

class CurlClient {
 public:
  // A client whose exchanges take at most `timeout` (0 or less: no limit) and are traced under
  // `trace_title`. When libcurl cannot create its handle, every Request fails with "invalid HTTP client".
  CurlClient(base::Duration timeout, std::string trace_title);
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;
  ~CurlClient();

  // Sends `body` with `method` to `base_url` joined with `path` (cleaned like a file path: "." and ".."
  // resolved, repeated "/" removed, a final "/" kept; taken as written, not percent-decoded).
  // Errors: "invalid HTTP client"; "path is empty"; "failed to create HTTP request: <cause>";
  // "failed to start client trace: <cause>"; "failed to send content: <libcurl's text>" when no response
  // arrived (refused, time-out, ...); "failed to end client trace: <cause>" (for example a 3xx status);
  // "failed to send request: response code <status>".
  ExchangeResult Request(const base::Url& base_url, std::string_view method, std::string_view path,
                         std::string_view body);

 private:
  struct Handle;

  const std::string trace_title_;
  const long timeout_ms_;           // 0: no limit
  std::unique_ptr<Handle> handle_;  // null when libcurl could not create its handle
};

// base_url's path joined with `path` the way the client addresses the gateway, with a leading "/"; empty
// when the joined path is empty. Exposed for tests.
std::string JoinPath(std::string_view base_path, std::string_view path);

}  // namespace platform::vx::client
