#include "app/configuration.hpp"

#include "platform/config/loader.hpp"
#include "platform/http/client_filter.hpp"
#include "service/outputs/names.hpp"

namespace qel::app {

platform::base::Result<config::ServiceConfig> LoadServiceConfiguration(const std::string& path) {
  const auto mapping = config::CustomEnvironmentMapping();
  auto loaded = platform::config::Load<config::ServiceConfig>(outputs::kServiceName, path, &mapping);
  if (!loaded) return loaded;
  // A list of clients that does not parse is as fatal as a value that cannot be decoded.
  if (auto clients = platform::http::ClientFilter::Parse(loaded->service_endpoint.allowed_clients);
      !clients) {
    return platform::base::Fail(clients.error().Wrap("service_endpoint.allowed_clients"));
  }
  return loaded;
}

platform::base::Result<featuretoggle::FeatureToggles> LoadFeatureToggles(
    const config::ServiceConfig& config) {
  return featuretoggle::FeatureToggles::New(config.features.toggles_config_file_location);
}

}  // namespace qel::app
