/*
 * Feeds values and event contexts to two outputs, a gateway queue for REST and an AMQP connection.
 * One thread waits on the status, event-context, measurement and tick queues: values go into the
 * store, an event context goes out by AMQP at once and may be buffered, and each tick sends the
 * stored state, with the buffered contexts added on the REST side. The stream state passes through
 * each send under one lock. When both outputs exist, a second thread sends the AMQP cycles handed
 * to it through a bounded backlog, and a pending count lets direct AMQP sends wait.
 */
#include "service/streams/measurement_sender.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <iterator>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "platform/amqp/builders/conversion.hpp"
#include "platform/chainmonitoring/registry.hpp"
#include "platform/chainmonitoring/tsb/tsb.hpp"
#include "platform/logging/log.hpp"
#include "platform/rollingstock/rollingstock.hpp"
#include "service/enumerations/measurements_amqp_message.hpp"
#include "service/enumerations/measurements_message.hpp"
#include "service/outputs/amqp_message.hpp"
#include "service/outputs/dual_output.hpp"
#include "service/streams/measurement_sender_ticker.hpp"

namespace qel::streams {

namespace amqp = platform::amqp;
namespace logging = platform::logging;
using measurements::Measurement;
using measurements::MeasurementSet;
using platform::base::Channel;
using platform::base::Fail;
using platform::base::Result;
using platform::base::Time;

namespace {

// The default text form of a time in log lines: "2024-03-01 10:00:00.25 +0100 CET", the zero time as
// "0001-01-01 00:00:00 +0000 UTC".
std::string TimeText(const Time& time) {
  if (time.IsZero()) return "0001-01-01 00:00:00 +0000 UTC";
  const auto seconds = static_cast<std::time_t>(time.UnixSeconds());
  std::tm tm{};
  if (time.GetZone() == platform::base::Zone::kUtc) {
    ::gmtime_r(&seconds, &tm);
  } else {
    ::localtime_r(&seconds, &tm);
  }
  std::string fraction;
  // Trailing zeros are cut: 250000000 ns becomes ".250000000" and then ".25". As nanos is not 0
  // here, a digit always remains after the point.
  if (const std::int32_t nanos = time.Nanosecond(); nanos != 0) {
    fraction = fmt::format(".{:09}", nanos);
    fraction.erase(fraction.find_last_not_of('0') + 1);
  }
  const long offset_minutes = tm.tm_gmtoff / 60;
  // The sign is split off first so that hours and minutes both print without one: -12600 s is -210
  // minutes, magnitude 210, and gives "-0330".
  const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  const bool utc = time.GetZone() == platform::base::Zone::kUtc;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}{} {}{:02}{:02} {}", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, fraction,
                     offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60,
                     utc ? "UTC" : (tm.tm_zone != nullptr ? tm.tm_zone : ""));
}

// A set in log lines: "{<time> map[name:{name value <timestamp> <recorded>} ...]}", names sorted. Formatted
// only when the entry is written, so that a large state costs nothing while trace logging is off.
struct SetText {
  // Only a reference: the set must outlive the formatting of the log entry.
  const MeasurementSet& set;
};

// A list of sets in log lines: "[{...} {...}]".
struct SetsText {
  // A view of pointers that formatting dereferences, so none may be null and the sets must still
  // be alive.
  std::span<const MeasurementSet* const> sets;
};

// Sorts pointers into the set rather than copies of its measurements. In the format string doubled
// braces stand for literal ones, so a measurement comes out as "name:{name value timestamp
// recorded}".
std::string FormatSet(const MeasurementSet& set) {
  std::vector<const Measurement*> values;
  values.reserve(set.measurements.size());
  for (const auto& [name, measurement] : set.measurements) values.push_back(&measurement);
  std::ranges::sort(values, {}, &Measurement::name);
  std::string text = "{" + TimeText(set.timestamp) + " map[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Measurement* m = values[i];
    if (i != 0) text += ' ';
    fmt::format_to(std::back_inserter(text), "{}:{{{} {} {} {}}}", m->name, m->name, m->string_value,
                   TimeText(m->timestamp), TimeText(m->recorded));
  }
  return text + "]}";
}

}  // namespace
}  // namespace qel::streams

// A formatter specialization has to be declared in a namespace enclosing fmt's own template, which
// is why qel::streams is closed before it and opened again after. Deriving from the string_view
// formatter supplies the parsing of format specifications.
template <>
struct fmt::formatter<qel::streams::SetText> : fmt::formatter<std::string_view> {
  auto format(const qel::streams::SetText& text, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(qel::streams::FormatSet(text.set), ctx);
  }
};

