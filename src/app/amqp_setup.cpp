#include "app/amqp_setup.hpp"

#include <utility>

#include "platform/amqp/amqp_connection.hpp"
#include "platform/amqp/enumeration_files/reader.hpp"
#include "platform/logging/log.hpp"
#include "service/mssupport/amqp_rate.hpp"

namespace qel::app {

namespace amqp = platform::amqp;
namespace logging = platform::logging;

AMQPClient setupAMQPClient(const amqp::Config& config,
                           const amqp::enumeration_files::Enumerations& enumerations, bool enabled,
                           platform::health::ReadinessCondition* amqpReady) {
  if (!enabled) return {};
  platform::base::Result<std::shared_ptr<amqp::Connection>> connection = amqp::NewAmqpConnection(
      config, [](std::string_view subtitle) { mssupport::CountToZantAmqp(subtitle); });
  if (!connection) {
    logging::WithError(connection.error()).Error("Failed to setup AMQP connection");
    return {};
  }
  if (amqpReady != nullptr) amqpReady->SetConditionState(true);

  AMQPClient client{.connection = std::move(*connection), .measurementFiles = {}, .counterFiles = {}};
  amqp::enumeration_files::LoadedEnumerationFiles files =
      amqp::enumeration_files::LoadEnumerationFiles(enumerations);
  if (files.error) {
    logging::WithError(*files.error).Error("Failed to load enumeration files for AMQP");
    return client;
  }
  client.measurementFiles = std::move(files.measurements);
  client.counterFiles = std::move(files.counters);
  return client;
}

}  // namespace qel::app
