// ServiceConfig: every setting of qel_kvor, read once at start-up from one YAML file with environment
// overrides (platform/config/loader.hpp) and handed to the components.
//
// A plain value, read-only after start-up; callable from any thread.
#pragma once

#include <cctype>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/amqp/config.hpp"
#include "platform/amqp/enumeration_files/config.hpp"
#include "platform/base/duration.hpp"
#include "platform/base/error.hpp"
#include "platform/chainmonitoring/config.hpp"
#include "platform/config/loader.hpp"
#include "platform/logging/init.hpp"
#include "platform/vx/client/config.hpp"
#include "service/masterdata/config.hpp"

namespace qel::config {

struct FeaturesConfig {
  std::string TogglesConfigFileLocation;  // the feature-toggle file; empty: every feature on
  std::string OpenEventsToggle;           // toggle name governing the open-event snapshot route
  std::string EventContextToggle;         // toggle name governing event contexts
  bool VXClientDisabled = false;
  bool AMQPClientDisabled = false;
};

struct ServiceEndpointConfig {
  std::string Address;  // empty: all interfaces
  std::int64_t Port = 0;
  std::string PreventConfigUpdates;  // "yes" in any letter case: offer the Diagbox no updates

  // Limits that keep a misbehaving device on the train's network from exhausting the intake; 0 (or an
  // empty list) switches a limit off.
  // Requests served at once (a connection between requests takes no slot; health requests are answered by
  // the server's own thread); beyond it 503.
  std::int64_t MaxConnections = 64;
  platform::base::Duration HeaderTimeout = std::chrono::seconds(10);  // the request head; then 408
  platform::base::Duration BodyTimeout = std::chrono::seconds(30);    // snapshot and configuration bodies
  std::int64_t MaxBodyBytes = std::int64_t{4} << 20;                  // snapshot and configuration bodies
  std::int64_t MaxContextLines = 10000;     // context lines kept per event; the rest ignored
  std::int64_t MaxVariables = 100000;       // distinct variable names kept; new ones beyond it dropped
  std::int64_t MaxPendingSnapshots = 16;    // open-event snapshots waiting to be forwarded; then 503
  std::vector<std::string> AllowedClients;  // addresses or CIDR ranges allowed on the Diagbox routes

  bool ConfigUpdatesPrevented() const {
    constexpr std::string_view kYes = "yes";
    if (PreventConfigUpdates.size() != kYes.size()) return false;
    for (std::size_t i = 0; i < kYes.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(PreventConfigUpdates[i])) != kYes[i]) return false;
    }
    return true;
  }
};

struct IntervalsConfig {
  platform::base::Duration Measurements{};  // zero or negative: measurements disabled
  // Event contexts per measurement period that reach the gateway: 0 unlimited, negative AMQP only.
  std::int64_t EventContextsPerMeasurementsInterval = 0;
};

struct ServiceConfig {
  platform::logging::Config Logging;
  platform::chainmonitoring::ChainMonitoringConfig ChainMonitoring;
  platform::vx::client::Config VX;
  FeaturesConfig Features;
  ServiceEndpointConfig ServiceEndpoint;
  masterdata::Config MasterData;
  IntervalsConfig Intervals;
  platform::amqp::Config AMQP;
  platform::amqp::enumeration_files::Enumerations Enumerations;

  // True when intervals.measurements is greater than zero.
  bool MeasurementsEnabled() const;
};

// The outbound clients that run.
struct EnabledClients {
  bool amqp_enabled = false;
  bool vx_enabled = false;
};

// Whether the AMQP client runs: false when features.amqp_client_disabled is set, true when the amqp section
// validates. Error: "cannot validate AMQP config: <cause>".
platform::base::Result<bool> ValidateAmqpClient(const ServiceConfig& config);

// Whether the VX client runs: false when features.vx_client_disabled is set, true when the vx section gives
// a URL. Error: "cannot validate VX config: <cause>".
platform::base::Result<bool> ValidateVxClient(const ServiceConfig& config);

// Both clients, when the configuration lets the service start. Any error stops the service; the error joins,
// one per line, the AMQP client's error, the VX client's error and "no clients enabled" when neither runs.
platform::base::Result<EnabledClients> ValidateClients(const ServiceConfig& config);

// The environment variables of the platform that override single settings, by name.
platform::config::CustomMapping CustomEnvironmentMapping();

template <class V>
void DescribeFields(V& v, FeaturesConfig& c) {
  v.Field("toggles_config", c.TogglesConfigFileLocation);
  v.Field("openevents_toggle", c.OpenEventsToggle);
  v.Field("eventcontext_toggle", c.EventContextToggle);
  v.Field("vx_client_disabled", c.VXClientDisabled);
  v.Field("amqp_client_disabled", c.AMQPClientDisabled);
}

template <class V>
void DescribeFields(V& v, ServiceEndpointConfig& c) {
  v.Field("address", c.Address);
  v.Field("port", c.Port);
  v.Field("prevent_config_updates", c.PreventConfigUpdates);
  v.Field("max_connections", c.MaxConnections);
  v.Field("header_timeout", c.HeaderTimeout);
  v.Field("body_timeout", c.BodyTimeout);
  v.Field("max_body_bytes", c.MaxBodyBytes);
  v.Field("max_context_lines", c.MaxContextLines);
  v.Field("max_variables", c.MaxVariables);
  v.Field("max_pending_snapshots", c.MaxPendingSnapshots);
  v.Field("allowed_clients", c.AllowedClients);
}

template <class V>
void DescribeFields(V& v, IntervalsConfig& c) {
  v.Field("measurements", c.Measurements);
  v.Field("event_contexts_per_measurements_interval", c.EventContextsPerMeasurementsInterval);
}

template <class V>
void DescribeFields(V& v, ServiceConfig& c) {
  v.Field("logging", c.Logging);
  v.Field("chainmonitoring", c.ChainMonitoring);
  v.Field("vx", c.VX);
  v.Field("features", c.Features);
  v.Field("service_endpoint", c.ServiceEndpoint);
  v.Field("master_data", c.MasterData);
  v.Field("intervals", c.Intervals);
  v.Field("amqp", c.AMQP);
  v.Field("enumerations", c.Enumerations);
}

}  // namespace qel::config