template <>
struct fmt::formatter<qel::streams::SetsText> : fmt::formatter<std::string_view> {
  auto format(const qel::streams::SetsText& text, fmt::format_context& ctx) const {
    std::string all = "[";
    for (std::size_t i = 0; i < text.sets.size(); ++i) {
      if (i != 0) all += ' ';
      all += qel::streams::FormatSet(*text.sets[i]);
    }
    all += ']';
    return fmt::formatter<std::string_view>::format(all, ctx);
  }
};

namespace qel::streams {

namespace {

// What is logged about one channel of a cycle. The first message of the service may well fail while the
// shore side is still coming up, so its failure is only debug information; later failures are errors.
outputs::OutputReport ChannelReport(std::int64_t sequence_number, std::string_view initial_failure,
                                    std::string_view failure) {
  // Number 1 and anything below it gets the initial text at debug level; from 2 on a failure is
  // logged as an error.
  if (sequence_number <= 1) return {.failure_level = logging::Level::kDebug, .failure = initial_failure};
  return {.failure_level = logging::Level::kError, .failure = failure};
}

// What is logged and counted about the AMQP side of a cycle; `set` is what was sent, once it was.
outputs::OutputReport AmqpReport(std::int64_t sequence_number, const MeasurementSet* const& set) {
  // `set` is a reference to the caller's pointer, not a copy of it, because Send builds the report
  // while the pointer is still null and fills it in during the send. The pointer variable must
  // therefore outlive the report, and it must be non-null by the time `taken` is called.
  outputs::OutputReport report =
      ChannelReport(sequence_number, "Failed to send initial measurements via AMQP",
                    "Failed to send measurements via AMQP");
  report.taken = [&set] { return fmt::format("Sent measurements via AMQP: {}", SetText{*set}); };
  report.taken_rate = "measurements_sent_ok";
  report.failure_rate = "measurements_sent_nok";
  return report;
}

namespace chainmonitoring = platform::chainmonitoring;

// Adds `count` to the rate `subtitle` under `title` in `registry`; a rate the registry refuses counts
// nothing.
void Count(chainmonitoring::ChainMonitoring& registry, const std::string& title, std::string_view subtitle,
           std::int64_t count) {
  chainmonitoring::Rate* rate = registry.Rate(title, subtitle);
  if (rate != nullptr) rate->IncrementBy(count);
}

const std::string& SkippedCyclesTitle() {
  // Built on the first call only; the language makes that initialization thread-safe, and callers
  // can keep the reference.
  static const std::string kTitle =
      chainmonitoring::tsb::GetName(chainmonitoring::tsb::kPrefixToZant, {"Measurements"});
  return kTitle;
}

const std::string& DroppedVariablesTitle() {
  static const std::string kTitle =
      chainmonitoring::tsb::GetName(chainmonitoring::tsb::kPrefixFromRs, {"Diagbox"});
  return kTitle;
}

// The variables a periodic cycle sends: the measurement enumeration, the fields of the enumeration files
// with the sub-fields of their bit fields, and the Diagbox's clock (which decides whether the state is
// valid), each once, in first-seen order.
std::vector<std::string> StateNames(const MeasurementSenderParts& parts) {
  std::vector<std::string> names;
  // Holds views, not copies, so the viewed strings must stay in place until the function returns.
  // They belong to `parts` or to the static below, never to `names`, whose strings may move when
  // the vector grows.
  std::unordered_set<std::string_view> seen;
  const auto add = [&names, &seen](const std::string& name) {
    if (seen.insert(name).second) names.push_back(name);
  };
  // A static string rather than a temporary: `seen` keeps a view of it after the call to add has
  // ended.
  static const std::string kDateTimeName = measurements::kDateTimeVariableName;
  add(kDateTimeName);
  for (const std::string& name : parts.enumeration) add(name);
  for (const auto& file : parts.enumeration_files) {
    for (const auto& field : file.fields) {
      add(field.name);
      // A bit field is packed from the values of its sub-fields.
      for (const auto& sub_field : field.fields) add(sub_field.name);
    }
  }
  return names;
}

MeasurementSet EventContextSet(const EventContext& context) {
  MeasurementSet set{.timestamp = context.timestamp, .measurements = {}};
  for (const Measurement& measurement : context.measurements) {
    set.measurements.insert_or_assign(measurement.name, measurement);  // of two with one name the later wins
  }
  return set;
}

}  // namespace

// Packs all the sets into one message and puts it in the gateway queue. Success means that the
// queue took the envelope, not that the request was carried out.
Result<void> SendMeasurementsViaRest(std::span<const MeasurementSet* const> sets,
                                     std::span<const std::string> enumeration,
                                     std::string_view enumeration_version,
                                     const diagbox::ConfigurationVersionReader& versions,
                                     std::string_view rolling_stock_number, std::int64_t sequence_number,
                                     Channel<platform::vx::client::Envelope>& vx_channel,
                                     std::stop_token stop) {
  // Refused before a message is prepared; SendViaRest gets here when no event context was buffered
  // and the state is not valid.
  if (sets.empty()) return Fail(kErrorSendZeroMeasurementSets);
  auto message = enumerations::PrepareMeasurementsMessage(enumeration, enumeration_version, sets,
                                                          sequence_number, versions, rolling_stock_number);
  if (!message) return Fail(message.error());
  platform::vx::client::Envelope envelope{
      .path = kMeasurementsPath, .method = "PUT", .message = std::move(*message), .retry = false};
  if (!vx_channel.Send(std::move(envelope), stop)) {
    // Once a stop has been requested, the failure is put down to it, even if the queue was closed
    // as well.
    return Fail(stop.stop_requested() ? "stopped while waiting for the gateway queue"
                                      : "gateway queue is closed");
  }
  return {};
}

// Sends one message for each enumeration file, all with the same timestamp and sequence number.
// The first failure ends the loop: with three files and an error in the second, the first message
// has gone out and the third is not tried. Without files nothing is sent and the result is
// success.
Result<void> SendMeasurementsViaAmqp(
    const MeasurementSet& set, std::span<const amqp::enumeration_files::EnumerationV1> enumeration_files,
    amqp::Connection& connection, const std::string& address, std::int64_t sequence_number,
    std::string_view rolling_stock_number) {
  if (set.IsEmpty()) return Fail(kErrorSendEmptyMeasurementSet);
  for (const auto& file : enumeration_files) {
    auto sender = connection.GetSender(address);
    if (!sender) return Fail(sender.error());
    auto payload = PrepareAmqpPayload(set.measurements, file);
    if (!payload) return Fail(payload.error());
    // Read now, because the payload is moved into the message below and the trace line still needs
    // its size.
    const std::size_t count = payload->size();
    auto message = enumerations::PrepareMeasurementsAmqpMessage(address, set.timestamp, std::move(*payload),
                                                                file, sequence_number, rolling_stock_number);
    if (!message) return Fail(message.error());
    if (auto sent = (*sender)->Send(*message); !sent) return Fail(sent.error());
    logging::Trace("Sent {} measurements for enumeration {}", count, file.header.identifier);
  }
  return {};
}

Result<amqp::List> PrepareAmqpPayload(const measurements::MeasurementsStore::Map& measurements,
                                      const amqp::enumeration_files::EnumerationV1& file) {
  // One key buffer for all lookups: the map offers no lookup by string_view, and most variable names are
  // too long to be built without an allocation.
  std::string key;
  // A name that the map lacks gives an empty optional, not an error, so a missing variable is left
  // to MakeEnumerationList to deal with. The lambda writes to the shared `key`, so its calls must
  // not overlap.
  const auto lookup = [&measurements, &key](std::string_view name) -> Result<std::optional<amqp::Value>> {
    key.assign(name);
    const auto it = measurements.find(key);
    if (it == measurements.end()) return std::nullopt;
    return amqp::Value(it->second.string_value);
  };
  auto list = amqp::builders::MakeEnumerationList(file, lookup);
  if (!list) return Fail(list.error().Wrap("failed to convert measurements to AMQP payload"));
  return list;
}

// The buffer follows the sign of event_contexts_per_interval: 5 keeps at most five contexts
// between ticks, 0 keeps any number, and a negative value creates no buffer, so contexts then go
// out by AMQP only. The AMQP address is worked out once from the member rolling_stock_number_,
// since the parameter has been moved from; that member must therefore be declared before
// amqp_address_.
MeasurementSenderTask::MeasurementSenderTask(const MeasurementSenderParts& parts,
                                             std::string rolling_stock_number,
                                             std::int64_t event_contexts_per_interval, SteadyClock clock,
                                             AshoreHandOff ashore)
    : parts_(parts),
      rolling_stock_number_(std::move(rolling_stock_number)),
      amqp_address_(parts.amqp_connection != nullptr ? parts.amqp_connection->Addresses().For(
                                                           rolling_stock_number_, outputs::kAmqpMeasurements)
                                                     : std::string()),
      buffer_(event_contexts_per_interval >= 0
                  ? std::make_unique<FixedCapacityBuffer<MeasurementSet>>(event_contexts_per_interval)
                  : nullptr),
      state_names_(StateNames(parts)),
      clock_(std::move(clock)),
      ashore_(std::move(ashore)) {}

// Derives the new state from the old one instead of replacing it. The next Send sees the result
// when it asks GateOpen.
void MeasurementSenderTask::OnStatus(Status status) {
  platform::base::MutexLock lock(lock_);
  state_ = WithStreamStatus(state_, status);
}

// A value that the store refuses is counted in the registry at once, while the warning is left to
// the tally, so that a flood of refused values does not flood the log.
void MeasurementSenderTask::OnMeasurement(Measurement measurement) {
  if (parts_.store->Update(std::move(measurement))) return;
  Count(*parts_.registry, DroppedVariablesTitle(), "variables_dropped", 1);
  dropped_variables_.Add(clock_());
  ReportSummaries();
}

void MeasurementSenderTask::OnSkippedCycles(std::int64_t count) {
  // Ends the usual case of nothing missed, and keeps a negative count from turning into a huge one
  // in the unsigned conversion below.
  if (count <= 0) return;
  for (std::int64_t i = 0; i < count; ++i) {
    logging::Debug("Skipped a measurement cycle: the previous one was still sending");
  }
  Count(*parts_.registry, SkippedCyclesTitle(), "measurement_cycles_skipped", count);
  skipped_cycles_.Add(clock_(), static_cast<std::uint64_t>(count));
  ReportSummaries();
}

// Writes a warning for each tally that has something to report. In normal running Due decides
// whether it is time; at stop Take fetches the count regardless. An empty result and a count of
// zero are both passed over in silence.
void MeasurementSenderTask::ReportSummaries(bool at_stop) {
  const auto now = clock_();
  const std::optional<std::uint64_t> skipped = at_stop ? skipped_cycles_.Take() : skipped_cycles_.Due(now);
  if (skipped.value_or(0) > 0) {
    logging::Warn("{} measurement cycles skipped in the last minute: the previous cycle was still sending",
                  *skipped);
  }
  const std::optional<std::uint64_t> dropped =
      at_stop ? dropped_variables_.Take() : dropped_variables_.Due(now);
  if (dropped.value_or(0) > 0) {
    logging::Warn("{} new variable names dropped in the last minute: the store holds its limit of {} names",
                  *dropped, parts_.store->MaxVariables());
  }
}

// Sends one context outside the periodic cycle. Send offers such a cycle to AMQP alone; REST gets
// the context with the next tick, from the buffer. Without a buffer it never reaches REST.
void MeasurementSenderTask::OnEventContext(const EventContext& context, std::stop_token stop) {
  MeasurementSet set = EventContextSet(context);
  if (buffer_ != nullptr) {
    logging::Trace("Buffering event context measurement {}", SetText{set});
    // Put gets a copy because the set itself is sent below. A full buffer costs the context its
    // place in the next REST message, but not its AMQP message.
    if (!buffer_->Put(set)) logging::Debug("Buffer is full, discarding event context measurement");
  }
  std::vector<MeasurementSet> sets;
  sets.push_back(std::move(set));
  // Held through the whole send, so that a status change cannot slip in between reading state_ and
  // writing back the result. State() waits meanwhile.
  platform::base::MutexLock lock(lock_);
  state_ = Send(nullptr, std::move(sets), state_, false, stop);
}

void MeasurementSenderTask::OnTick(Time now, std::stop_token stop) {
  last_cycle_.store(now.Instant().time_since_epoch().count(), std::memory_order_relaxed);
  // A tally may have become due with no further event to trigger its report, so each tick looks as
  // well.
  ReportSummaries();
  // The values are read before the lock is taken. Send uses this local by pointer, so it has to
  // stay alive until Send returns.
  const MeasurementSet current{.timestamp = now, .measurements = parts_.store->Get(state_names_)};
  // Flushing comes before the gate is checked, and the sets are not put back: contexts flushed for
  // a cycle that is not sent, or whose REST side fails, do not appear in the next one.
  std::vector<MeasurementSet> buffered =
      buffer_ != nullptr ? buffer_->Flush() : std::vector<MeasurementSet>();
  platform::base::MutexLock lock(lock_);
  state_ = Send(&current, std::move(buffered), state_, true, stop);
}

SendingState MeasurementSenderTask::State() const {
  platform::base::MutexLock lock(lock_);
  return state_;
}

// Runs one cycle on the outputs that apply and returns the state that follows from it. The caller
// must hold lock_ and store the result. Both early returns hand back the state unchanged, so a
// cycle that was not tried uses no sequence number.
SendingState MeasurementSenderTask::Send(const MeasurementSet* current_state,
                                         std::vector<MeasurementSet> event_contexts, SendingState state,
                                         bool periodic, std::stop_token stop) const {
  // Either part is enough to go on: buffered contexts are sent even when the store gave nothing.
  if ((current_state == nullptr || current_state->IsEmpty()) && event_contexts.empty()) {
    logging::Trace("Not sending measurements: current state and / or event context measurements are empty");
    return state;
  }
  if (!GateOpen(state)) {
    logging::Trace(
        "Not sending measurements: event stream is closed or final message after stream close has been sent");
    return state;
  }
  // What each channel sent, for its trace line.
  std::vector<const MeasurementSet*> rest_sets;
  // Set by the AMQP send below and read through a reference by its report; null until then.
  const MeasurementSet* amqp_set = nullptr;
  outputs::OutputReport rest_report =
      ChannelReport(state.sequence_number, "Failed to send initial measurements via REST",
                    "Failed to send measurements via REST");
  rest_report.taken = [&] { return fmt::format("Sent measurements via REST: {}", SetsText{rest_sets}); };
  // Once the gateway queue took the cycle its number is used: its AMQP side may then go out later.
  std::function<void()> hand_on;
  if (ashore_.hand_on) {
    // The queued cycle is sent after this call may have returned, so it has to carry its own set
    // and number and must not lean on current_state or event_contexts.
    hand_on = [&] {
      ashore_.hand_on({.set = AmqpSet(current_state, event_contexts, periodic),
                       .sequence_number = state.sequence_number});
    };
  }
  // REST is present only on periodic cycles, so an event context goes by AMQP alone. The lambdas
  // capture locals by reference, which holds only as long as they are not kept beyond this call.
  const bool sent = outputs::SendOnBoth(
      *parts_.registry,
      {.present = periodic && parts_.vx_channel != nullptr,
       .send =
           [&] { return SendViaRest(current_state, event_contexts, state.sequence_number, rest_sets, stop); },
       .report = std::move(rest_report)},
      {.present = parts_.amqp_connection != nullptr,
       .send = [&]() -> Result<void> {
         // After the cycles handed on before it, so that the messages go ashore in order.
         if (ashore_.wait_until_sent && !ashore_.wait_until_sent(stop)) {
           // The wait ends unsuccessfully only through a stop request; sending regardless would
           // overtake cycles still in the backlog.
           return Fail("stopped while waiting for the AMQP task");
         }
         // The reference leads to the current state, the single event context or a static set, all
         // of which last until Send returns.
         amqp_set = &AmqpSet(current_state, event_contexts, periodic);
         return SendMeasurementsViaAmqp(*amqp_set, parts_.enumeration_files, *parts_.amqp_connection,
                                        amqp_address_, state.sequence_number, rolling_stock_number_);
       },
       .report = AmqpReport(state.sequence_number, amqp_set),
       .hand_on = std::move(hand_on)});
  return AfterCycle(state, sent, periodic);
}

// Runs on the second thread, possibly while Send holds lock_ and waits for the backlog to drain.
// It must therefore not take lock_, or the two threads would wait for each other; all it needs of
// the state is the number in the cycle.
bool MeasurementSenderTask::OnAshore(const AshoreCycle& cycle) const {
  // A named pointer, because AmqpReport keeps a reference to the pointer itself.
  const MeasurementSet* sent_set = &cycle.set;
  return outputs::ReportOutput(
      *parts_.registry,
      SendMeasurementsViaAmqp(cycle.set, parts_.enumeration_files, *parts_.amqp_connection, amqp_address_,
                              cycle.sequence_number, rolling_stock_number_),
      AmqpReport(cycle.sequence_number, sent_set));
}

// Reports a cycle that was pushed out of the backlog as a failed AMQP send, so it enters the same
// failure rate as one that was tried. The set pointer is null because nothing was sent, and the
// failure result leaves no sent set to describe.
void MeasurementSenderTask::OnDroppedAshore(const AshoreCycle& cycle) const {
  const MeasurementSet* none = nullptr;
  (void)outputs::ReportOutput(
      *parts_.registry,
      Fail(fmt::format("the AMQP backlog is full: dropped the oldest waiting cycle, sequence number {}",
                       cycle.sequence_number)),
      AmqpReport(cycle.sequence_number, none));
}

// Lists the buffered contexts in order of arrival and then the state, if it is valid: two contexts
// and a valid state make three sets. `sets` belongs to the caller, whose trace line reads it after
// the send. The gateway queue is dereferenced unchecked, so this may run only when there is one.
Result<void> MeasurementSenderTask::SendViaRest(const MeasurementSet* current_state,
                                                const std::vector<MeasurementSet>& event_contexts,
                                                std::int64_t sequence_number,
                                                std::vector<const MeasurementSet*>& sets,
                                                std::stop_token stop) const {
  logging::Trace("Sending periodic combined measurement state via REST");
  // The state is sent by reference: copying a large store once per cycle is enough.
  sets.reserve(event_contexts.size() + 1);
  for (const MeasurementSet& set : event_contexts) sets.push_back(&set);
  if (current_state != nullptr && current_state->IsValid()) sets.push_back(current_state);
  return SendMeasurementsViaRest(sets, parts_.enumeration, parts_.enumeration_version,
                                 *parts_.configuration_handler, rolling_stock_number_, sequence_number,
                                 *parts_.vx_channel, stop);
}

// Chooses the one set that AMQP carries. A tick sends the state and never the buffered contexts; a
// cycle outside the ticks sends its single context. Anything else, such as a tick with an invalid
// state, yields the default set, which is left to the emptiness check in SendMeasurementsViaAmqp.
const MeasurementSet& MeasurementSenderTask::AmqpSet(const MeasurementSet* current_state,
                                                     const std::vector<MeasurementSet>& event_contexts,
                                                     bool periodic) const {
  // Static, so that the returned reference stays good after the call.
  static const MeasurementSet kEmptySet;
  if (periodic && current_state != nullptr && current_state->IsValid()) {
    logging::Trace("Sending periodic measurement state via AMQP");
    return *current_state;
  }
  if (!periodic && event_contexts.size() == 1) {
    logging::Trace("Sending event context measurement via AMQP");
    return event_contexts.front();
  }
  logging::Debug("No valid conditions to send measurements via AMQP");
  return kEmptySet;
}

// Reads the number from parts_, as the parameter has been moved from, so parts_ must be declared
// first. A number given in the parts takes precedence over the platform's.
MeasurementSender::MeasurementSender(MeasurementSenderParts parts)
    : parts_(std::move(parts)),
      rolling_stock_number_(parts_.rolling_stock_number ? *parts_.rolling_stock_number
                                                        : platform::rollingstock::GetRollingStockNumber()) {}

std::unique_ptr<MeasurementSender> NewMeasurementSender(MeasurementSenderParts parts) {
  return std::make_unique<MeasurementSender>(std::move(parts));
}

Result<void> MeasurementSender::Start(std::chrono::nanoseconds interval,
                                      std::int64_t event_contexts_per_interval) {
  if (interval <= std::chrono::nanoseconds::zero())
    return Fail("measurement interval must be greater than zero");
  return StartTask(interval, nullptr, event_contexts_per_interval);
}

// Ticks come from the caller's queue instead of a timer. Run then creates no Ticker, so the zero
// interval passed on is never used.
Result<void> MeasurementSender::StartWithTicksForTest(std::shared_ptr<Channel<Time>> ticks,
                                                      std::int64_t event_contexts_per_interval) {
  if (ticks == nullptr) return Fail("measurement sender is missing its tick queue");
  return StartTask(std::chrono::nanoseconds::zero(), std::move(ticks), event_contexts_per_interval);
}

Result<void> MeasurementSender::StartTask(std::chrono::nanoseconds interval,
                                          std::shared_ptr<Channel<Time>> ticks,
                                          std::int64_t event_contexts_per_interval) {
  // A jthread stays joinable until it is joined, so after one start Stop must be called before the
  // next. This also keeps task_ from being replaced while a thread uses it.
  if (thread_.joinable()) return Fail("measurement sender is already running");
  // The gateway queue, the AMQP connection and the event-context queue are not required here: the
  // code below and Run work without them.
  const std::pair<bool, const char*> required[] = {
      {parts_.registry != nullptr, "chain-monitoring registry"},
      {parts_.store != nullptr, "store"},
      {parts_.configuration_handler != nullptr, "configuration handler"},
      {parts_.measurement_channel != nullptr, "measurement queue"},
      {parts_.variable_stream_status_channel != nullptr, "status queue"},
  };
  for (const auto& [present, name] : required) {
    if (!present) return Fail(fmt::format("measurement sender is missing its {}", name));
  }
  AshoreHandOff ashore;
  // Handing over makes sense only with both outputs. With AMQP alone the hooks stay empty, and the
  // sender's own thread does each AMQP send.
  if (parts_.vx_channel != nullptr && parts_.amqp_connection != nullptr) {
    ashore = {.hand_on = [this](AshoreCycle cycle) { HandOn(std::move(cycle)); },
              .wait_until_sent = [this](std::stop_token stop) { return WaitUntilSent(stop); }};
  }
  // Noted before `ashore` is moved into the task, after which it can no longer be asked.
  const bool ashore_task = static_cast<bool>(ashore.hand_on);
  // Must be in place before either thread starts, since both use task_ without checking it.
  task_ = std::make_unique<MeasurementSenderTask>(parts_, rolling_stock_number_, event_contexts_per_interval,
                                                  &MinuteTally::Clock::now, std::move(ashore));
  if (ashore_task) {
    ashore_thread_ = std::jthread([this](std::stop_token stop) { SendCyclesAshore(std::move(stop)); });
  }
  thread_ = std::jthread([this, interval, ticks = std::move(ticks)](std::stop_token stop) mutable {
    Run(std::move(stop), interval, std::move(ticks));
  });
  return {};
}

// The sender thread is joined first because it is the one that hands cycles on; after that nothing
// is added to the backlog while the second thread ends and the rest is drained. A repeated call
// finds nothing to join.
void MeasurementSender::Stop() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
  ashore_thread_.request_stop();
  if (ashore_thread_.joinable()) ashore_thread_.join();
  // What the AMQP task never took is dropped with the rest of the queues; Start begins afresh.
  std::size_t discarded = 0;
  while (ashore_backlog_.TryReceive()) ++discarded;
  if (discarded > 0) logging::Warn("Discarded {} measurement cycles waiting for AMQP at stop", discarded);
  platform::base::MutexLock lock(ashore_mutex_);
  // Cycles discarded here or by the second thread never went through CycleDone. Without the reset,
  // WaitUntilSent would, after a new start, wait for a count that cannot reach zero.
  ashore_pending_ = 0;
}

