// Start-up's part of AMQP: opening the connection ashore and loading the enumeration files that type the
// payloads of measurements and counters.
//
// Called once, on the entry point's thread; the returned connection is closed at shutdown.
#pragma once

#include <memory>
#include <vector>

#include "platform/amqp/config.hpp"
#include "platform/amqp/connection.hpp"
#include "platform/amqp/enumeration_files/config.hpp"
#include "platform/amqp/enumeration_files/enumeration.hpp"
#include "platform/chainmonitoring/registry.hpp"
#include "platform/health/readiness.hpp"

namespace qel::app {

struct AmqpClient {
  std::shared_ptr<platform::amqp::Connection> connection;  // null without AMQP
  std::vector<platform::amqp::enumeration_files::EnumerationV1> measurement_files;
  std::vector<platform::amqp::enumeration_files::EnumerationV1> counter_files;
};

// With AMQP enabled: opens the connection (a broker that cannot be reached yet is dialled again in the
// background; what the outage buffer drops is counted under "ToZANT_AMQP") and sets "AMQP" ready, then loads
// the enumeration files. A failure of either type of file drops both lists ("Failed to load enumeration files
// for AMQP"): neither measurements nor counters are sent ashore, events still are. Without AMQP, or when the
// connection cannot be set up ("Failed to setup AMQP connection"), nothing. Counts in `registry`.
AmqpClient SetupAmqpClient(const platform::amqp::Config& config,
                           const platform::amqp::enumeration_files::Enumerations& enumerations, bool enabled,
                           platform::health::ReadinessCondition* amqp_ready,
                           std::shared_ptr<platform::chainmonitoring::ChainMonitoring> registry);

}  // namespace qel::app
