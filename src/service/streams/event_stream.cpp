/*
 * Reads a request body as groups of lines and turns them into events and event contexts on two
 * queues. ServeHttp claims the single stream slot, runs a Stream made for that one request, and
 * maps the way it ended to a status and a response code. Within the Stream, whether an event is
 * open decides how the next line is read, and HandOn empties that state at a blank line or at the
 * end of the body. The sequence number and the status live in the handler instead, because they
 * must last from one stream to the next.
 */
#include "service/streams/event_stream.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/line_reader.hpp"
#include "platform/chainmonitoring/registry.hpp"
#include "platform/logging/log.hpp"
#include "service/streams/diagbox_rate.hpp"
#include "service/streams/event_line.hpp"
#include "service/streams/text.hpp"
#include "service/streams/variable_line.hpp"

namespace qel::streams {

namespace {

namespace base = platform::base;
namespace chainmonitoring = platform::chainmonitoring;
namespace http = platform::http;
namespace logging = platform::logging;

}  // namespace

// Holds what belongs to one body only. It keeps a reference to the handler, which must outlive it;
// ServeHttp ensures that by using the Stream as a temporary.
class EventStreamHandler::Stream {
 public:
  // How a stream ended without a read error.
  enum class Ending { kBodyEnded, kQueueClosed };

  explicit Stream(EventStreamHandler& handler)
      : handler_(handler),
        received_ok_(handler.registry_, "events_received_ok"),
        received_nok_(handler.registry_, "events_received_nok"),
        sequence_nok_(handler.registry_, "events_sequence_nok") {}

  // Reads `body` to its end. On a read error the open event is dropped.
  base::Result<Ending> Run(base::ByteSource& body) {
    // A line holds at most 65,535 bytes before its line feed, also the last one, which may have none.
    base::LineReader reader(body, base::LineReader::kDefaultMaxLine, base::LastLine::kNeedsRoomForLineEnd);
    for (;;) {
      base::Result<std::optional<std::string_view>> next = reader.Next();
      // Returns without HandOn, so only the event still open is lost; those ended by a blank line
      // earlier have already been sent.
      if (!next) return base::Fail(std::move(next.error()));
      if (!next->has_value()) return HandOn() ? Ending::kBodyEnded : Ending::kQueueClosed;
      // Trimming lets lines end in CR LF or be indented. It also means that a line of nothing but
      // white space ends the event.
      const std::string_view line = TrimSpace(**next);
      if (line.empty()) {
        if (!HandOn()) return Ending::kQueueClosed;
      } else if (!open_) {
        OnEventLine(line);
      } else {
        OnContextLine(line);
      }
    }
  }

 private:
  void OnEventLine(std::string_view line) {
    base::Result<Event> event = ParseEventLine(line);
    if (!event) {
      logging::WithError(event.error()).Warn("Error parsing event line \"{}\"", line);
      received_nok_.Increment();
      // No event is open after this, so the next line is read as an event line too. The context
      // lines of a rejected event therefore normally fail here as well and add to the same
      // counter.
      return;
    }
    received_ok_.Increment();
    // A gap is only counted: the event is opened and handed on all the same.
    if (!handler_.AcceptSequenceNumber(event->sequence_number)) sequence_nok_.Increment();
    open_ = std::move(*event);
  }

  void OnContextLine(std::string_view line) {
    // Counted whether or not the context is collected: the limit bounds the work spent on one event.
    if (handler_.max_context_lines_ > 0 && ++context_lines_ > handler_.max_context_lines_) {
      // True for one line per event, which keeps the log to one warning. With a limit of 2 the
      // third line warns and the fourth is skipped silently.
      if (context_lines_ == handler_.max_context_lines_ + 1) {
        logging::Warn("Event {} has more than {} context lines, ignoring the rest", open_->event_id,
                      handler_.max_context_lines_);
      }
      return;
    }
    // Leaves before parsing, so malformed lines of an event whose context is not wanted cause no
    // warnings.
    if (!open_->start_time || open_->close_time || handler_.event_context_channel_ == nullptr) return;
    base::Result<measurements::Measurement> measurement = ParseVariableLine(line);
    if (!measurement) {
      logging::WithError(measurement.error()).Warn("Error on item \"{}\"", line);
      return;
    }
    // The key is a copy of the name, so the measurement is still whole for the warning and is
    // moved only afterwards. For a known name the old entry comes back and is overwritten below.
    auto [entry, inserted] = context_.try_emplace(measurement->name);
    if (!inserted) {
      logging::Warn("Duplicate measurement found in event context for {}: {}", open_->event_id,
                    measurement->name);
    }
    entry->second = std::move(*measurement);
  }

