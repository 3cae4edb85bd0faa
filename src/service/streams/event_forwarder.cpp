/*
 * Turns queued Diagbox events into a gateway document and an AMQP message that share a sequence
 * number. SendEvents takes events off the queue and calls OnEvent, which tries SendViaRest and
 * then either runs SendViaAmqp itself or passes a copy through HandOn to the backlog, where
 * SendEventsAshore picks it up for OnAshore. The sequence counter belongs to the forwarding
 * thread, so a job carries its own number across to the AMQP thread. Stop joins the forwarding
 * thread first, because that thread fills the backlog the other one empties.
 */
#include "service/streams/event_forwarder.hpp"

#include <utility>

#include "platform/amqp/builders/event_message_builder.hpp"
#include "platform/logging/log.hpp"
#include "platform/rollingstock/rollingstock.hpp"
#include "platform/vx/messages/device.hpp"
#include "platform/vx/messages/events.hpp"
#include "platform/vx/messages/header.hpp"
#include "service/outputs/amqp_message.hpp"
#include "service/outputs/dual_output.hpp"
#include "service/outputs/names.hpp"

namespace qel::streams {

namespace base = platform::base;
namespace builders = platform::amqp::builders;
namespace logging = platform::logging;
namespace messages = platform::vx::messages;

namespace {

constexpr std::string_view kEventsPath = "/v2/trainsystemsmonitoringdataconditionmonitoringevents";
constexpr std::string_view kEventCategory = "X";

// What is logged about a gateway attempt.
outputs::OutputReport RestReport() {
  // No rate names are set here, so gateway outcomes are logged but not counted.
  return {.failure = "Failed to send message over REST",
          .taken = [] { return std::string("Sent event via REST"); }};
}

// What is logged and counted about an AMQP attempt, made at once or from the backlog.
outputs::OutputReport AshoreReport() {
  return {.failure = "Failed to send message to AMQP queue",
          .taken = [] { return std::string("Sent event via AMQP"); },
          .taken_rate = "events_sent_ok",
          .failure_rate = "events_sent_nok"};
}

}  // namespace

base::Time ChooseTimeForPosition(const std::optional<base::Time>& start,
                                 const std::optional<base::Time>& close) {
  // With a start 60 s and a close 30 s into the minute the start wins; equal times also give the
  // start.
  if (start && close) return start->Before(*close) ? *close : *start;
  if (start) return *start;
  if (close) return *close;
  logging::Warn("No event StartTime or CloseTime present, using now for position timestamp.");
  return base::Time::Now();
}

EventForwarderTask::EventForwarderTask(
    std::shared_ptr<platform::chainmonitoring::ChainMonitoring> registry,
    std::shared_ptr<base::Channel<platform::vx::client::Envelope>> vx_channel,
    std::shared_ptr<const diagbox::ConfigurationVersionReader> version_reader,
    std::shared_ptr<platform::amqp::Connection> amqp_connection,
    RollingStockNumberFunction rolling_stock_number, HandOnFunction hand_on)
    : registry_(std::move(registry)),
      vx_channel_(std::move(vx_channel)),
      version_reader_(std::move(version_reader)),
      amqp_connection_(std::move(amqp_connection)),
      rolling_stock_number_(std::move(rolling_stock_number)),
      hand_on_(std::move(hand_on)) {}

bool EventForwarderTask::OnEvent(const Event& event, std::stop_token stop) {
  // Both outputs and the handed-on job use this copy, so they agree even after the counter has
  // moved on.
  const std::int64_t sequence = sequence_number_;
  // Once the gateway queue took the event its number is used: the AMQP message may then be sent later.
  std::function<void()> hand_on;
  // The references are enough for the call itself; the AshoreJob holds its own copy of the event,
  // because it outlives OnEvent.
  if (hand_on_) hand_on = [&] { hand_on_(AshoreJob{sequence, event}); };
  const bool taken = outputs::SendOnBoth(*registry_,
                                         {.present = vx_channel_ != nullptr,
                                          .send = [&] { return SendViaRest(sequence, event, stop); },
                                          .report = RestReport()},
                                         {.present = amqp_connection_ != nullptr,
                                          .send = [&] { return SendViaAmqp(sequence, event); },
                                          .report = AshoreReport(),
                                          .hand_on = std::move(hand_on)});
  // If both outputs fail at number 3, the next event is offered as 3 again. A handed-on message
  // that fails later does not give its number back, since the gateway document already carries it.
  if (taken) ++sequence_number_;
  return taken;
}

bool EventForwarderTask::OnAshore(const AshoreJob& job) {
  // Uses the job's number and leaves sequence_number_ alone, which the forwarding thread may be
  // changing at this moment.
  return outputs::ReportOutput(*registry_, SendViaAmqp(job.sequence, job.event), AshoreReport());
}

// Runs on the forwarding thread, from HandOn, possibly while the AMQP thread is inside OnAshore.
// Nothing is sent: a ready-made error goes through the same report as a real send, so the drop
// shows up in events_sent_nok.
void EventForwarderTask::OnDroppedAshore(const AshoreJob& job) {
  (void)outputs::ReportOutput(
      *registry_,
      base::Fail(base::Errorf(
          "the AMQP backlog is full: dropped the oldest waiting event, sequence number {}", job.sequence)),
      AshoreReport());
}

// Members are initialised in declaration order: amqp_async_ must stay ahead of task_, because it
// tests the two pointers that task_'s arguments then move from. With one channel missing, task_
// gets no hand-on function and the backlog stays empty. The lambda keeps `this`, which is sound
// because the class cannot be copied.
EventForwarder::EventForwarder(std::shared_ptr<platform::chainmonitoring::ChainMonitoring> registry,
                               std::shared_ptr<base::Channel<Event>> event_channel,
                               std::shared_ptr<base::Channel<platform::vx::client::Envelope>> vx_channel,
                               std::shared_ptr<const diagbox::ConfigurationVersionReader> version_reader,
                               std::shared_ptr<platform::amqp::Connection> amqp_connection,
                               RollingStockNumberFunction rolling_stock_number)
    : event_channel_(std::move(event_channel)),
      amqp_async_(amqp_connection != nullptr && vx_channel != nullptr),
      amqp_backlog_(std::make_shared<base::Channel<AshoreJob>>(kAmqpBacklog)),
      task_(std::move(registry), std::move(vx_channel), std::move(version_reader), std::move(amqp_connection),
            std::move(rolling_stock_number),
            amqp_async_ ? EventForwarderTask::HandOnFunction([this](const AshoreJob& job) { HandOn(job); })
                        : nullptr) {}

EventForwarder::RollingStockNumberFunction EventForwarder::DefaultRollingStockNumber() {
  return [] { return platform::rollingstock::GetRollingStockNumber(); };
}

void EventForwarder::Start() {
  // Without both channels amqp_thread_ stays empty, and Stop skips it because it is not joinable.
  if (amqp_async_) {
    amqp_thread_ = std::jthread([this](std::stop_token stop) { SendEventsAshore(std::move(stop)); });
  }
  thread_ = std::jthread([this](std::stop_token stop) { SendEvents(std::move(stop)); });
}

void EventForwarder::RequestStop() {
  // On a thread that was never started this has no effect. Asking both here lets them wind down
  // side by side before Stop joins them in turn.
  thread_.request_stop();
  amqp_thread_.request_stop();
}

void EventForwarder::Stop() {
  // Joined first: once this thread is gone, HandOn can add no more jobs, so the count further down
  // is final.
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  if (amqp_thread_.joinable()) {
    amqp_thread_.request_stop();
    amqp_thread_.join();
  }
  // What the AMQP task never took is discarded with the rest.
  amqp_backlog_->Close();
  while (amqp_backlog_->TryReceive()) ++discarded_ashore_;
  // Read after the join, so no lock is needed. Resetting to zero keeps a second call, such as the
  // destructor's, from counting twice: one job taken and four still waiting add 5 the first time
  // and 0 the next.
  discarded_at_stop_ += std::exchange(discarded_ashore_, 0);
}

void EventForwarder::SendEvents(std::stop_token stop) {
  // Receive hands out queued events even after a stop request: check it before each one, so that a stop
  // never waits for a backlog of sends.
  while (!stop.stop_requested()) {
    std::optional<Event> event = event_channel_->Receive(stop);
    if (!event) return;
    // The stop may have come while Receive was waiting. This event has already left the queue, so
    // it is counted as discarded; those still queued are not.
    if (stop.stop_requested()) {
      ++discarded_at_stop_;
      return;
    }
    // A failed event is not put back. The stop token goes along so that a wait on a full gateway
    // queue can end.
    task_.OnEvent(*event, stop);  // logged and counted there
  }
}

void EventForwarder::SendEventsAshore(std::stop_token stop) {
  while (!stop.stop_requested()) {
    std::optional<AshoreJob> job = amqp_backlog_->Receive(stop);
    if (!job) return;
    if (stop.stop_requested()) {
      // A counter of its own, because the forwarding thread may be writing discarded_at_stop_ at
      // the same time and neither is atomic.
      ++discarded_ashore_;
      return;
    }
    // No stop token is passed on, so Stop waits until a send in progress returns.
    task_.OnAshore(*job);  // logged and counted there
  }
}

void EventForwarder::HandOn(const AshoreJob& job) {
  // A slow broker never holds up the gateway: the oldest waiting event makes room for this one.
  while (!amqp_backlog_->TrySend(job)) {
    // A closed backlog takes nothing more, so without this exit the loop would not end.
    if (amqp_backlog_->IsClosed()) {
      ++discarded_at_stop_;
      return;
    }
    // With event 1 being sent and 2 to 101 waiting, event 102 pushes out number 2. TryReceive can
    // come back empty when the AMQP task has just emptied the backlog; the loop then simply tries
    // to add the job again.
    if (std::optional<AshoreJob> oldest = amqp_backlog_->TryReceive()) task_.OnDroppedAshore(*oldest);
  }
}

// Success means that the envelope was queued, not that the gateway received it.
base::Result<void> EventForwarderTask::SendViaRest(std::int64_t sequence, const Event& event,
                                                   std::stop_token stop) {
  // A builder's refusal is reported with a fixed text that names the part that failed; the builder's own
  // reason is deliberately not part of it.
  const base::Result<messages::Header> header = messages::NewHeaderBuilder()
                                                    .WithCreationTime(base::Time::Now())
                                                    .WithDesignation(rolling_stock_number_())
                                                    .WithMessageType(messages::kTypeEvents)
                                                    .WithSequenceNumber(sequence)
                                                    .Build();
  if (!header)
    return base::Fail(
        "failed to build Header for TrainSystemsMonitoringDataConditionMonitoringEvents message");
  const base::Result<messages::Device> device =
      messages::NewDeviceBuilder()
          .WithHardwareRevision(version_reader_->GetSoftwareVersion())
          .WithSoftwareConfiguration(version_reader_->GetConfigurationVersion("eventMetadata"))
          .WithOmitEmptySoftwareConfiguration(true)
          .WithName(std::string(outputs::kDeviceName))
          .Build();
  if (!device)
    return base::Fail(
        "failed to build Device for TrainSystemsMonitoringDataConditionMonitoringEvents message");
  std::optional<messages::GpsPosition> position;
  // The position is stamped with the close time, or with the current time while there is none,
  // which differs from the AMQP body. A start at 22:14:20 with a close at 22:13:50 gives 22:13:50
  // here and 22:14:20 ashore.
  if (event.gps) {
    base::Result<messages::GpsPosition> built =
        messages::NewGpsPositionBuilder()
            .WithTimestamp(event.close_time.value_or(base::Time::Now()))
            .WithLatitude(event.gps->latitude)
            .WithLongitude(event.gps->longitude)
            .Build();
    if (!built)
      return base::Fail(
          "failed to build GPS for TrainSystemsMonitoringDataConditionMonitoringEvents message");
    position = std::move(*built);
  }
  // An event with neither time, or with an empty event id, is refused here; the AMQP send then
  // decides whether the number is used.
  base::Result<messages::EventsMessage> message = messages::NewEventsMessageBuilder()
                                                      .WithHeader(*header)
                                                      .WithDevice(*device)
                                                      .WithEventCode(event.event_id)
                                                      .WithCategory(std::string(kEventCategory))
                                                      .WithEventOpenTimestamp(event.start_time)
                                                      .WithEventClosedTimestamp(event.close_time)
                                                      .WithGpsPosition(std::move(position))
                                                      .Build();
  if (!message)
    return base::Fail("failed to build TrainSystemsMonitoringDataConditionMonitoringEvents message");
  platform::vx::client::Envelope envelope{
      .path = std::string(kEventsPath), .method = "PUT", .message = std::move(*message), .retry = false};
  // Blocks while the queue is full. A stop request that ends the wait is reported with this same
  // text.
  if (!vx_channel_->Send(std::move(envelope), std::move(stop))) return base::Fail("gateway queue closed");
  return {};
}

// Can run on both threads at once: on the forwarding thread for an event the gateway refused, and
// on the AMQP thread for a handed-on one. It therefore keeps its state in locals, and
// rolling_stock_number_ must allow concurrent calls.
base::Result<void> EventForwarderTask::SendViaAmqp(std::int64_t sequence, const Event& event) {
  // Read once, so that the address and the message name the same train.
  const std::string rolling_stock_number = rolling_stock_number_();
  const std::string address = amqp_connection_->Addresses().For(rolling_stock_number, outputs::kAmqpEvents);
  base::Result<std::shared_ptr<platform::amqp::Sender>> sender = amqp_connection_->GetSender(address);
  if (!sender) return base::Fail(sender.error());

  builders::EventMessageBuilder body;
  body.WithEventCode(event.event_id)
      .WithReportedBy(std::string(outputs::kDeviceName))
      .WithCreatedTimestamp(event.recorded);
  // An absent time leaves its field out of the body altogether.
  if (event.start_time) body.WithOpenedTimestamp(*event.start_time);
  if (event.close_time) body.WithClosedTimestamp(*event.close_time);
  if (event.gps) {
    body.WithGnss(builders::GnssBuilder()
                      .WithLatitude(event.gps->latitude)
                      .WithLongitude(event.gps->longitude)
                      .WithMeasuredTimestamp(ChooseTimeForPosition(event.start_time, event.close_time))
                      .Build());
  }
  // The creation time is that of sending, while the body's created field holds the recording time;
  // for an event that waited in the backlog the two lie further apart.
  base::Result<platform::amqp::Message> message =
      outputs::BuildAmqpMessage({.address = address,
                                 .created = base::Time::Now(),
                                 .generated_by = std::string(outputs::kServiceName),
                                 .sequence = sequence,
                                 .rolling_stock_number = rolling_stock_number},
                                std::move(body).Build());
  if (!message) return base::Fail(message.error());
  return (*sender)->Send(*message);
}

}  // namespace qel::streams
