#include "service/streams/event_forwarder.hpp"

#include <utility>

#include "platform/amqp/builders/event_message_builder.hpp"
#include "platform/logging/log.hpp"
#include "platform/rollingstock/rollingstock.hpp"
#include "platform/vx/messages/device.hpp"
#include "platform/vx/messages/events.hpp"
#include "platform/vx/messages/header.hpp"
#include "service/mssupport/amqp_message.hpp"
#include "service/mssupport/dual_output.hpp"
#include "service/mssupport/names.hpp"

namespace qel::streams {

namespace base = platform::base;
namespace builders = platform::amqp::builders;
namespace logging = platform::logging;
namespace messages = platform::vx::messages;

namespace {

constexpr std::string_view kEventsPath = "/v2/trainsystemsmonitoringdataconditionmonitoringevents";
constexpr std::string_view kEventCategory = "X";

// What is logged about a gateway attempt.
mssupport::OutputReport RestReport() {
  return {.failure = "Failed to send message over REST",
          .taken = [] { return std::string("Sent event via REST"); }};
}

// What is logged and counted about an AMQP attempt, made at once or from the backlog.
mssupport::OutputReport AshoreReport() {
  return {.failure = "Failed to send message to AMQP queue",
          .taken = [] { return std::string("Sent event via AMQP"); },
          .taken_rate = "events_sent_ok",
          .failure_rate = "events_sent_nok"};
}

}  // namespace

base::Time chooseTimeForPosition(const std::optional<base::Time>& start,
                                 const std::optional<base::Time>& close) {
  if (start && close) return start->Before(*close) ? *close : *start;
  if (start) return *start;
  if (close) return *close;
  logging::Warn("No event StartTime or CloseTime present, using now for position timestamp.");
  return base::Time::Now();
}

EventForwarderTask::EventForwarderTask(
    std::shared_ptr<base::Channel<platform::vx::client::Envelope>> vxChannel,
    std::shared_ptr<const diagbox::ConfigurationVersionReader> versionReader,
    std::shared_ptr<platform::amqp::Connection> amqpConnection, RollingStockNumberFunction rollingStockNumber,
    HandOnFunction handOn)
    : vxChannel_(std::move(vxChannel)),
      versionReader_(std::move(versionReader)),
      amqpConnection_(std::move(amqpConnection)),
      rollingStockNumber_(std::move(rollingStockNumber)),
      handOn_(std::move(handOn)) {}

bool EventForwarderTask::OnEvent(const Event& event, std::stop_token stop) {
  const std::int64_t sequence = sequenceNumber_;
  // Once the gateway queue took the event its number is used: the AMQP message may then be sent later.
  std::function<void()> hand_on;
  if (handOn_) hand_on = [&] { handOn_(AshoreJob{sequence, event}, stop); };
  const bool taken = mssupport::SendOnBoth({.present = vxChannel_ != nullptr,
                                            .send = [&] { return sendViaRest(sequence, event, stop); },
                                            .report = RestReport()},
                                           {.present = amqpConnection_ != nullptr,
                                            .send = [&] { return sendViaAMQP(sequence, event); },
                                            .report = AshoreReport(),
                                            .hand_on = std::move(hand_on)});
  if (taken) ++sequenceNumber_;
  return taken;
}

bool EventForwarderTask::OnAshore(const AshoreJob& job) {
  return mssupport::ReportOutput(sendViaAMQP(job.sequence, job.event), AshoreReport());
}

EventForwarder::EventForwarder(std::shared_ptr<base::Channel<Event>> eventChannel,
                               std::shared_ptr<base::Channel<platform::vx::client::Envelope>> vxChannel,
                               std::shared_ptr<const diagbox::ConfigurationVersionReader> versionReader,
                               std::shared_ptr<platform::amqp::Connection> amqpConnection,
                               RollingStockNumberFunction rollingStockNumber)
    : eventChannel_(std::move(eventChannel)),
      amqpAsync_(amqpConnection != nullptr && vxChannel != nullptr),
      amqpBacklog_(std::make_shared<base::Channel<AshoreJob>>(kAmqpBacklog)),
      task_(std::move(vxChannel), std::move(versionReader), std::move(amqpConnection),
            std::move(rollingStockNumber),
            amqpAsync_ ? EventForwarderTask::HandOnFunction(
                             [this](AshoreJob job, std::stop_token stop) { HandOn(std::move(job), stop); })
                       : nullptr) {}

EventForwarder::RollingStockNumberFunction EventForwarder::DefaultRollingStockNumber() {
  return [] { return platform::rollingstock::GetRollingStockNumber(); };
}

void EventForwarder::Start() {
  if (amqpAsync_) {
    amqpThread_ = std::jthread([this](std::stop_token stop) { SendEventsAshore(std::move(stop)); });
  }
  thread_ = std::jthread([this](std::stop_token stop) { SendEvents(std::move(stop)); });
}

void EventForwarder::RequestStop() {
  thread_.request_stop();
  amqpThread_.request_stop();
}

void EventForwarder::Stop() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  if (amqpThread_.joinable()) {
    amqpThread_.request_stop();
    amqpThread_.join();
  }
  // What the AMQP task never took is discarded with the rest.
  amqpBacklog_->Close();
  while (amqpBacklog_->TryReceive()) ++discardedAshore_;
  discardedAtStop_ += std::exchange(discardedAshore_, 0);
}

