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
// ashore that is slow or hangs never holds up the gateway. A full backlog holds up the forwarding, as the
// gateway queue does. Without the gateway (or when its document could not be built) the AMQP send decides
// whether the number was used, so it is made on the forwarding task itself.
//
// Ownership and threads: start-up creates one forwarder, starts it once its channels exist, and stops it at
// shutdown, after the HTTP server and before the AMQP connection are closed. Its two tasks are the only
// threads that forward; Start and Stop are called from the owning thread. A full gateway queue blocks the
// task, and through the event queue the event stream: that is the intended back-pressure.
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
#include "platform/vx/client/envelope.hpp"
#include "service/diagbox/configuration_version_reader.hpp"
#include "service/mssupport/dual_output.hpp"
#include "service/streams/event.hpp"

namespace qel::streams {

// The timestamp of an event's position in its AMQP body: the later of start and close time, the one that
// is present, or (logged as a warning) the current time.
platform::base::Time chooseTimeForPosition(const std::optional<platform::base::Time>& start,
                                           const std::optional<platform::base::Time>& close);

class EventForwarder {
 public:
  // Events whose AMQP message waits for the AMQP task.
  static constexpr std::size_t kAmqpBacklog = 100;

  using RollingStockNumberFunction = std::function<std::string()>;

  // `vxChannel` and `amqpConnection` may be null: that channel is skipped. The rolling-stock number is
  // read anew for every message (the platform's train identity by default).
  EventForwarder(std::shared_ptr<platform::base::Channel<Event>> eventChannel,
                 std::shared_ptr<platform::base::Channel<platform::vx::client::Envelope>> vxChannel,
                 std::shared_ptr<const diagbox::ConfigurationVersionReader> versionReader,
                 std::shared_ptr<platform::amqp::Connection> amqpConnection,
                 RollingStockNumberFunction rollingStockNumber = DefaultRollingStockNumber());
  ~EventForwarder() { Stop(); }
  EventForwarder(const EventForwarder&) = delete;
  EventForwarder& operator=(const EventForwarder&) = delete;

  // Starts the task, SendEvents.
  void Start();
  // Asks the task to end at its next wait without waiting for it; queued events are not forwarded.
  void RequestStop();
  // Ends the task at its next wait and joins it; an event taken but not yet forwarded is dropped (see
  // DiscardedAtStop). Idempotent.
  void Stop();
  // After Stop: how many events the tasks had taken from the queue but not forwarded on every channel.
  std::size_t DiscardedAtStop() const { return discardedAtStop_; }

 private:
  static RollingStockNumberFunction DefaultRollingStockNumber();

  // An event whose gateway document was queued, waiting for its AMQP message.
  struct AmqpJob {
    std::int64_t sequence;
    Event event;
  };

  void SendEvents(std::stop_token stop);
  // The AMQP task: sends the backlog's events ashore, one at a time, in order.
  void SendEventsAshore(std::stop_token stop);
  // Sends one event ashore, logging and counting the outcome; true when it was sent.
  bool Ashore(std::int64_t sequence, const Event& event);
  // What is logged and counted about an AMQP attempt, at once or from the backlog.
  static mssupport::OutputReport AshoreReport();
  // Both channels for one event; true when at least one took it.
  bool Forward(const Event& event, std::stop_token stop);
  platform::base::Result<void> sendViaRest(std::int64_t sequence, const Event& event, std::stop_token stop);
  platform::base::Result<void> sendViaAMQP(std::int64_t sequence, const Event& event);

  const std::shared_ptr<platform::base::Channel<Event>> eventChannel_;
  const std::shared_ptr<platform::base::Channel<platform::vx::client::Envelope>> vxChannel_;
  const std::shared_ptr<const diagbox::ConfigurationVersionReader> versionReader_;
  const std::shared_ptr<platform::amqp::Connection> amqpConnection_;
  const RollingStockNumberFunction rollingStockNumber_;
  std::int64_t sequenceNumber_ = 1;  // used by the task only
  std::size_t discardedAtStop_ = 0;  // written by the task, read after it was joined
  std::size_t discardedAshore_ = 0;  // written by the AMQP task, read after it was joined
  const bool amqpAsync_;             // both channels: AMQP messages go through the backlog
  const std::shared_ptr<platform::base::Channel<AmqpJob>> amqpBacklog_;
  std::jthread amqpTask_;
  std::jthread task_;
};

}  // namespace qel::streams
