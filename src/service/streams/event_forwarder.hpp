// EventForwarder: forwards every Diagbox event from the event queue on each enabled channel, as a
// condition-monitoring events document for the VX gateway (queued for the gateway client) and as an AMQP
// message on the events topic ashore.
//
// One sequence number, starting at 1, is used on both channels for one event; it advances only when at
// least one channel took the event (REST: the envelope was queued; AMQP: the message was sent). A channel
// that fails is logged (AMQP also counted as "events_sent_nok" under "ToZANT_AMQP") and not retried.
//
// The two outputs are independent: once the gateway queue has taken an event (and so its number is used),
// its AMQP message is handed to a second task through a backlog of kAmqpBacklog events, so that a broker
// ashore that is slow or hangs never holds up the gateway. When the backlog is full the oldest waiting event
// makes room: it is logged and counted as a failed send ashore (the connection's outage buffer, when there
// is one, keeps what a broker that is down cannot take, so the backlog fills only while one is slow).
// Without the gateway (or when its document could not be built) the AMQP send decides
// whether the number was used, so it is made on the forwarding task itself.
//
// The work is split in two: EventForwarderTask is the logic, one method per kind of input, run
// synchronously; EventForwarder owns the two tasks (threads) that wait on the queues and feed it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/amqp/connection.hpp"
#include "platform/base/channel.hpp"
#include "platform/base/error.hpp"
#include "platform/base/time.hpp"
#include "platform/chainmonitoring/registry.hpp"
#include "platform/vx/client/envelope.hpp"
#include "service/diagbox/configuration_version_reader.hpp"
#include "service/streams/event.hpp"

namespace qel::streams {

// The timestamp of an event's position in its AMQP body: the later of start and close time, the one that
// is present, or (logged as a warning) the current time.
platform::base::Time ChooseTimeForPosition(const std::optional<platform::base::Time>& start,
                                           const std::optional<platform::base::Time>& close);

// An event whose gateway document was queued, waiting for its AMQP message.
struct AshoreJob {
  std::int64_t sequence;
  Event event;
};

// The forwarder's logic: the sequence number and what to do with each event.
//
// Threads: OnEvent is called by one thread at a time (the forwarding task), OnAshore likewise (the AMQP
// task, or the forwarding task when there is none); the two may run at the same time. The gateway queue's
// put blocks OnEvent while the queue is full, until `stop` is requested.
class EventForwarderTask {
 public:
  using RollingStockNumberFunction = std::function<std::string()>;
  // Takes an event whose gateway document was queued, for OnAshore later; never blocks.
  using HandOnFunction = std::function<void(AshoreJob)>;

  // `registry` counts the AMQP outcomes; never null. `vx_channel` and `amqp_connection` may be null: that
  // channel is skipped. The rolling-stock number is read anew for every message. Without `hand_on`, every
  // AMQP message is sent within OnEvent.
  EventForwarderTask(std::shared_ptr<platform::chainmonitoring::ChainMonitoring> registry,
                     std::shared_ptr<platform::base::Channel<platform::vx::client::Envelope>> vx_channel,
                     std::shared_ptr<const diagbox::ConfigurationVersionReader> version_reader,
                     std::shared_ptr<platform::amqp::Connection> amqp_connection,
                     RollingStockNumberFunction rolling_stock_number, HandOnFunction hand_on = nullptr);

  // One event from the event queue, offered to both channels with the current sequence number, which then
  // advances when either took it. Returns whether either took it.
  bool OnEvent(const Event& event, std::stop_token stop = {});
  // A handed-on event, sent ashore now, logged and counted; true when it was sent.
  bool OnAshore(const AshoreJob& job);
  // A handed-on event that made room in the full backlog: logged and counted as a failed send ashore.
  void OnDroppedAshore(const AshoreJob& job);

  // The number the next event's outputs will carry. Called from the thread that calls OnEvent.
  std::int64_t SequenceNumber() const { return sequence_number_; }

