// MeasurementSender: the single consumer of the Diagbox's variable values, event contexts and variable-stream
// status reports. It keeps the latest value of every variable in the MeasurementsStore and, once per
// interval, sends the train's whole measurement state:
//
//   - to the VX gateway, one measurements document holding the event contexts collected since the last
//     interval and the current state, ordered by time (queued for the gateway client);
//   - ashore over AMQP, one message per enumeration file of kind measurements, holding the current state.
//
// Each event context also goes ashore over AMQP as soon as it arrives. The stream gate (SendingState)
// decides when sending pauses: after a stream ends, one more periodic message is sent, then nothing until
// a stream is active again.
//
// With both channels, the AMQP messages of a periodic cycle whose gateway document was queued (its number
// is then used) are handed to a second task through a backlog of kAmqpBacklog cycles, so that a broker
// ashore that is slow or hangs never makes a cycle skip its gateway document; when the backlog is full
// the oldest waiting cycle makes room, logged and counted as a failed send ashore. A cycle whose AMQP
// outcome decides its number (an event context, or no gateway document) is sent by the sender's own task,
// after the handed-on cycles, so that the messages go ashore in the order of their numbers.
//
// The periodic state holds only the variables that the messages carry (the measurement enumeration, the
// fields of the enumeration files and the Diagbox's clock), copied from the store at each tick: a cycle
// costs what it sends, however many other names the store holds, so it never holds up the variable stream
// for long.
//
// Trouble that may repeat every second is counted and summed up in one warning a minute: cycles skipped
// because the one before was still sending ("measurement_cycles_skipped" under "ToZANT_Measurements"), and
// new variable names the full store refused ("variables_dropped" under "FromRS_Diagbox").
//
// The work is split in two: MeasurementSenderTask is the state machine, one method per kind of input, run
// synchronously; MeasurementSender is the thread that waits on the queues and the ticker and feeds it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/amqp/connection.hpp"
#include "platform/amqp/enumeration_files/enumeration.hpp"
#include "platform/amqp/value/value.hpp"
#include "platform/base/channel.hpp"
#include "platform/base/error.hpp"
#include "platform/base/mutex.hpp"
#include "platform/base/thread_annotations.hpp"
#include "platform/base/time.hpp"
#include "platform/chainmonitoring/registry.hpp"
#include "platform/vx/client/envelope.hpp"
#include "service/diagbox/configuration_version_reader.hpp"
#include "service/measurements/measurement.hpp"
#include "service/measurements/measurement_set.hpp"
#include "service/measurements/measurements_store.hpp"
#include "service/streams/event.hpp"
#include "service/streams/fixed_capacity_buffer.hpp"
#include "service/streams/measurement_sender_state.hpp"
#include "service/streams/minute_tally.hpp"
#include "service/streams/status.hpp"

