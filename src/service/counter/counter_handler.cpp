#include "service/counter/counter_handler.hpp"

#include <utility>

#include "platform/amqp/message.hpp"
#include "platform/base/parse.hpp"
#include "platform/logging/log.hpp"
#include "platform/rollingstock/rollingstock.hpp"
#include "platform/vx/messages/counters.hpp"
#include "service/counter/counter_messages.hpp"
#include "service/mssupport/amqp_message.hpp"
#include "service/mssupport/amqp_rate.hpp"
#include "service/mssupport/dual_output.hpp"
#include "service/mssupport/error_response.hpp"

namespace qel::counter {

namespace amqp = platform::amqp;
namespace base = platform::base;
namespace http = platform::http;
namespace logging = platform::logging;
namespace messages = platform::vx::messages;
namespace vx = platform::vx::client;

namespace {

constexpr std::string_view kVxPath = "/v2/trainsystemsmonitoringdataperformancecounters";

}  // namespace

CounterHandler::CounterHandler(std::shared_ptr<base::Channel<vx::Envelope>> vxChannel,
                               std::shared_ptr<const diagbox::ConfigurationVersionReader> versionReader,
                               std::shared_ptr<amqp::Connection> amqpConnection,
                               std::vector<amqp::enumeration_files::EnumerationV1> enumerationFiles,
                               RollingStockNumberFunction rollingStockNumber, messages::Clock clock)
    : vxChannel_(std::move(vxChannel)),
      versionReader_(std::move(versionReader)),
      amqpConnection_(std::move(amqpConnection)),
      enumerationFiles_(std::move(enumerationFiles)),
      rollingStockNumber_(std::move(rollingStockNumber)),
      clock_(clock) {}

CounterHandler::RollingStockNumberFunction CounterHandler::DefaultRollingStockNumber() {
  return [] { return platform::rollingstock::GetRollingStockNumber(); };
}

void CounterHandler::ServeHTTP(http::ResponseWriter& writer, http::Request& request) {
  if (request.Method() == "OPTIONS") {
    writer.WriteHeader(200);
    return;
  }
  const base::Result<Snapshot> snapshot = parseBody(request.Body());
  if (!snapshot) {
    logging::WithError(snapshot.error()).Error("Failed to parse counters message from diagbox");
    mssupport::ErrorResponse(writer, 400, "error while processing counters");
    return;
  }
  if (!snapshot->empty()) Forward(*snapshot);
  writer.WriteHeader(200);
}

void CounterHandler::Forward(const Snapshot& snapshot) {
  const std::string rolling_stock_number = rollingStockNumber_();
  base::MutexLock lock(lock_);
  // AMQP first: the files are counted one by one as they are sent (sendCountersToAmqp).
  const bool sent = mssupport::SendOnBoth(
      {.present = amqpConnection_ != nullptr,
       .send = [&]() REQUIRES(lock_) { return sendCountersToAmqp(snapshot, rolling_stock_number); },
       .report = {.failure_level = logging::Level::kWarning, .failure = "Failed to send counters over amqp"}},
      {.present = vxChannel_ != nullptr,
       .send = [&]() REQUIRES(lock_) { return sendCountersToVx(snapshot, rolling_stock_number); },
       .report = {.failure_level = logging::Level::kWarning,
                  .failure = "Failed to send counters over rest"}});
  if (sent)
    sequenceNumber_.store(sequenceNumber_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

base::Result<void> CounterHandler::sendCountersToAmqp(const Snapshot& snapshot,
                                                      const std::string& rollingStockNumber) {
  std::vector<base::Error> errors;
  for (const auto& file : enumerationFiles_) {
    const base::Result<void> sent =
        sendCounterEnumerationFileToAmqp(file, snapshot, clock_(), rollingStockNumber);
    if (sent) {
      mssupport::CountToZantAmqp("counters_sent_ok");
      continue;
    }
    logging::Warn("Failed to send counters for enumeration file '{}' via amqp", file.Header.Identifier);
    mssupport::CountToZantAmqp("counters_sent_nok");
    errors.push_back(sent.error());
  }
  if (errors.empty()) return {};
  return base::Fail(base::Join(errors));
}

base::Result<void> CounterHandler::sendCounterEnumerationFileToAmqp(
    const amqp::enumeration_files::EnumerationV1& file, const Snapshot& snapshot,
    const base::Time& updateTime, const std::string& rollingStockNumber) {
  const std::string address = mssupport::AmqpCountersAddress(rollingStockNumber);
  base::Result<std::shared_ptr<amqp::Sender>> sender = amqpConnection_->GetSender(address);
  if (!sender) return base::Fail(std::move(sender.error()));
  base::Result<amqp::Message> message =
      prepareAMQPCountersMessage(file, snapshot, updateTime, address,
                                 sequenceNumber_.load(std::memory_order_relaxed), rollingStockNumber);
  if (!message) return base::Fail(std::move(message.error()));
  return (*sender)->Send(*message);
}

base::Result<void> CounterHandler::sendCountersToVx(const Snapshot& snapshot,
                                                    const std::string& rollingStockNumber) {
  std::vector<messages::Counter> counters;
  counters.reserve(snapshot.size());
  for (const auto& [name, text] : snapshot) {
    const base::Result<float> value = base::ParseFloat32(text);
    // A fixed text: the value (and why it is no number) is deliberately not part of it.
    if (!value) return base::Fail("failed to convert to float");
    counters.push_back({.CounterName = name, .CounterValue = *value});
  }
  base::Result<messages::CountersMessage> document =
      prepareVXCountersMessage(counters, sequenceNumber_.load(std::memory_order_relaxed),
                               versionReader_->GetConfigurationVersion(kConfigurationType),
                               versionReader_->GetSoftwareVersion(), rollingStockNumber, clock_);
  if (!document) return base::Fail(std::move(document.error()));
  vx::Envelope envelope{
      .Path = std::string(kVxPath), .Method = "PUT", .Message = std::move(*document), .Retry = false};
  if (!vxChannel_->Send(std::move(envelope))) return base::Fail("vx queue closed");
  return {};
}

}  // namespace qel::counter