 private:
  platform::base::Result<void> SendViaRest(std::int64_t sequence, const Event& event, std::stop_token stop);
  platform::base::Result<void> SendViaAmqp(std::int64_t sequence, const Event& event);

  const std::shared_ptr<platform::chainmonitoring::ChainMonitoring> registry_;
  const std::shared_ptr<platform::base::Channel<platform::vx::client::Envelope>> vx_channel_;
  const std::shared_ptr<const diagbox::ConfigurationVersionReader> version_reader_;
  const std::shared_ptr<platform::amqp::Connection> amqp_connection_;
  const RollingStockNumberFunction rolling_stock_number_;
  const HandOnFunction hand_on_;
  std::int64_t sequence_number_ = 1;  // used by OnEvent's thread only
};

// The forwarder: the task that takes events from the event queue and, with both channels, the AMQP task
// that works through the backlog.
//
// Ownership and threads: start-up creates one forwarder, starts it once its channels exist, and stops it at
// shutdown, after the HTTP server and before the AMQP connection are closed. Its two tasks are the only
// threads that forward; Start and Stop are called from the owning thread. A full gateway queue blocks the
// task, and through the event queue the event stream: that is the intended back-pressure.
class EventForwarder {
 public:
  // Events whose AMQP message waits for the AMQP task.
  static constexpr std::size_t kAmqpBacklog = 100;

  using RollingStockNumberFunction = EventForwarderTask::RollingStockNumberFunction;

  // `registry` counts the AMQP outcomes; never null. `vx_channel` and `amqp_connection` may be null: that
  // channel is skipped. The rolling-stock number is read anew for every message (the platform's train
  // identity by default).
  EventForwarder(std::shared_ptr<platform::chainmonitoring::ChainMonitoring> registry,
                 std::shared_ptr<platform::base::Channel<Event>> event_channel,
                 std::shared_ptr<platform::base::Channel<platform::vx::client::Envelope>> vx_channel,
                 std::shared_ptr<const diagbox::ConfigurationVersionReader> version_reader,
                 std::shared_ptr<platform::amqp::Connection> amqp_connection,
                 RollingStockNumberFunction rolling_stock_number = DefaultRollingStockNumber());
  ~EventForwarder() { Stop(); }
  EventForwarder(const EventForwarder&) = delete;
  EventForwarder& operator=(const EventForwarder&) = delete;

  // Starts the tasks.
  void Start();
  // Asks the tasks to end at their next wait without waiting for them; queued events are not forwarded.
  void RequestStop();
  // Ends the tasks at their next wait and joins them; an event taken but not yet forwarded is dropped (see
  // DiscardedAtStop). Idempotent.
  void Stop();
  // After Stop: how many events the tasks had taken from the queue but not forwarded on every channel.
  std::size_t DiscardedAtStop() const { return discarded_at_stop_; }

 private:
  static RollingStockNumberFunction DefaultRollingStockNumber();

  // The forwarding task: feeds the event queue to OnEvent.
  void SendEvents(std::stop_token stop);
  // The AMQP task: feeds the backlog to OnAshore, one event at a time, in order.
  void SendEventsAshore(std::stop_token stop);
  // Puts a job on the backlog for the AMQP task, dropping the oldest waiting one when it is full.
  void HandOn(const AshoreJob& job);

  const std::shared_ptr<platform::base::Channel<Event>> event_channel_;
  const bool amqp_async_;  // both channels: AMQP messages go through the backlog
  const std::shared_ptr<platform::base::Channel<AshoreJob>> amqp_backlog_;
  EventForwarderTask task_;
  std::size_t discarded_at_stop_ = 0;  // written by the forwarding task, read after it was joined
  std::size_t discarded_ashore_ = 0;   // written by the AMQP task, read after it was joined
  std::jthread amqp_thread_;
  std::jthread thread_;
};

}  // namespace qel::streams
