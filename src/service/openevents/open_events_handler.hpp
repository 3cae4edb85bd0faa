// OpenEventsHandler: serves the Diagbox's POST /events/snapshot. It parses the list of open events
// (open_event.hpp), answers at once, and forwards the list in the background on a task of its own: to the
// VX gateway as one open-events document put on the gateway client's queue, and ashore as one AMQP message
// on the events topic (open_events_messages.hpp). Every snapshot is forwarded whole.
//
// Answers: OPTIONS 200 at once; 400 {"error":"[ERROR] error while processing openEvents"} for a malformed
// snapshot, which forwards nothing; otherwise 200 before any forwarding, which the Diagbox never learns the
// outcome of. A snapshot without events starts no task.
//
// Sequence number: 1 at construction; both outputs of one snapshot carry the same number, which then
// advances by 1 when at least one output succeeded (VX: the envelope was queued; AMQP: the message was
// sent). AMQP outcomes are counted as "openevents_sent_ok" / "openevents_sent_nok" under "ToZANT_AMQP".
// A closed VX queue fails the VX output ("vx queue closed").
//
// Tasks: each non-empty snapshot gets one processing thread, owned by the handler. The threads take the
// handler's processing lock for their whole run, so snapshots are forwarded one at a time, in no
// guaranteed order. A thread blocks while the VX queue is full and while the AMQP send waits for the
// broker. Finished threads are joined when the next snapshot arrives. Stop (also run by the destructor)
// stops accepting snapshots, wakes a thread blocked on the full VX queue (its VX output fails with
// "open-events forwarding stopped"; closing the queue wakes it too), makes threads that have not yet
// started forwarding drop their snapshots (logged), and joins every thread. So no thread outlives the
// handler. After Stop, snapshots are still parsed and answered 200 but dropped (logged).
//
// Ownership and threads: start-up creates the handler and shares it with the HTTP server, whose request
// threads call ServeHTTP concurrently; shutdown calls Stop after the HTTP server has closed and before
// the AMQP connection closes. The handler shares ownership of the queue and the connection.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/amqp/connection.hpp"
#include "platform/base/channel.hpp"
#include "platform/base/error.hpp"
#include "platform/http/handler.hpp"
#include "platform/vx/client/envelope.hpp"
#include "platform/vx/messages/clock.hpp"
#include "service/openevents/open_event.hpp"

namespace qel::openevents {

class OpenEventsHandler final : public platform::http::Handler {
 public:
  using RollingStockNumberFunction = std::function<std::string()>;

  // `serviceName` is sent as "x-generated-by" ("qel_kvor"). `vxChannel` is null when the VX client is
  // disabled, `amqpConnection` when AMQP is disabled or could not be opened: that output is skipped. The
  // rolling-stock number is read for every snapshot (the platform's train identity by default); `clock`
  // gives the parse, creation and event times.
  OpenEventsHandler(std::string serviceName,
                    std::shared_ptr<platform::base::Channel<platform::vx::client::Envelope>> vxChannel,
                    std::shared_ptr<platform::amqp::Connection> amqpConnection,
                    RollingStockNumberFunction rollingStockNumber = DefaultRollingStockNumber(),
                    platform::vx::messages::Clock clock = platform::vx::messages::kSystemClock);
  OpenEventsHandler(const OpenEventsHandler&) = delete;
  OpenEventsHandler& operator=(const OpenEventsHandler&) = delete;
  // Stops and joins the processing threads.
  ~OpenEventsHandler() override;

  void ServeHTTP(platform::http::ResponseWriter& writer, platform::http::Request& request) override;

  // Stops accepting snapshots and joins every processing thread (see the file comment). Idempotent;
  // callable from any thread but a processing thread.
  void Stop();

  // The number the next forwarded snapshot's outputs will carry. Callable from any thread at any time.
  std::int64_t SequenceNumber() const { return sequenceNumber_.load(std::memory_order_acquire); }

  // The processing threads that have not finished yet. Callable from any thread at any time.
  std::size_t ActiveTasks() const;

 private:
  // One processing thread; `done` is set, under tasksLock_, as the thread's last step.
  struct Task {
    std::thread thread;
    bool done = false;
  };

  static RollingStockNumberFunction DefaultRollingStockNumber();

  // Starts a processing thread for `events`; false once stopped (or when no thread can be started).
  bool StartTask(std::vector<OpenEvent> events);
  // Joins the threads that have finished. tasksLock_ must be held.
  void ReapFinishedLocked();

  // The body of a processing thread: forwards `events` under lock_ and advances the sequence number.
  void processOpenEvents(std::stop_token stop, const std::vector<OpenEvent>& events);
  // Puts the document on the VX queue, waiting for room until the queue closes or `stop` is requested.
  platform::base::Result<void> sendViaRest(const std::stop_token& stop, std::int64_t sequenceNumber,
                                           const std::vector<OpenEvent>& events,
                                           const std::string& rollingStockNumber);
  platform::base::Result<void> sendViaAMQP(std::int64_t sequenceNumber, const std::vector<OpenEvent>& events,
                                           const std::string& rollingStockNumber);

  const std::string serviceName_;
  const std::shared_ptr<platform::base::Channel<platform::vx::client::Envelope>> vxChannel_;
  const std::shared_ptr<platform::amqp::Connection> amqpConnection_;
  const RollingStockNumberFunction rollingStockNumber_;
  const platform::vx::messages::Clock clock_;

  // Serialises the forwarding of snapshots, so that the number used by one snapshot's outputs and its
  // advance belong together.
  std::mutex lock_;
  // Written only under lock_; atomic so that SequenceNumber can read it while a snapshot is forwarded.
  std::atomic<std::int64_t> sequenceNumber_{1};

  // Never held while waiting for lock_ or for a thread that has not finished.
  mutable std::mutex tasksLock_;
  bool stopped_ = false;   // guarded by tasksLock_
  std::stop_source stop_;  // requested by Stop
  std::list<Task> tasks_;  // guarded by tasksLock_; list nodes stay put, each thread refers to its own
};

}  // namespace qel::openevents
