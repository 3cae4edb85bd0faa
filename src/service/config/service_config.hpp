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
  std::string toggles_config_file_location;  // the feature-toggle file; empty: every feature on
  std::string open_events_toggle;            // toggle name governing the open-event snapshot route
  std::string event_context_toggle;          // toggle name governing event contexts
  bool vx_client_disabled = false;
  bool amqp_client_disabled = false;
};

struct ServiceEndpointConfig {
  std::string address;  // empty: all interfaces
  std::int64_t port = 0;
  std::string prevent_config_updates;  // "yes" in any letter case: offer the Diagbox no updates

  // Limits that keep a misbehaving device on the train's network from exhausting the intake; 0 (or an
  // empty list) switches a limit off.
  // Requests served at once (a connection between requests takes no slot; health requests are answered by
  // the server's own thread); beyond it 503.
  std::int64_t max_connections = 64;
  // The same for one client address, so that no single device can take the whole of max_connections.
  std::int64_t max_connections_per_client = 16;
  platform::base::Duration header_timeout = std::chrono::seconds(10);  // the request head; then 408
  platform::base::Duration body_timeout = std::chrono::seconds(30);    // snapshot and configuration bodies
  std::int64_t max_body_bytes = std::int64_t{4} << 20;                 // snapshot and configuration bodies
  std::int64_t max_context_lines = 10000;    // context lines kept per event; the rest ignored
  std::int64_t max_variables = 100000;       // distinct variable names kept; new ones beyond it dropped
  std::int64_t max_pending_snapshots = 16;   // open-event snapshots waiting to be forwarded; then 503
  std::vector<std::string> allowed_clients;  // addresses or CIDR ranges allowed on the Diagbox routes

  bool ConfigUpdatesPrevented() const {
    constexpr std::string_view kYes = "yes";
    if (prevent_config_updates.size() != kYes.size()) return false;
    for (std::size_t i = 0; i < kYes.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(prevent_config_updates[i])) != kYes[i]) return false;
    }
    return true;
  }
};

struct IntervalsConfig {
  platform::base::Duration measurements{};  // zero or negative: measurements disabled
  // Event contexts per measurement period that reach the gateway: 0 unlimited, negative AMQP only.
  std::int64_t event_contexts_per_measurements_interval = 0;
};

struct ServiceConfig {
  platform::logging::Config logging;
  platform::chainmonitoring::ChainMonitoringConfig chain_monitoring;
  platform::vx::client::Config vx;
  FeaturesConfig features;
  ServiceEndpointConfig service_endpoint;
  masterdata::Config master_data;
  IntervalsConfig intervals;
  platform::amqp::Config amqp;
  platform::amqp::enumeration_files::Enumerations enumerations;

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
  v.Field("toggles_config", c.toggles_config_file_location);
  v.Field("openevents_toggle", c.open_events_toggle);
  v.Field("eventcontext_toggle", c.event_context_toggle);
  v.Field("vx_client_disabled", c.vx_client_disabled);
  v.Field("amqp_client_disabled", c.amqp_client_disabled);
}

template <class V>
void DescribeFields(V& v, ServiceEndpointConfig& c) {
  v.Field("address", c.address);
  v.Field("port", c.port);
  v.Field("prevent_config_updates", c.prevent_config_updates);
  v.Field("max_connections", c.max_connections);
  v.Field("max_connections_per_client", c.max_connections_per_client);
  v.Field("header_timeout", c.header_timeout);
  v.Field("body_timeout", c.body_timeout);
  v.Field("max_body_bytes", c.max_body_bytes);
  v.Field("max_context_lines", c.max_context_lines);
  v.Field("max_variables", c.max_variables);
  v.Field("max_pending_snapshots", c.max_pending_snapshots);
  v.Field("allowed_clients", c.allowed_clients);
}

template <class V>
void DescribeFields(V& v, IntervalsConfig& c) {
  v.Field("measurements", c.measurements);
  v.Field("event_contexts_per_measurements_interval", c.event_contexts_per_measurements_interval);
}

template <class V>
void DescribeFields(V& v, ServiceConfig& c) {
  v.Field("logging", c.logging);
  v.Field("chainmonitoring", c.chain_monitoring);
  v.Field("vx", c.vx);
  v.Field("features", c.features);
  v.Field("service_endpoint", c.service_endpoint);
  v.Field("master_data", c.master_data);
  v.Field("intervals", c.intervals);
  v.Field("amqp", c.amqp);
  v.Field("enumerations", c.enumerations);
}

}  // namespace qel::config
