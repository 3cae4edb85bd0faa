/*
 * Takes one stream from request to answer: ServeHttp claims the single active slot, ReadLines
 * turns the body into queued measurements until something ends it, and Finish turns that ending
 * into a status, a log line and an answer. The claim is given up in Finish, so each way out of
 * ReadLines has to lead there. A bad line is no ending; it is logged, counted and skipped.
 */
#include "service/streams/variable_stream.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/line_reader.hpp"
#include "platform/chainmonitoring/registry.hpp"
#include "platform/logging/log.hpp"
#include "service/streams/diagbox_rate.hpp"
#include "service/streams/text.hpp"
#include "service/streams/variable_line.hpp"

namespace qel::streams {
namespace {

namespace base = platform::base;
namespace chainmonitoring = platform::chainmonitoring;
namespace http = platform::http;
namespace logging = platform::logging;

}  // namespace

// The initial status is stored without a report; the status queue hears of changes made later.
VariableStreamHandler::VariableStreamHandler(
    std::shared_ptr<chainmonitoring::ChainMonitoring> registry,
    std::shared_ptr<base::Channel<measurements::Measurement>> measurement_channel,
    std::shared_ptr<base::Channel<Status>> status_channel, Status status)
    : registry_(std::move(registry)),
      measurement_channel_(std::move(measurement_channel)),
      status_(std::move(status_channel), status) {}

// Only OPTIONS is told apart; a request with any other method is served as a stream.
void VariableStreamHandler::ServeHttp(http::ResponseWriter& writer, http::Request& request) {
  if (request.Method() == "OPTIONS") return;
  // Refusing must leave the status as it is, since it belongs to the stream already running; going
  // through Finish here would free the slot under it.
  if (!status_.TryOpen("Opening variable stream")) {
    logging::Warn("Variable stream requested, but stream already active");
    writer.WriteHeader(429);
    return;
  }
  // Values are sampled once per measurement interval, so a line may wait a moment to be read together
  // with the ones after it: a steady stream then costs a few wake-ups per second, not one per line.
  request.BatchBodyReads();
  // ReadLines returns only when the stream is over, so this thread is held, and the status stays
  // active, for that whole time.
  Finish(writer, ReadLines(request.Body()));
}

Status VariableStreamHandler::GetStatus() const { return status_.Get(); }

// Unlike TryOpen it does not look at the current status: setting idle or failed while a stream is
// being read lets a second one open.
void VariableStreamHandler::SetStatus(Status status) { status_.Set(status); }

base::Result<VariableStreamHandler::Ending> VariableStreamHandler::ReadLines(base::ByteSource& body) {
  const DiagboxRate received_ok(registry_, "variables_received_ok");
  const DiagboxRate received_nok(registry_, "variables_received_nok");
  base::LineReader reader(body);
  for (;;) {
    base::Result<std::optional<std::string_view>> next = reader.Next();
    // The error is tested first, because the optional inside can be read only when there is none;
    // an empty optional then means the end of the body.
    if (!next) return base::Fail(std::move(next.error()));
    if (!next->has_value()) return Ending::kBodyEnded;
    // A view, not a copy. The Measurement made from it holds its own strings, so what is queued
    // does not depend on the line.
    const std::string_view line = TrimSpace(**next);
    base::Result<measurements::Measurement> measurement = ParseVariableLine(line);
    if (!measurement) {
      // An empty line ends up here too, as one token instead of three.
      logging::WithError(measurement.error()).Warn("Error on item \"{}\"", line);
      received_nok.Increment();
      continue;
    }
    // Counted before queueing, so the good line that meets a closed queue is included.
    received_ok.Increment();
    if (measurement_channel_ != nullptr && !measurement_channel_->Send(std::move(*measurement))) {
      return Ending::kQueueClosed;
    }
  }
}

// Each branch sets the status before it writes the answer, so a client that has its answer and
// posts again is not refused because of this stream. The price is that a full status queue also
// holds up the answer.
void VariableStreamHandler::Finish(http::ResponseWriter& writer, const base::Result<Ending>& ending) {
  if (!ending) {
    logging::WithError(ending.error()).Warn("Variable stream terminated with error");
    SetStatus(kStatusFailed);
    writer.WriteHeader(400);
  } else if (*ending == Ending::kQueueClosed) {
    logging::Debug("Variable stream stopped, the service is shutting down");
    SetStatus(kStatusFailed);
    writer.WriteHeader(503);
  } else {
    logging::Debug("Variable stream terminated gracefully");
    SetStatus(kStatusIdle);
    writer.WriteHeader(200);
  }
}

}  // namespace qel::streams