void MeasurementSender::SendCyclesAshore(std::stop_token stop) {
  while (!stop.stop_requested()) {
    std::optional<AshoreCycle> cycle = ashore_backlog_.Receive(stop);
    if (!cycle || stop.stop_requested()) return;  // a taken cycle is discarded like the queued ones
    (void)task_->OnAshore(*cycle);                // logged and counted there
    // Called whether or not the send succeeded; a failed cycle that stayed pending would block
    // WaitUntilSent until stop.
    CycleDone();
  }
}

void MeasurementSender::HandOn(AshoreCycle cycle) {
  {
    platform::base::MutexLock lock(ashore_mutex_);
    // Counted before it is queued: the second thread could otherwise finish the cycle first and
    // take the count below zero.
    ++ashore_pending_;
  }
  // A slow broker never holds up the gateway: the oldest waiting cycle makes room for this one.
  while (!ashore_backlog_.TrySend(cycle)) {
    // Between the refused TrySend and this call the second thread may have emptied a place itself.
    // Then nothing is dropped and the loop simply tries again. With a full backlog of cycles 4 and
    // 5, a new 6 pushes out 4 and leaves 5, 6.
    if (std::optional<AshoreCycle> oldest = ashore_backlog_.TryReceive()) {
      task_->OnDroppedAshore(*oldest);
      CycleDone();
    }
  }
}

