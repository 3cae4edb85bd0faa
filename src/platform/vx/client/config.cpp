#include "platform/vx/client/config.hpp"

#include <chrono>

namespace platform::vx::client {

using namespace std::chrono_literals;

base::Result<base::Url> Config::GetURL() const {
  if (Host.empty()) return base::Fail("host cannot be empty");
  if (Port == 0) return base::Fail("port cannot be zero");
  auto url = base::ParseUrl(fmt::format("http://{}:{}", Host, Port));
  if (url && !url->IsAbsolute())
    return base::Fail(base::Errorf("parse \"http://{}:{}\": not an absolute URL", Host, Port));
  return url;
}

base::Duration Config::GetTimeout() const { return Timeout.value_or(1s); }

base::Duration Config::GetCircuitBreakerTimeout() const { return CircuitBreakerTimeout.value_or(30s); }

}  // namespace platform::vx::client
