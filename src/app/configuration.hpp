// Loading the service's configuration and the files it names, as start-up and the configuration check
// (-check-config) both do it: one set of functions, so that the check finds exactly what start-up would.
//
// Each function returns what it loaded or the error; deciding whether an error ends the process, is only
// warned about or appears in a report is the caller's.
//
// Called from the entry point's thread, before other threads start (the environment is read).
#pragma once

#include <string>

#include "platform/base/error.hpp"
#include "service/config/service_config.hpp"
#include "service/featuretoggle/featuretoggle.hpp"

namespace qel::app {

// The configuration from the file at `path` with the environment's overrides (the QEL_KVOR_ prefix and the
// platform's ZANT_RSU_KVOR_ variables), and with service_endpoint.allowed_clients parsed as the HTTP server
// will parse it. Errors: the loader's ("stat <path>: no such file or directory", a YAML or decoding
// error), or "service_endpoint.allowed_clients: invalid client address or range "<entry>"".
platform::base::Result<config::ServiceConfig> LoadServiceConfiguration(const std::string& path);

// The feature toggles from features.toggles_config. An empty path fails like a missing file: start-up
// then runs with every feature on.
platform::base::Result<featuretoggle::FeatureToggles> LoadFeatureToggles(const config::ServiceConfig& config);

}  // namespace qel::app