void MeasurementSender::CycleDone() {
  {
    platform::base::MutexLock lock(ashore_mutex_);
    // Changed under the mutex, so a waiter cannot check the old count and then miss the
    // notification sent after it.
    --ashore_pending_;
  }
  ashore_done_.notify_all();
}

bool MeasurementSender::WaitUntilSent(const std::stop_token& stop) {
  // A stop request wakes the wait; the callback takes the mutex so the wake-up cannot fall between the
  // check of the stop request and the wait.
  const std::stop_callback wake_on_stop(stop, [this]() EXCLUDES(ashore_mutex_) {
    platform::base::MutexLock lock(ashore_mutex_);
    ashore_done_.notify_all();
  });
  platform::base::MutexLock lock(ashore_mutex_);
  lock.Wait(ashore_done_,
            [&]() REQUIRES(ashore_mutex_) { return ashore_pending_ == 0 || stop.stop_requested(); });
  // Judged by the count and not by what ended the wait: if the last cycle finished as the stop
  // came, the result is still true.
  return ashore_pending_ == 0;
}

// Before the first start there is no task and a default state is returned. Stop keeps the task, so
// the last state can still be read afterwards.
SendingState MeasurementSender::State() const { return task_ != nullptr ? task_->State() : SendingState(); }

namespace {

// The queues of the sender's wait, by their position in the WaitAny call.
enum class Ready : std::size_t { kStatus = 0, kEventContext = 1, kMeasurement = 2, kTick = 3 };

}  // namespace

