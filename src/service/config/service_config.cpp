/*
 * Decides from a loaded configuration which outbound clients run. Each client check answers yes,
 * no for a client switched off, or an error for a section that cannot be used. ValidateClients
 * runs both and gathers their errors instead of stopping at the first, so one start reports them
 * together.
 */
#include "service/config/service_config.hpp"

#include <vector>

namespace qel::config {

bool ServiceConfig::MeasurementsEnabled() const {
  return intervals.measurements > platform::base::Duration::zero();
}

platform::base::Result<bool> ValidateAmqpClient(const ServiceConfig& config) {
  // Tested first, so an invalid amqp section is no error while its client is switched off.
  if (config.features.amqp_client_disabled) return false;
  if (auto valid = config.amqp.Validate(); !valid) {
    return platform::base::Fail(valid.error().Wrap("cannot validate AMQP config"));
  }
  return true;
}

platform::base::Result<bool> ValidateVxClient(const ServiceConfig& config) {
  if (config.features.vx_client_disabled) return false;
  if (auto url = config.vx.GetUrl(); !url) {
    return platform::base::Fail(url.error().Wrap("cannot validate VX config"));
  }
  return true;
}

platform::base::Result<EnabledClients> ValidateClients(const ServiceConfig& config) {
  std::vector<platform::base::Error> errors;
  const platform::base::Result<bool> amqp = ValidateAmqpClient(config);
  if (!amqp) errors.push_back(amqp.error());
  const platform::base::Result<bool> vx = ValidateVxClient(config);
  if (!vx) errors.push_back(vx.error());
  // A client whose check failed counts as not running, so two invalid sections give three errors.
  const EnabledClients clients{.amqp_enabled = amqp.value_or(false), .vx_enabled = vx.value_or(false)};
  if (!clients.amqp_enabled && !clients.vx_enabled) errors.emplace_back("no clients enabled");
  // One client's error fails the whole result, even when the other client could run.
  if (!errors.empty()) return platform::base::Fail(platform::base::Join(errors));
  return clients;
}

// The right-hand paths must match the field names in the DescribeFields overloads; renaming a
// field there means changing its path here too.
platform::config::CustomMapping CustomEnvironmentMapping() {
  return {
      {"ZANT_RSU_KVOR_MEASUREMENTS_INTERVAL", "intervals.measurements"},
      {"ZANT_RSU_KVOR_EVENT_CONTEXTS_PER_MEASUREMENTS_INTERVAL",
       "intervals.event_contexts_per_measurements_interval"},
      // The variable's name ends in UPDATE while the key ends in updates: both are fixed by the platform.
      {"ZANT_RSU_KVOR_PREVENT_CONFIG_UPDATE", "service_endpoint.prevent_config_updates"},
      {"ZANT_RSU_KVOR_VX_CLIENT_DISABLED", "features.vx_client_disabled"},
      {"ZANT_RSU_KVOR_AMQP_CLIENT_DISABLED", "features.amqp_client_disabled"},
  };
}

}  // namespace qel::config
