/*
 * Builds the gateway's base URL from host and port, and supplies defaults for the two durations.
 */
#include "platform/vx/client/config.hpp"

#include <chrono>

namespace platform::vx::client {

using namespace std::chrono_literals;

base::Result<base::Url> Config::GetUrl() const {
  if (host.empty()) return base::Fail("host cannot be empty");
  if (port == 0) return base::Fail("port cannot be zero");
  auto url = base::ParseUrl(fmt::format("http://{}:{}", host, port));
  if (url && !url->IsAbsolute())
    return base::Fail(base::Errorf("parse \"http://{}:{}\": not an absolute URL", host, port));
  return url;
}

// Only an absent value is replaced: a configured 0 s stays 0 s, which CurlClient takes as no
// limit.
base::Duration Config::GetTimeout() const { return timeout.value_or(1s); }

base::Duration Config::GetCircuitBreakerTimeout() const { return circuit_breaker_timeout.value_or(30s); }

}  // namespace platform::vx::client
