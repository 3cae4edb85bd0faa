// The service's YAML configuration: any text is read and decoded onto the configuration record without
// an exception escaping, both leniently (the service file) and strictly (documents of a fixed form); a
// decoded record that validates has an AMQP URL with scheme amqp or amqps when its AMQP client runs.
#include <string>

#include "fuzz_check.hpp"
#include "fuzz_targets.hpp"
#include "platform/base/url.hpp"
#include "platform/config/decode.hpp"
#include "platform/config/yaml.hpp"
#include "reference.hpp"
#include "service/config/service_config.hpp"

namespace qel::fuzz {

void FuzzConfigYaml(std::string_view data) {
  const platform::base::Result<platform::config::Node> tree = platform::config::ParseYaml(data);
  if (!tree) {
    QEL_FUZZ_CHECK(tree.error().Text().starts_with("yaml: "), tree.error().Text());
    return;
  }
  for (const auto strictness :
       {platform::config::Strictness::kLenient, platform::config::Strictness::kStrict}) {
    config::ServiceConfig service_config;
    const platform::base::Result<void> decoded =
        platform::config::Decoder::DecodeInto(*tree, service_config, strictness);
    if (!decoded) continue;
    const platform::base::Result<config::EnabledClients> clients = config::ValidateClients(service_config);
    if (!clients || !clients->amqp_enabled) continue;
    const platform::base::Result<platform::base::Url> url = platform::base::ParseUrl(service_config.amqp.url);
    QEL_FUZZ_CHECK(url && (url->scheme == "amqp" || url->scheme == "amqps"),
                   Printable(service_config.amqp.url));
  }
}

}  // namespace qel::fuzz