namespace qel::streams {

inline const platform::base::Error kErrorSendEmptyMeasurementSet =
    platform::base::Error::Sentinel("cannot send empty measurement set");
inline const platform::base::Error kErrorSendZeroMeasurementSets =
    platform::base::Error::Sentinel("cannot send zero measurement sets");

// The gateway path of the measurements document (sent with PUT).
inline constexpr char kMeasurementsPath[] = "/v2/trainsystemsmonitoringdatameasurements";

// What start-up hands the sender. Null pointers mark the parts that may be absent.
struct MeasurementSenderParts {
  // Counts the AMQP outcomes, the skipped cycles and the dropped variable names; never null (required).
  std::shared_ptr<platform::chainmonitoring::ChainMonitoring> registry;
  std::shared_ptr<measurements::MeasurementsStore> store;  // required
  std::vector<std::string> enumeration;                    // variable names in data-text order
  std::string enumeration_version;
  std::shared_ptr<const diagbox::ConfigurationVersionReader> configuration_handler;  // required
  // The gateway client's queue; null when the VX client is disabled (nothing goes to the gateway).
  std::shared_ptr<platform::base::Channel<platform::vx::client::Envelope>> vx_channel;
  std::shared_ptr<platform::base::Channel<measurements::Measurement>> measurement_channel;  // required
  // Null when event contexts are disabled.
  std::shared_ptr<platform::base::Channel<EventContext>> event_context_channel;
  std::shared_ptr<platform::base::Channel<Status>> variable_stream_status_channel;  // required
  // Null when AMQP is disabled or could not be opened (nothing goes ashore over AMQP).
  std::shared_ptr<platform::amqp::Connection> amqp_connection;
  // The enumeration files of kind measurements, in configured order; one AMQP message each per cycle.
  std::vector<platform::amqp::enumeration_files::EnumerationV1> enumeration_files;
  // The train's unit number; when absent it is read from the platform's train identity when the sender is
  // created (which ends the process when the platform does not define it).
  std::optional<std::string> rolling_stock_number;
};

// The gateway side of one cycle: builds the measurements document of `sets` (PrepareMeasurementsMessage)
// and queues it for the gateway client without retries, waiting while the queue is full. Success means it
// was queued. Errors: kErrorSendZeroMeasurementSets for no sets; the message's build error unchanged;
// "gateway queue is closed" or "stopped while waiting for the gateway queue".
platform::base::Result<void> SendMeasurementsViaRest(
    std::span<const measurements::MeasurementSet* const> sets, std::span<const std::string> enumeration,
    std::string_view enumeration_version, const diagbox::ConfigurationVersionReader& versions,
    std::string_view rolling_stock_number, std::int64_t sequence_number,
    platform::base::Channel<platform::vx::client::Envelope>& vx_channel, std::stop_token stop = {});

// The AMQP side of one cycle: one message of `set` per enumeration file, in order, all to `address` with
// `sequence_number`. kErrorSendEmptyMeasurementSet for a set that IsEmpty. The first error (getting the
// sender, converting the payload, building or sending the message) is returned at once, so later files are
// not sent in this cycle. With no files nothing is sent and the call succeeds.
platform::base::Result<void> SendMeasurementsViaAmqp(
    const measurements::MeasurementSet& set,
    std::span<const platform::amqp::enumeration_files::EnumerationV1> enumeration_files,
    platform::amqp::Connection& connection, const std::string& address, std::int64_t sequence_number,
    std::string_view rolling_stock_number);

// The typed value list of `file` for `measurements`: each field's value is looked up as the text value of
// the measurement of that name (none when the set has no such measurement). A conversion error is returned
// as "failed to convert measurements to AMQP payload: <cause>".
platform::base::Result<platform::amqp::List> PrepareAmqpPayload(
    const measurements::MeasurementsStore::Map& measurements,
    const platform::amqp::enumeration_files::EnumerationV1& file);

// A periodic cycle's AMQP side, handed on once its gateway document was queued.
struct AshoreCycle {
  measurements::MeasurementSet set;
  std::int64_t sequence_number = 0;
};

// How a second task takes over the AMQP side of cycles (see MeasurementSender); both empty by default:
// everything then goes out from the calling thread.
struct AshoreHandOff {
  // Takes the AMQP side of a cycle whose gateway document was queued; never blocks.
  std::function<void(AshoreCycle)> hand_on;
  // Returns once every cycle handed on has been sent or dropped; false when `stop` came first.
  std::function<bool(std::stop_token)> wait_until_sent;
};

// The sender's state machine: the sending state, the event-context buffer, and what to do with each input.
// Everything it sends goes out synchronously from the calling thread, except the AMQP sides it hands on.
//
// Threads: the On* methods and send are called by one thread at a time (the sender's task); State may be
// called from any thread and waits while a status update or a cycle is in progress. `parts` must outlive
// the task.
class MeasurementSenderTask {
 public:
  // The clock of the once-a-minute warnings.
  using SteadyClock = std::function<MinuteTally::Clock::time_point()>;