void MeasurementSender::Run(std::stop_token stop, std::chrono::nanoseconds interval,
                            std::shared_ptr<Channel<Time>> ticks) {
  using Clock = Ticker::Clock;
  std::optional<Ticker> ticker;
  if (ticks == nullptr) ticker.emplace(std::chrono::duration_cast<Clock::duration>(interval), Clock::now());
  // A queue that is closed and drained is dropped from the wait: it would be ready for ever.
  Channel<Status>* statuses = parts_.variable_stream_status_channel.get();
  Channel<EventContext>* contexts = parts_.event_context_channel.get();
  Channel<Measurement>* values = parts_.measurement_channel.get();
  Channel<Time>* manual_ticks = ticks.get();
  std::vector<Measurement> batch;
  for (;;) {
    // With manual ticks there is no timer, and the far deadline leaves only the queues and a stop
    // to end the wait.
    const auto deadline = ticker ? ticker->Deadline() : Clock::time_point::max();
    // In the order of Ready: WaitAny reports the ready queue by its position.
    const auto ready = platform::base::WaitAny(stop, deadline, statuses, contexts, values, manual_ticks);
    // Checked before anything is taken from a queue, so items that are ready when the stop arrives
    // are left there.
    if (stop.stop_requested()) break;
    if (!ready) {
      // No queue was ready, so the deadline may have passed. A tick runs only if the ticker
      // confirms it; otherwise the loop waits again.
      if (ticker && ticker->Take(Clock::now())) {
        task_->OnSkippedCycles(ticker->Missed());
        task_->OnTick(Time::Now(), stop);
      }
      continue;
    }
    switch (static_cast<Ready>(*ready)) {
      case Ready::kStatus:
        // Receiving comes before the check for closing, so a closed queue still gives up what it
        // holds. Only an empty and closed one is set to null, which keeps the positions of the
        // other queues and so the meaning of Ready.
        if (auto status = statuses->TryReceive()) {
          task_->OnStatus(*status);
        } else if (statuses->IsClosed()) {
          statuses = nullptr;
        }
        break;
      case Ready::kEventContext:
        if (auto context = contexts->TryReceive()) {
          task_->OnEventContext(*context, stop);
        } else if (contexts->IsClosed()) {
          contexts = nullptr;
        }
        break;
      case Ready::kMeasurement:
        // Values arrive in bursts: take what has piled up in one go.
        if (values->TryReceiveAll(batch) > 0) {
          // The values are moved into the store one by one; clearing the batch afterwards keeps
          // its storage for the next burst.
          for (Measurement& value : batch) task_->OnMeasurement(std::move(value));
          batch.clear();
        } else if (values->IsClosed()) {
          values = nullptr;
        }
        break;
      case Ready::kTick:
        if (auto tick = manual_ticks->TryReceive()) {
          // Uses the time that came through the queue, not the current one, so the caller decides
          // the timestamp of the cycle.
          task_->OnTick(*tick, stop);
        } else if (manual_ticks->IsClosed()) {
          manual_ticks = nullptr;
        }
        break;
    }
  }
  // What was counted since the last summaries is not left unsaid.
  task_->ReportSummaries(/*at_stop=*/true);
}

}  // namespace qel::streams