void EventForwarder::SendEvents(std::stop_token stop) {
  // Receive hands out queued events even after a stop request: check it before each one, so that a stop
  // never waits for a backlog of sends.
  while (!stop.stop_requested()) {
    std::optional<Event> event = eventChannel_->Receive(stop);
    if (!event) return;
    if (stop.stop_requested()) {
      ++discardedAtStop_;
      return;
    }
    task_.OnEvent(*event, stop);  // logged and counted there
  }
}

void EventForwarder::SendEventsAshore(std::stop_token stop) {
  while (!stop.stop_requested()) {
    std::optional<AshoreJob> job = amqpBacklog_->Receive(stop);
    if (!job) return;
    if (stop.stop_requested()) {
      ++discardedAshore_;
      return;
    }
    task_.OnAshore(*job);  // logged and counted there
  }
}

void EventForwarder::HandOn(AshoreJob job, std::stop_token stop) {
  if (!amqpBacklog_->Send(std::move(job), std::move(stop))) ++discardedAtStop_;
}

base::Result<void> EventForwarderTask::sendViaRest(std::int64_t sequence, const Event& event,
                                                   std::stop_token stop) {
  // A builder's refusal is reported with a fixed text that names the part that failed; the builder's own
  // reason is deliberately not part of it.
  const base::Result<messages::Header> header = messages::NewHeaderBuilder()
                                                    .WithCreationTime(base::Time::Now())
                                                    .WithDesignation(rollingStockNumber_())
                                                    .WithMessageType(messages::TypeEvents)
                                                    .WithSequenceNumber(sequence)
                                                    .Build();
  if (!header)
    return base::Fail(
        "failed to build Header for TrainSystemsMonitoringDataConditionMonitoringEvents message");
  const base::Result<messages::Device> device =
      messages::NewDeviceBuilder()
          .WithHardwareRevision(versionReader_->GetSoftwareVersion())
          .WithSoftwareConfiguration(versionReader_->GetConfigurationVersion("eventMetadata"))
          .WithOmitEmptySoftwareConfiguration(true)
          .WithName(std::string(mssupport::kDeviceName))
          .Build();
  if (!device)
    return base::Fail(
        "failed to build Device for TrainSystemsMonitoringDataConditionMonitoringEvents message");
  std::optional<messages::GPSPosition> position;
  if (event.Gps) {
    base::Result<messages::GPSPosition> built =
        messages::NewGPSPositionBuilder()
            .WithTimestamp(event.CloseTime.value_or(base::Time::Now()))
            .WithLatitude(event.Gps->Latitude)
            .WithLongitiude(event.Gps->Longitude)
            .Build();
    if (!built)
      return base::Fail(
          "failed to build GPS for TrainSystemsMonitoringDataConditionMonitoringEvents message");
    position = std::move(*built);
  }
  base::Result<messages::EventsMessage> message = messages::NewEventsMessageBuilder()
                                                      .WithHeader(*header)
                                                      .WithDevice(*device)
                                                      .WithEventCode(event.EventId)
                                                      .WithCategory(std::string(kEventCategory))
                                                      .WithEventOpenTimestamp(event.StartTime)
                                                      .WithEventClosedTimestamp(event.CloseTime)
                                                      .WithGPSPosition(std::move(position))
                                                      .Build();
  if (!message)
    return base::Fail("failed to build TrainSystemsMonitoringDataConditionMonitoringEvents message");
  platform::vx::client::Envelope envelope{
      .Path = std::string(kEventsPath), .Method = "PUT", .Message = std::move(*message), .Retry = false};
  if (!vxChannel_->Send(std::move(envelope), std::move(stop))) return base::Fail("gateway queue closed");
  return {};
}

base::Result<void> EventForwarderTask::sendViaAMQP(std::int64_t sequence, const Event& event) {
  const std::string rolling_stock_number = rollingStockNumber_();
  const std::string address = mssupport::AmqpEventsAddress(rolling_stock_number);
  base::Result<std::shared_ptr<platform::amqp::Sender>> sender = amqpConnection_->GetSender(address);
  if (!sender) return base::Fail(sender.error());

  builders::EventMessageBuilder body;
  body.WithEventCode(event.EventId)
      .WithReportedBy(std::string(mssupport::kDeviceName))
      .WithCreatedTimestamp(event.Recorded);
  if (event.StartTime) body.WithOpenedTimestamp(*event.StartTime);
  if (event.CloseTime) body.WithClosedTimestamp(*event.CloseTime);
  if (event.Gps) {
    body.WithGNSS(builders::GNSSBuilder()
                      .WithLatitude(event.Gps->Latitude)
                      .WithLongitude(event.Gps->Longitude)
                      .WithMeasuredTimestamp(chooseTimeForPosition(event.StartTime, event.CloseTime))
                      .Build());
  }
  base::Result<platform::amqp::Message> message =
      mssupport::BuildAmqpMessage({.address = address,
                                   .created = base::Time::Now(),
                                   .generated_by = std::string(mssupport::kServiceName),
                                   .sequence = sequence,
                                   .rolling_stock_number = rolling_stock_number},
                                  std::move(body).Build());
  if (!message) return base::Fail(message.error());
  return (*sender)->Send(*message);
}

}  // namespace qel::streams
