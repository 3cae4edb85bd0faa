/*
 * Accepts open-event snapshots over HTTP and forwards them to the VX queue and to AMQP in the
 * background. ServeHttp parses the body and queues the snapshot through Enqueue, which starts a
 * single task on first need; the response does not wait for the forwarding. Run takes the
 * snapshots in order of arrival and passes each to ProcessOpenEvents. The queue, the task and the
 * stop and forwarding flags are shared under lock_, and Stop ends the task and logs whatever was
 * still waiting.
 */
#include "service/openevents/open_events_handler.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "platform/logging/log.hpp"
#include "platform/rollingstock/rollingstock.hpp"
#include "service/openevents/open_events_messages.hpp"
#include "service/outputs/amqp_message.hpp"
#include "service/outputs/dual_output.hpp"
#include "service/outputs/error_response.hpp"

namespace qel::openevents {

namespace amqp = platform::amqp;
namespace base = platform::base;
namespace http = platform::http;
namespace logging = platform::logging;
namespace messages = platform::vx::messages;
namespace vx = platform::vx::client;

namespace {

constexpr std::string_view kVxPath = "/v1/trainsystemsmonitoringdataopenevents";

}  // namespace

// A null channel or connection means that this output is absent and is not sent to. A limit of 0
// or less becomes 0, no limit on waiting snapshots. No thread starts here.
OpenEventsHandler::OpenEventsHandler(std::shared_ptr<platform::chainmonitoring::ChainMonitoring> registry,
                                     std::string service_name,
                                     std::shared_ptr<base::Channel<vx::Envelope>> vx_channel,
                                     std::shared_ptr<amqp::Connection> amqp_connection,
                                     RollingStockNumberFunction rolling_stock_number, messages::Clock clock,
                                     std::int64_t max_pending_snapshots)
    : registry_(std::move(registry)),
      service_name_(std::move(service_name)),
      vx_channel_(std::move(vx_channel)),
      amqp_connection_(std::move(amqp_connection)),
      rolling_stock_number_(std::move(rolling_stock_number)),
      clock_(clock),
      max_pending_snapshots_(max_pending_snapshots > 0 ? static_cast<std::size_t>(max_pending_snapshots)
                                                       : 0) {}

// The task uses this object, so it must have ended before the members are destroyed.
OpenEventsHandler::~OpenEventsHandler() { Stop(); }

OpenEventsHandler::RollingStockNumberFunction OpenEventsHandler::DefaultRollingStockNumber() {
  return [] { return platform::rollingstock::GetRollingStockNumber(); };
}

// An unreadable body gets a 400 with a fixed text, while the cause goes to the log only. A
// snapshot without events is answered with 200 and never queued, so neither output hears of it.
void OpenEventsHandler::ServeHttp(http::ResponseWriter& writer, http::Request& request) {
  if (request.Method() == "OPTIONS") {
    writer.WriteHeader(200);
    return;
  }
  base::Result<std::vector<OpenEvent>> events = ParseBody(registry_, request.Body(), clock_);
  if (!events) {
    logging::WithError(events.error()).Error("Failed to generate openEvents message");
    outputs::ErrorResponse(writer, 400, "error while processing openEvents");
    return;
  }
  if (!events->empty()) {
    // Taken before the call, since Enqueue may move the events away.
    const std::size_t count = events->size();
    switch (Enqueue(*events)) {
      case Queued::kYes:
        break;
      case Queued::kFull:
        logging::Warn("Refused snapshot with {} openevents: {} snapshots are waiting to be forwarded", count,
                      max_pending_snapshots_);
        outputs::ErrorResponse(writer, 503, "too many open-event snapshots pending");
        return;
      // Leads to the 200 below, unlike a full queue, which answers 503.
      case Queued::kStopped:
        logging::Warn("Dropped snapshot with {} openevents: forwarding has stopped", count);
        break;
    }
  }
  writer.WriteHeader(200);
}

// Setting stopped_ under the lock keeps Enqueue from starting another task. The task is moved out
// and joined without the lock, because Run needs the lock to wake and finish; joining while
// holding it would deadlock. A later call, such as the destructor's, finds no task and an empty
// queue and does nothing more.
void OpenEventsHandler::Stop() {
  std::jthread task;
  {
    base::MutexLock lock(lock_);
    stopped_ = true;
    task = std::move(task_);
  }
  // Wakes the task wherever it waits (for a snapshot, or for room in the VX queue) and joins it.
  task.request_stop();
  if (task.joinable()) task.join();
  // With the task joined and stopped_ set, nothing adds or takes snapshots any more; the rest is
  // swapped out so that logging happens without the lock.
  std::deque<std::vector<OpenEvent>> left;
  {
    base::MutexLock lock(lock_);
    left.swap(pending_);
  }
  if (left.empty()) return;
  for (const std::vector<OpenEvent>& events : left) {
    logging::Warn("Dropped snapshot with {} openevents: forwarding has stopped", events.size());
  }
  logging::Warn("Discarded {} open-event snapshots at shutdown", left.size());
}

// Waiting snapshots plus the one being forwarded: two in the queue and one in work give 3. Run
// changes the queue and the flag under one lock, so a snapshot passing from one to the other is
// neither missed nor counted twice.
std::size_t OpenEventsHandler::ActiveTasks() const {
  base::MutexLock lock(lock_);
  return pending_.size() + (forwarding_ ? 1 : 0);
}

// Moves the events out only when it returns kYes. The limit covers waiting snapshots, not the one
// in work: with a limit of 2, a third can be accepted while another is being forwarded.
OpenEventsHandler::Queued OpenEventsHandler::Enqueue(std::vector<OpenEvent>& events) {
  base::MutexLock lock(lock_);
  if (stopped_) return Queued::kStopped;
  if (max_pending_snapshots_ != 0 && pending_.size() >= max_pending_snapshots_) return Queued::kFull;
  if (!task_.joinable()) {
    try {
      // The new thread needs lock_ before it can look at the queue, so it waits until this call
      // has added the snapshot and returned.
      task_ = std::jthread([this](std::stop_token stop) { Run(std::move(stop)); });
    } catch (const std::system_error& error) {
      // A thread that cannot be started is reported like a stopped handler. task_ stays empty, so
      // the next snapshot tries again.
      logging::WithError(base::Error(error.what())).Error("Failed to start openevents forwarding");
      return Queued::kStopped;
    }
  }
  pending_.push_back(std::move(events));
  queued_.notify_one();
  return Queued::kYes;
}

// Body of the forwarding task: takes one snapshot at a time until a stop is requested. A stop does
// not interrupt a snapshot in work here; it is seen at the next wait, or by the sending that
// receives the token.
void OpenEventsHandler::Run(std::stop_token stop) {
  // Wakes the wait below when a stop is requested. Notifying under the lock orders the wake-up after the
  // waiter's check of the request, so that it cannot be lost.
  const std::stop_callback wake(stop, [this]() EXCLUDES(lock_) {
    base::MutexLock lock(lock_);
    queued_.notify_all();
  });
  for (;;) {
    std::vector<OpenEvent> events;
    {
      base::MutexLock lock(lock_);
      // Cleared only after the previous snapshot was processed, so ActiveTasks counts it until
      // then.
      forwarding_ = false;
      // A stop request ends the wait even with snapshots pending: the snapshots left are Stop's to log.
      lock.Wait(queued_, [&]() REQUIRES(lock_) { return stop.stop_requested() || !pending_.empty(); });
      if (stop.stop_requested()) return;
      events = std::move(pending_.front());
      pending_.pop_front();
      forwarding_ = true;
    }
    // Runs without the lock, so requests can still queue snapshots while a send waits.
    ProcessOpenEvents(stop, events);
  }
}

void OpenEventsHandler::ProcessOpenEvents(std::stop_token stop, const std::vector<OpenEvent>& events) {
  logging::Trace("Forwarding snapshot with {} openevents", events.size());
  // Fetched once per snapshot, so that both outputs name the same number.
  const std::string rolling_stock_number = rolling_stock_number_();
  // Relaxed order is enough here, as the same task stores the next number below.
  const std::int64_t sequence_number = sequence_number_.load(std::memory_order_relaxed);
  const bool sent = outputs::SendOnBoth(
      *registry_,
      {.present = vx_channel_ != nullptr,
       .send = [&] { return SendViaRest(stop, sequence_number, events, rolling_stock_number); },
       .report =
           {.failure = "Failed to send openevents message over REST",
            .taken = [&] { return fmt::format("Sent message with {} openevents via REST", events.size()); }}},
      {.present = amqp_connection_ != nullptr,
       .send = [&] { return SendViaAmqp(sequence_number, events, rolling_stock_number); },
       .report = {
           .failure = "Failed to send openevents message to AMQP queue",
           .taken = [&] { return fmt::format("Sent message with {} openevents via AMQP", events.size()); },
           .taken_rate = "openevents_sent_ok",
           .failure_rate = "openevents_sent_nok"}});
  // When SendOnBoth reports false the number stays: after a failed 5 the next snapshot goes out as
  // 5 again, after a successful one as 6.
  if (sent) sequence_number_.store(sequence_number + 1, std::memory_order_release);
}

// Success means that the envelope was accepted by the channel, not that it was delivered. When the
// queue is full, the send waits for room until the stop token ends it.
base::Result<void> OpenEventsHandler::SendViaRest(const std::stop_token& stop, std::int64_t sequence_number,
                                                  const std::vector<OpenEvent>& events,
                                                  const std::string& rolling_stock_number) {
  base::Result<messages::OpenEventsMessage> document =
      PrepareVxOpenEventsMessage(events, sequence_number, rolling_stock_number, clock_);
  if (!document) {
    logging::WithError(document.error()).Error("Failed to process openEvents for VX");
    return base::Fail(std::move(document.error()));
  }
  vx::Envelope envelope{
      .path = std::string(kVxPath), .method = "PUT", .message = std::move(*document), .retry = false};
  // A refused send has one of two causes, so the channel's state decides which error is reported.
  if (vx_channel_->Send(std::move(envelope), stop)) return {};
  return base::Fail(vx_channel_->IsClosed() ? "vx queue closed" : "open-events forwarding stopped");
}

// The address depends on the rolling stock number, so it is worked out for every snapshot. The
// sender is fetched before the message is built, which saves that work when there is no sender;
// the first step that fails returns its own error.
base::Result<void> OpenEventsHandler::SendViaAmqp(std::int64_t sequence_number,
                                                  const std::vector<OpenEvent>& events,
                                                  const std::string& rolling_stock_number) {
  const std::string address = amqp_connection_->Addresses().For(rolling_stock_number, outputs::kAmqpEvents);
  base::Result<std::shared_ptr<amqp::Sender>> sender = amqp_connection_->GetSender(address);
  if (!sender) return base::Fail(std::move(sender.error()));
  base::Result<amqp::Message> message = PrepareAmqpOpenEventsMessage(address, service_name_, sequence_number,
                                                                     events, rolling_stock_number, clock_);
  if (!message) return base::Fail(std::move(message.error()));
  return (*sender)->Send(*message);
}

}  // namespace qel::openevents