  // Sends the open event, then its context if it has one, and starts afresh with no open event. False
  // when a queue was closed.
  bool HandOn() {
    // The state is taken out before anything is sent, so the Stream is ready for a new event on
    // every return path. Blank lines with no event open simply return true.
    std::optional<Event> event = std::exchange(open_, std::nullopt);
    std::unordered_map<std::string, measurements::Measurement> collected = std::exchange(context_, {});
    context_lines_ = 0;
    if (!event) return true;
    // Must come before the event is sent: the context copies the event's id and start time, and
    // the Send below moves the event away.
    std::optional<EventContext> context = MakeContext(*event, std::move(collected));
    if (handler_.event_channel_ != nullptr && !handler_.event_channel_->Send(std::move(*event))) return false;
    // MakeContext gives no context when the context queue is null, so the pointer needs no check
    // here.
    if (context && !handler_.event_context_channel_->Send(std::move(*context))) return false;
    return true;
  }

  // The context of `event` when there is one to send.
  std::optional<EventContext> MakeContext(
      const Event& event, std::unordered_map<std::string, measurements::Measurement> collected) {
    if (handler_.event_context_channel_ == nullptr || !event.start_time || collected.empty()) {
      return std::nullopt;
    }
    EventContext context{.event_id = event.event_id, .timestamp = *event.start_time, .measurements = {}};
    context.measurements.reserve(collected.size());
    // The measurements come out in the map's iteration order, not in the order of the lines.
    for (auto& [name, measurement] : collected) context.measurements.push_back(std::move(measurement));
    return context;
  }

  EventStreamHandler& handler_;
  const DiagboxRate received_ok_;
  const DiagboxRate received_nok_;
  const DiagboxRate sequence_nok_;
  std::optional<Event> open_;  // the event whose lines are being read
  std::unordered_map<std::string, measurements::Measurement> context_;  // the open event's, by name
  std::int64_t context_lines_ = 0;  // the context lines read for the open event
};

EventStreamHandler::EventStreamHandler(std::shared_ptr<chainmonitoring::ChainMonitoring> registry,
                                       std::shared_ptr<base::Channel<Event>> event_channel,
                                       std::shared_ptr<base::Channel<EventContext>> event_context_channel,
                                       std::shared_ptr<base::Channel<Status>> status_channel, Status status,
                                       std::int64_t sequence_number, std::int64_t max_context_lines)
    : registry_(std::move(registry)),
      event_channel_(std::move(event_channel)),
      event_context_channel_(std::move(event_context_channel)),
      max_context_lines_(max_context_lines > 0 ? max_context_lines : 0),
      status_(std::move(status_channel), status),
      sequence_number_(sequence_number) {}

void EventStreamHandler::ServeHttp(http::ResponseWriter& writer, http::Request& request) {
  if (request.Method() == "OPTIONS") return;
  // Once this succeeds, each branch below must set another status, since new streams are refused
  // for as long as the status stays active.
  if (!status_.TryOpen("Opening event stream")) {
    logging::Warn("Event stream requested, but stream already active");
    writer.WriteHeader(429);
    return;
  }
  const base::Result<Stream::Ending> ending = Stream(*this).Run(request.Body());
  if (!ending) {
    logging::WithError(ending.error()).Warn("Event stream terminated with error");
    writer.WriteHeader(400);
    SetStatus(kStatusFailed);
  } else if (*ending == Stream::Ending::kQueueClosed) {
    logging::Debug("Event stream stopped, the service is shutting down");
    SetStatus(kStatusFailed);
    writer.WriteHeader(503);
  } else {
    logging::Debug("Event stream terminated gracefully");
    SetStatus(kStatusIdle);
  }
}

Status EventStreamHandler::GetStatus() const { return status_.Get(); }

void EventStreamHandler::SetStatus(Status status) { status_.Set(status); }

bool EventStreamHandler::AcceptSequenceNumber(std::int64_t sequence_number) {
  // One lock covers the comparison and the store, so two threads cannot both compare with the same
  // old number.
  platform::base::MutexLock lock(sequence_lock_);
  // Unsigned subtraction wraps where signed subtraction would be undefined on overflow. From 3 to
  // 5 the step is 2 and the answer false; from the largest to the smallest 64-bit value the step
  // is 1 and the answer true.
  const std::uint64_t step =
      static_cast<std::uint64_t>(sequence_number) - static_cast<std::uint64_t>(sequence_number_);
  // Stored even when out of sequence, so one gap counts once: after 3, the number 5 fails, but the
  // 6 that follows it passes.
  sequence_number_ = sequence_number;
  return step == 1;
}

}  // namespace qel::streams
