/*
 * Builds the AMQP client in two stages, connection first and enumeration files second. Failures
 * are logged here and not returned, so the caller tells the outcomes apart by a null connection or
 * empty file lists.
 */
#include "app/amqp_setup.hpp"

#include <utility>

#include "platform/amqp/amqp_connection.hpp"
#include "platform/amqp/enumeration_files/reader.hpp"
#include "platform/logging/log.hpp"
#include "service/outputs/amqp_rate.hpp"

namespace qel::app {

namespace amqp = platform::amqp;
namespace logging = platform::logging;

AmqpClient SetupAmqpClient(const amqp::Config& config,
                           const amqp::enumeration_files::Enumerations& enumerations, bool enabled,
                           platform::health::ReadinessCondition* amqp_ready,
                           std::shared_ptr<platform::chainmonitoring::ChainMonitoring> registry) {
  if (!enabled) return {};
  // The callback owns a share of the registry, which keeps it alive for calls made after this
  // function returns; it is dereferenced unchecked, so it must not be null.
  platform::base::Result<std::shared_ptr<amqp::Connection>> connection =
      amqp::NewAmqpConnection(config, [registry = std::move(registry)](std::string_view subtitle) {
        outputs::CountToZantAmqp(*registry, subtitle);
      });
  if (!connection) {
    logging::WithError(connection.error()).Error("Failed to setup AMQP connection");
    return {};
  }
  // Set before the files load, so a file failure leaves the condition true.
  if (amqp_ready != nullptr) amqp_ready->SetConditionState(true);

  AmqpClient client{.connection = std::move(*connection), .measurement_files = {}, .counter_files = {}};
  amqp::enumeration_files::LoadedEnumerationFiles files =
      amqp::enumeration_files::LoadEnumerationFiles(enumerations);
  if (files.error) {
    logging::WithError(*files.error).Error("Failed to load enumeration files for AMQP");
    return client;
  }
  client.measurement_files = std::move(files.measurements);
  client.counter_files = std::move(files.counters);
  return client;
}

}  // namespace qel::app
