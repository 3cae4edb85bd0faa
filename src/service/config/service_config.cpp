#include "service/config/service_config.hpp"

#include <vector>

namespace qel::config {

bool ServiceConfig::MeasurementsEnabled() const {
  return Intervals.Measurements > platform::base::Duration::zero();
}

ClientValidation ValidateClients(const ServiceConfig& config) {
  ClientValidation result;
  std::vector<platform::base::Error> errors;
  if (!config.Features.AMQPClientDisabled) {
    if (auto valid = config.AMQP.Validate(); valid) {
      result.amqp_enabled = true;
    } else {
      errors.push_back(valid.error().Wrap("cannot validate AMQP config"));
    }
  }
  if (!config.Features.VXClientDisabled) {
    if (auto url = config.VX.GetURL(); url) {
      result.vx_enabled = true;
    } else {
      errors.push_back(url.error().Wrap("cannot validate VX config"));
    }
  }
  if (!result.amqp_enabled && !result.vx_enabled) errors.emplace_back("no clients enabled");
  if (!errors.empty()) result.error = platform::base::Join(errors);
  return result;
}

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
