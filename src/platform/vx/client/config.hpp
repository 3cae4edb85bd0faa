// The `vx` section of the service configuration: where the on-board VX gateway listens and how long the
// client waits for it.
//
// A plain value, read-only after start-up; callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/duration.hpp"
#include "platform/base/error.hpp"
#include "platform/base/url.hpp"

namespace platform::vx::client {

struct Config {
  std::string host;
  std::int64_t port = 0;
  // Time limit of one HTTP exchange and delay between retries; absent means 1 s.
  std::optional<base::Duration> timeout;
  // How long the circuit breaker stays open; absent means 30 s.
  std::optional<base::Duration> circuit_breaker_timeout;

  // The gateway's base URL "http://<host>:<port>". Errors: "host cannot be empty", "port cannot be zero",
  // or the URL parser's error.
  base::Result<base::Url> GetUrl() const;
  base::Duration GetTimeout() const;
  base::Duration GetCircuitBreakerTimeout() const;
};

template <class V>
void DescribeFields(V& v, Config& c) {
  v.Field("host", c.host);
  v.Field("port", c.port);
  v.Field("timeout", c.timeout);
  v.Field("circuit_breaker_timeout", c.circuit_breaker_timeout);
}

}  // namespace platform::vx::client
