#include "platform/amqp/config.hpp"

#include "platform/base/url.hpp"

namespace platform::amqp {

base::Result<void> Config::Validate() const {
  if (Url.empty()) return base::Fail("missing url parameter");
  auto url = base::ParseUrl(Url);
  if (!url) return base::Fail("invalid url");
  // The parser lower-cases the scheme: URL schemes are case-insensitive.
  if (url->scheme != "amqps" && url->scheme != "amqp") {
    return base::Fail(base::Errorf("unsupported url scheme {}", url->scheme));
  }
  if (!Authentication.empty() && Authentication != "AZURESB" && Authentication != "SASL" &&
      Authentication != "ANONYMOUS") {
    return base::Fail(base::Errorf("unsupported authentication method {}", Authentication));
  }
  return {};
}

}  // namespace platform::amqp
