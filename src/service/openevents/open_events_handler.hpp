// OpenEventsHandler: serves the Diagbox's POST /events/snapshot. It parses the list of open events
// (open_event.hpp), answers at once, and forwards the list in the background on a task of its own: to the
// VX gateway as one open-events document put on the gateway client's queue, and ashore as one AMQP message
// on the events topic (open_events_messages.hpp). Every snapshot is forwarded whole.
//
// Answers: OPTIONS 200 at once; 400 {"error":"[ERROR] error while processing openEvents"} for a malformed
// snapshot, which forwards nothing; otherwise 200 before any forwarding, which the Diagbox never learns the
// outcome of; 503 when the forwarding queue is full (below). A snapshot without events queues nothing.
//
// Sequence number: 1 at construction; both outputs of one snapshot carry the same number, which then
// advances by 1 when at least one output succeeded (VX: the envelope was queued; AMQP: the message was
// sent). AMQP outcomes are counted as "openevents_sent_ok" / "openevents_sent_nok" under "ToZANT_AMQP".
// A closed VX queue fails the VX output ("vx queue closed").
//
// Forwarding: one task, owned by the handler and started with the first snapshot, forwards the snapshots
// one at a time in the order they arrived, from a queue of at most max_pending_snapshots (0 or less: no
// limit) that have been answered but not yet taken up. When the queue is full the snapshot is answered 503
// {"error":"[ERROR] too many open-event snapshots pending"} and forwarded nowhere (logged). The task blocks
// while the VX queue is full and while the AMQP send waits for the broker. Stop (also run by the
// destructor) stops accepting snapshots, wakes the task when it is blocked on the full VX queue (its VX
// output fails with "open-events forwarding stopped"; closing the queue wakes it too), and joins it; the
// snapshots still queued are dropped, each logged, and their count is logged once. After Stop, snapshots
// are still parsed and answered 200 but dropped (logged).
//
// Ownership and threads: start-up creates the handler and shares it with the HTTP server, whose request
// threads call ServeHttp concurrently; shutdown calls Stop after the HTTP server has closed and before
// the AMQP connection closes. The handler shares ownership of the chain-monitoring registry, the queue and
// the connection.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/amqp/connection.hpp"
#include "platform/base/channel.hpp"
#include "platform/base/error.hpp"
#include "platform/base/mutex.hpp"
#include "platform/base/thread_annotations.hpp"
#include "platform/chainmonitoring/registry.hpp"
#include "platform/http/handler.hpp"
#include "platform/vx/client/envelope.hpp"
#include "platform/vx/messages/clock.hpp"
#include "service/openevents/open_event.hpp"

namespace qel::openevents {

class OpenEventsHandler final : public platform::http::Handler {
 public:
  using RollingStockNumberFunction = std::function<std::string()>;

  // The platform's train identity, read at every call: the default rolling-stock number.
  static RollingStockNumberFunction DefaultRollingStockNumber();

  // The snapshots that may wait for forwarding unless configured otherwise.
  static constexpr std::int64_t kDefaultMaxPendingSnapshots = 16;

  // `registry` is the chain-monitoring registry the handler counts in (received lines, AMQP outcomes); it
  // must not be null. `service_name` is sent as "x-generated-by" ("qel_kvor"). `vx_channel` is null when
  // the VX client is disabled, `amqp_connection` when AMQP is disabled or could not be opened: that output
  // is skipped. The rolling-stock number is read for every snapshot (the platform's train identity by
  // default); `clock` gives the parse, creation and event times. `max_pending_snapshots` of 0 or less: no
  // limit.
  OpenEventsHandler(std::shared_ptr<platform::chainmonitoring::ChainMonitoring> registry,
                    std::string service_name,
                    std::shared_ptr<platform::base::Channel<platform::vx::client::Envelope>> vx_channel,
                    std::shared_ptr<platform::amqp::Connection> amqp_connection,
                    RollingStockNumberFunction rolling_stock_number = DefaultRollingStockNumber(),
                    platform::vx::messages::Clock clock = platform::vx::messages::kSystemClock,
                    std::int64_t max_pending_snapshots = kDefaultMaxPendingSnapshots);
  OpenEventsHandler(const OpenEventsHandler&) = delete;
  OpenEventsHandler& operator=(const OpenEventsHandler&) = delete;
  // Stops and joins the forwarding task.
  ~OpenEventsHandler() override;

  void ServeHttp(platform::http::ResponseWriter& writer, platform::http::Request& request) override;

  // Stops accepting snapshots and joins the forwarding task (see the file comment). Idempotent;
  // callable from any thread but the forwarding task.
  void Stop() EXCLUDES(lock_);

  // The number the next forwarded snapshot's outputs will carry. Callable from any thread at any time.
  std::int64_t SequenceNumber() const { return sequence_number_.load(std::memory_order_acquire); }

  // The snapshots queued or being forwarded. Callable from any thread at any time.
  std::size_t ActiveTasks() const EXCLUDES(lock_);

 private:
  // The outcome of offering a snapshot to the forwarding task.
  enum class Queued { kYes, kFull, kStopped };

  // Queues `events` for the forwarding task, starting the task with the first snapshot.
  Queued Enqueue(std::vector<OpenEvent>& events) EXCLUDES(lock_);
  // The forwarding task: takes the snapshots in order until stopped.
  void Run(std::stop_token stop) EXCLUDES(lock_);

  // Forwards one snapshot and advances the sequence number. Runs on the forwarding task.
  void ProcessOpenEvents(std::stop_token stop, const std::vector<OpenEvent>& events) EXCLUDES(lock_);
  // Puts the document on the VX queue, waiting for room until the queue closes or `stop` is requested.
  platform::base::Result<void> SendViaRest(const std::stop_token& stop, std::int64_t sequence_number,
                                           const std::vector<OpenEvent>& events,
                                           const std::string& rolling_stock_number);
  platform::base::Result<void> SendViaAmqp(std::int64_t sequence_number, const std::vector<OpenEvent>& events,
                                           const std::string& rolling_stock_number);

  const std::shared_ptr<platform::chainmonitoring::ChainMonitoring> registry_;
  const std::string service_name_;
  const std::shared_ptr<platform::base::Channel<platform::vx::client::Envelope>> vx_channel_;
  const std::shared_ptr<platform::amqp::Connection> amqp_connection_;
  const RollingStockNumberFunction rolling_stock_number_;
  const platform::vx::messages::Clock clock_;

  const std::size_t max_pending_snapshots_;  // 0: no limit

  // Written by the forwarding task only; atomic so that SequenceNumber can read it at any time.
  std::atomic<std::int64_t> sequence_number_{1};

  // Guards the queue and the task's bookkeeping; held only to look at or change them, never while a
  // snapshot is forwarded and never while joining.
  mutable platform::base::Mutex lock_;
  std::condition_variable queued_;  // signalled when a snapshot is queued, and when the task is to stop
  std::deque<std::vector<OpenEvent>> pending_ GUARDED_BY(lock_);  // in arrival order
  bool forwarding_ GUARDED_BY(lock_) = false;                     // a snapshot taken up, not yet done
  bool stopped_ GUARDED_BY(lock_) = false;
  std::jthread task_ GUARDED_BY(lock_);  // started by the first snapshot; joined by Stop
};

}  // namespace qel::openevents