  // A fresh sending state; an event-context buffer holding at most `event_contexts_per_interval` sets (0: no
  // limit), or none when the number is negative (event contexts then go ashore over AMQP only).
  MeasurementSenderTask(const MeasurementSenderParts& parts, std::string rolling_stock_number,
                        std::int64_t event_contexts_per_interval,
                        SteadyClock clock = &MinuteTally::Clock::now, AshoreHandOff ashore = {});

  // A status report of the variable stream.
  void OnStatus(Status status) EXCLUDES(lock_);
  // A new value of a variable: kept in the store; a new name the full store refuses is counted.
  void OnMeasurement(measurements::Measurement measurement);
  // `count` periodic cycles could not start because the one before was still sending: counted, one debug
  // line each.
  void OnSkippedCycles(std::int64_t count);
  // Logs the once-a-minute summaries that are due; with `at_stop`, also what is still pending (at stop).
  void ReportSummaries(bool at_stop = false);
  // An event context: buffered for the next periodic cycle, and sent over AMQP in a cycle of its own.
  void OnEventContext(const EventContext& context, std::stop_token stop = {}) EXCLUDES(lock_);
  // The interval has passed: a periodic cycle with the current state stamped `now` and the buffered sets.
  void OnTick(platform::base::Time now, std::stop_token stop = {}) EXCLUDES(lock_);

  // One sending cycle with the optional current state (null: none), the event-context sets and `state`;
  // returns the state after it. Logs every outcome and counts the AMQP side in chain monitoring.
  SendingState Send(const measurements::MeasurementSet* current_state,
                    std::vector<measurements::MeasurementSet> event_contexts, SendingState state,
                    bool periodic, std::stop_token stop = {}) const;

  // A handed-on cycle, sent ashore now, logged and counted; true when it was sent. Called by one thread
  // at a time (the AMQP task), at the same time as the other methods.
  bool OnAshore(const AshoreCycle& cycle) const;
  // A handed-on cycle that made room in the full backlog: logged and counted as a failed send ashore.
  void OnDroppedAshore(const AshoreCycle& cycle) const;

  SendingState State() const EXCLUDES(lock_);
  // When the last periodic cycle began (the clock's epoch before the first). Any thread; never waits.
  std::chrono::system_clock::time_point LastCycle() const {
    return std::chrono::system_clock::time_point(
        std::chrono::system_clock::duration(last_cycle_.load(std::memory_order_relaxed)));
  }

 private:
  // The gateway side of a periodic cycle: the event-context sets, then the current state when it is
  // valid, collected into `sets` and queued with `sequence_number`.
  platform::base::Result<void> SendViaRest(const measurements::MeasurementSet* current_state,
                                           const std::vector<measurements::MeasurementSet>& event_contexts,
                                           std::int64_t sequence_number,
                                           std::vector<const measurements::MeasurementSet*>& sets,
                                           std::stop_token stop) const;
  // The one set a cycle sends ashore, the choice logged: the valid state of a periodic cycle, the only
  // set of an event-context cycle, otherwise the empty set (which fails).
  const measurements::MeasurementSet& AmqpSet(const measurements::MeasurementSet* current_state,
                                              const std::vector<measurements::MeasurementSet>& event_contexts,
                                              bool periodic) const;

  const MeasurementSenderParts& parts_;
  const std::string rolling_stock_number_;
  const std::string amqp_address_;
  const std::unique_ptr<FixedCapacityBuffer<measurements::MeasurementSet>> buffer_;  // null: no buffer
  // The variables the periodic messages carry, each once: what a tick copies from the store.
  const std::vector<std::string> state_names_;
  const SteadyClock clock_;
  const AshoreHandOff ashore_;

  // Used by the task's thread only.
  MinuteTally skipped_cycles_;
  MinuteTally dropped_variables_;

