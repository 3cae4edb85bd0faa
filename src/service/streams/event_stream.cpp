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

class EventStreamHandler::Stream {
 public:
  // How a stream ended without a read error.
  enum class Ending { kBodyEnded, kQueueClosed };

  explicit Stream(EventStreamHandler& handler) : Stream(handler, chainmonitoring::Get()) {}
  Stream(EventStreamHandler& handler, const std::shared_ptr<chainmonitoring::ChainMonitoring>& registry)
      : handler_(handler),
        received_ok_(registry, "events_received_ok"),
        received_nok_(registry, "events_received_nok"),
        sequence_nok_(registry, "events_sequence_nok") {}

  // Reads `body` to its end. On a read error the open event is dropped.
  base::Result<Ending> Run(base::ByteSource& body) {
    base::LineReader reader(body);
    for (;;) {
      base::Result<std::optional<std::string_view>> next = reader.Next();
      if (!next) return base::Fail(std::move(next.error()));
      if (!next->has_value()) return HandOn() ? Ending::kBodyEnded : Ending::kQueueClosed;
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
    base::Result<Event> event = parseEventLine(line);
    if (!event) {
      logging::WithError(event.error()).Warn("Error parsing event line \"{}\"", line);
      received_nok_.Increment();
      return;
    }
    received_ok_.Increment();
    if (!handler_.AcceptSequenceNumber(event->SequenceNumber)) sequence_nok_.Increment();
    open_ = std::move(*event);
  }

  void OnContextLine(std::string_view line) {
    // Counted whether or not the context is collected: the limit bounds the work spent on one event.
    if (handler_.maxContextLines_ > 0 && ++contextLines_ > handler_.maxContextLines_) {
      if (contextLines_ == handler_.maxContextLines_ + 1) {
        logging::Warn("Event {} has more than {} context lines, ignoring the rest", open_->EventId,
                      handler_.maxContextLines_);
      }
      return;
    }
    if (!open_->StartTime || open_->CloseTime || handler_.eventContextChannel_ == nullptr) return;
    base::Result<measurements::Measurement> measurement = parseVariableLine(line);
    if (!measurement) {
      logging::WithError(measurement.error()).Warn("Error on item \"{}\"", line);
      return;
    }
    auto [entry, inserted] = context_.try_emplace(measurement->Name);
    if (!inserted) {
      logging::Warn("Duplicate measurement found in event context for {}: {}", open_->EventId,
                    measurement->Name);
    }
    entry->second = std::move(*measurement);
  }

  // Sends the open event, then its context if it has one, and starts afresh with no open event. False
  // when a queue was closed.
  bool HandOn() {
    std::optional<Event> event = std::exchange(open_, std::nullopt);
    std::unordered_map<std::string, measurements::Measurement> collected = std::exchange(context_, {});
    contextLines_ = 0;
    if (!event) return true;
    std::optional<EventContext> context = MakeContext(*event, std::move(collected));
    if (handler_.eventChannel_ != nullptr && !handler_.eventChannel_->Send(std::move(*event))) return false;
    if (context && !handler_.eventContextChannel_->Send(std::move(*context))) return false;
    return true;
  }

  // The context of `event` when there is one to send.
  std::optional<EventContext> MakeContext(
      const Event& event, std::unordered_map<std::string, measurements::Measurement> collected) {
    if (handler_.eventContextChannel_ == nullptr || !event.StartTime || collected.empty()) {
      return std::nullopt;
    }
    EventContext context{.EventId = event.EventId, .Timestamp = *event.StartTime, .Measurements = {}};
    context.Measurements.reserve(collected.size());
    for (auto& [name, measurement] : collected) context.Measurements.push_back(std::move(measurement));
    return context;
  }

  EventStreamHandler& handler_;
  const DiagboxRate received_ok_;
  const DiagboxRate received_nok_;
  const DiagboxRate sequence_nok_;
  std::optional<Event> open_;  // the event whose lines are being read
  std::unordered_map<std::string, measurements::Measurement> context_;  // the open event's, by name
  std::int64_t contextLines_ = 0;  // the context lines read for the open event
};

EventStreamHandler::EventStreamHandler(std::shared_ptr<base::Channel<Event>> eventChannel,
                                       std::shared_ptr<base::Channel<EventContext>> eventContextChannel,
                                       std::shared_ptr<base::Channel<Status>> statusChannel, Status status,
                                       std::int64_t sequenceNumber, std::int64_t maxContextLines)
    : eventChannel_(std::move(eventChannel)),
      eventContextChannel_(std::move(eventContextChannel)),
      maxContextLines_(maxContextLines > 0 ? maxContextLines : 0),
      status_(std::move(statusChannel), status),
      sequenceNumber_(sequenceNumber) {}

void EventStreamHandler::ServeHTTP(http::ResponseWriter& writer, http::Request& request) {
  if (request.Method() == "OPTIONS") return;
  if (!status_.TryOpen("Opening event stream")) {
    logging::Warn("Event stream requested, but stream already active");
    writer.WriteHeader(429);
    return;
  }
  const base::Result<Stream::Ending> ending = Stream(*this).Run(request.Body());
  if (!ending) {
    logging::WithError(ending.error()).Warn("Event stream terminated with error");
    writer.WriteHeader(400);
    setStatus(StatusFailed);
  } else if (*ending == Stream::Ending::kQueueClosed) {
    logging::Debug("Event stream stopped, the service is shutting down");
    setStatus(StatusFailed);
    writer.WriteHeader(503);
  } else {
    logging::Debug("Event stream terminated gracefully");
    setStatus(StatusIdle);
  }
}

Status EventStreamHandler::getStatus() const { return status_.Get(); }

void EventStreamHandler::setStatus(Status status) { status_.Set(status); }

bool EventStreamHandler::AcceptSequenceNumber(std::int64_t sequenceNumber) {
  platform::base::MutexLock lock(sequenceLock_);
  const std::uint64_t step =
      static_cast<std::uint64_t>(sequenceNumber) - static_cast<std::uint64_t>(sequenceNumber_);
  sequenceNumber_ = sequenceNumber;
  return step == 1;
}

}  // namespace qel::streams
