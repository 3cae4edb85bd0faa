/*
 * Turns an HTTP body of counter lines into a snapshot and hands it to an AMQP connection and to
 * the queue of the VX gateway client, either of which may be absent. ServeHttp parses and answers;
 * Forward takes the lock, runs both outputs with the same sequence number and rolling-stock
 * number, and advances the sequence number afterwards. The send methods rely on Forward for the
 * held lock and for a non-null connection or queue. They report failure as a Result, which Forward
 * does not pass on, so a failed output leaves the HTTP answer unchanged.
 */
#include "service/counter/counter_handler.hpp"

#include <utility>

#include "platform/amqp/message.hpp"
#include "platform/base/parse.hpp"
#include "platform/logging/log.hpp"
#include "platform/rollingstock/rollingstock.hpp"
#include "platform/vx/messages/counters.hpp"
#include "service/counter/counter_messages.hpp"
#include "service/outputs/amqp_message.hpp"
#include "service/outputs/amqp_rate.hpp"
#include "service/outputs/dual_output.hpp"
#include "service/outputs/error_response.hpp"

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

CounterHandler::CounterHandler(std::shared_ptr<platform::chainmonitoring::ChainMonitoring> registry,
                               std::shared_ptr<base::Channel<vx::Envelope>> vx_channel,
                               std::shared_ptr<const diagbox::ConfigurationVersionReader> version_reader,
                               std::shared_ptr<amqp::Connection> amqp_connection,
                               std::vector<amqp::enumeration_files::EnumerationV1> enumeration_files,
                               RollingStockNumberFunction rolling_stock_number, messages::Clock clock)
    : registry_(std::move(registry)),
      vx_channel_(std::move(vx_channel)),
      version_reader_(std::move(version_reader)),
      amqp_connection_(std::move(amqp_connection)),
      enumeration_files_(std::move(enumeration_files)),
      rolling_stock_number_(std::move(rolling_stock_number)),
      clock_(clock) {}

// Wraps the platform call in a function, so that the number is looked up at each Forward instead
// of being fixed when the handler is built.
CounterHandler::RollingStockNumberFunction CounterHandler::DefaultRollingStockNumber() {
  return [] { return platform::rollingstock::GetRollingStockNumber(); };
}

void CounterHandler::ServeHttp(http::ResponseWriter& writer, http::Request& request) {
  if (request.Method() == "OPTIONS") {
    writer.WriteHeader(200);
    return;
  }
  // ParseBody takes the registry because it counts lines while reading them: good lines before a
  // bad one stay counted, although the snapshot as a whole is refused.
  const base::Result<Snapshot> snapshot = ParseBody(registry_, request.Body());
  if (!snapshot) {
    logging::WithError(snapshot.error()).Error("Failed to parse counters message from diagbox");
    outputs::ErrorResponse(writer, 400, "error while processing counters");
    return;
  }
  // Without this check an empty snapshot could use up a sequence number: with no enumeration files
  // the AMQP output succeeds without sending anything.
  if (!snapshot->empty()) Forward(*snapshot);
  writer.WriteHeader(200);
}

void CounterHandler::Forward(const Snapshot& snapshot) {
  // Read once and before the lock is taken, so both outputs name the same number and the lookup
  // does not hold up another snapshot.
  const std::string rolling_stock_number = rolling_stock_number_();
  base::MutexLock lock(lock_);
  // AMQP first: the files are counted one by one as they are sent (SendCountersToAmqp).
  const bool sent = outputs::SendOnBoth(
      *registry_,
      {.present = amqp_connection_ != nullptr,
       .send = [&]() REQUIRES(lock_) { return SendCountersToAmqp(snapshot, rolling_stock_number); },
       .report = {.failure_level = logging::Level::kWarning, .failure = "Failed to send counters over amqp"}},
      {.present = vx_channel_ != nullptr,
       .send = [&]() REQUIRES(lock_) { return SendCountersToVx(snapshot, rolling_stock_number); },
       .report = {.failure_level = logging::Level::kWarning,
                  .failure = "Failed to send counters over rest"}});
  // The relaxed load is enough because the number is written only under lock_; the release store
  // pairs with the acquire load in SequenceNumber. If both outputs fail at 5, the next snapshot
  // carries 5 again; if either succeeds, it carries 6.
  if (sent)
    sequence_number_.store(sequence_number_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

base::Result<void> CounterHandler::SendCountersToAmqp(const Snapshot& snapshot,
                                                      const std::string& rolling_stock_number) {
  std::vector<base::Error> errors;
  for (const auto& file : enumeration_files_) {
    // The clock is read anew for each file, so the files of one snapshot may carry slightly
    // different update times.
    const base::Result<void> sent =
        SendCounterEnumerationFileToAmqp(file, snapshot, clock_(), rolling_stock_number);
    if (sent) {
      outputs::CountToZantAmqp(*registry_, "counters_sent_ok");
      continue;
    }
    logging::Warn("Failed to send counters for enumeration file '{}' via amqp", file.header.identifier);
    outputs::CountToZantAmqp(*registry_, "counters_sent_nok");
    errors.push_back(sent.error());
  }
  if (errors.empty()) return {};
  return base::Fail(base::Join(errors));
}

base::Result<void> CounterHandler::SendCounterEnumerationFileToAmqp(
    const amqp::enumeration_files::EnumerationV1& file, const Snapshot& snapshot,
    const base::Time& update_time, const std::string& rolling_stock_number) {
  const std::string address = amqp_connection_->Addresses().For(rolling_stock_number, outputs::kAmqpCounters);
  // The sender is fetched before the message is built, so a lost connection is reported as such
  // even when a counter value could not have been converted either.
  base::Result<std::shared_ptr<amqp::Sender>> sender = amqp_connection_->GetSender(address);
  if (!sender) return base::Fail(std::move(sender.error()));
  base::Result<amqp::Message> message =
      PrepareAmqpCountersMessage(file, snapshot, update_time, address,
                                 sequence_number_.load(std::memory_order_relaxed), rolling_stock_number);
  if (!message) return base::Fail(std::move(message.error()));
  return (*sender)->Send(*message);
}

base::Result<void> CounterHandler::SendCountersToVx(const Snapshot& snapshot,
                                                    const std::string& rolling_stock_number) {
  std::vector<messages::Counter> counters;
  counters.reserve(snapshot.size());
  // One bad value gives up the whole gateway document: with a=1 and b=z neither is queued, while
  // an AMQP file that lists only a is still sent.
  for (const auto& [name, text] : snapshot) {
    const base::Result<float> value = base::ParseFloat32(text);
    // A fixed text: the value (and why it is no number) is deliberately not part of it.
    if (!value) return base::Fail("failed to convert to float");
    counters.push_back({.counter_name = name, .counter_value = *value});
  }
  base::Result<messages::CountersMessage> document =
      PrepareVxCountersMessage(counters, sequence_number_.load(std::memory_order_relaxed),
                               version_reader_->GetConfigurationVersion(kConfigurationType),
                               version_reader_->GetSoftwareVersion(), rolling_stock_number, clock_);
  if (!document) return base::Fail(std::move(document.error()));
  vx::Envelope envelope{
      .path = std::string(kVxPath), .method = "PUT", .message = std::move(*document), .retry = false};
  // Send returns false once the queue is closed; true means that the envelope was queued, not that
  // the gateway has received it.
  if (!vx_channel_->Send(std::move(envelope))) return base::Fail("vx queue closed");
  return {};
}

}  // namespace qel::counter