  // LastCycle's ticks of the system clock; relaxed, it publishes nothing else.
  std::atomic<std::chrono::system_clock::rep> last_cycle_{0};
  mutable platform::base::Mutex lock_;  // held during every status update and every cycle
  SendingState state_ GUARDED_BY(lock_);
};

// The sender: owns its parts and the thread that runs the task.
//
// Ownership and threads: start-up creates it with NewMeasurementSender, starts it once the queues exist and
// stops it at shutdown; Start, Stop and State are called from the owning thread. The thread is the only
// reader of the three queues. Its sends block: on the gateway queue while it is full, on AMQP up to the
// connection's send time-out; meanwhile the queues fill and the stream handlers wait (back-pressure).
class MeasurementSender {
 public:
  // Periodic cycles whose AMQP messages wait for the AMQP task.
  static constexpr std::size_t kAmqpBacklog = 10;

  explicit MeasurementSender(MeasurementSenderParts parts);
  ~MeasurementSender() { Stop(); }
  MeasurementSender(const MeasurementSender&) = delete;
  MeasurementSender& operator=(const MeasurementSender&) = delete;

  // Creates a fresh sending state and buffer (see MeasurementSenderTask) and starts the thread, which
  // sends once per `interval`, the first time one interval from now. Errors: "measurement interval must be
  // greater than zero", "measurement sender is already running", "measurement sender is missing its
  // <part>" for a required part that is null.
  platform::base::Result<void> Start(std::chrono::nanoseconds interval,
                                     std::int64_t event_contexts_per_interval);

  // As Start, but the ticks come from `ticks`, each stamping the state with the time it carries, instead of
  // from the interval timer: the clock seam for tests.
  platform::base::Result<void> StartWithTicksForTest(
      std::shared_ptr<platform::base::Channel<platform::base::Time>> ticks,
      std::int64_t event_contexts_per_interval);

  // Stops the thread at its next wait (a send blocked on the gateway queue gives up) and joins it. Items
  // still queued are left where they are. Idempotent; Start may be called again afterwards.
  void Stop();

  // The sending state of the current (or last) run; the initial state before the first Start.
  SendingState State() const;
  const std::string& RollingStockNumber() const { return rolling_stock_number_; }
  // When the last periodic cycle began (the clock's epoch before the first or before Start). Any thread.
  std::chrono::system_clock::time_point LastCycle() const {
    return task_ ? task_->LastCycle() : std::chrono::system_clock::time_point();
  }

 private:
  platform::base::Result<void> StartTask(std::chrono::nanoseconds interval,
                                         std::shared_ptr<platform::base::Channel<platform::base::Time>> ticks,
                                         std::int64_t event_contexts_per_interval);
  void Run(std::stop_token stop, std::chrono::nanoseconds interval,
           std::shared_ptr<platform::base::Channel<platform::base::Time>> ticks);
  // The AMQP task: feeds the backlog to OnAshore, one cycle at a time, in order.
  void SendCyclesAshore(std::stop_token stop) EXCLUDES(ashore_mutex_);
  // Puts a cycle on the backlog, dropping the oldest waiting one when it is full. The sender's task.
  void HandOn(AshoreCycle cycle) EXCLUDES(ashore_mutex_);
  // Waits until no handed-on cycle is left to send; false when `stop` came first. The sender's task.
  bool WaitUntilSent(const std::stop_token& stop) EXCLUDES(ashore_mutex_);
  // One handed-on cycle was sent or dropped.
  void CycleDone() EXCLUDES(ashore_mutex_);

  const MeasurementSenderParts parts_;
  const std::string rolling_stock_number_;
  std::unique_ptr<MeasurementSenderTask> task_;  // created by Start; replaced only while no thread runs
  platform::base::Channel<AshoreCycle> ashore_backlog_{kAmqpBacklog};
  // Handed-on cycles not yet sent or dropped; held only to count them and to wait for none.
  platform::base::Mutex ashore_mutex_;
  std::condition_variable ashore_done_;
  std::size_t ashore_pending_ GUARDED_BY(ashore_mutex_) = 0;
  std::jthread ashore_thread_;  // with both channels only
  std::jthread thread_;
};

// The sender for `parts`, not yet running. Reads the rolling-stock number now unless `parts` carries it.
std::unique_ptr<MeasurementSender> NewMeasurementSender(MeasurementSenderParts parts);

}  // namespace qel::streams
