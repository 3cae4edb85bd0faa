// VariableStreamHandler: serves the Diagbox's variable stream, one long-lived POST whose body carries one
// variable value per line ("name,value,timestamp", see variable_line.hpp).
//
// The handler reads the body line by line as it arrives, trims each line, counts it as good or bad under
// the chain-monitoring title "FromRS_Diagbox" (rates "variables_received_ok" and "variables_received_nok")
// and puts every good line's Measurement on the measurement queue. A full queue blocks the reading and so,
// through the HTTP connection, the Diagbox: that is the intended back-pressure. Only one stream may be
// open at a time; a second POST is answered 429. Every change of the stream's Status is also sent on the
// status queue, from which the measurement sender learns whether the Diagbox is delivering.
//
// Answers: OPTIONS 200 without touching the status; 429 while a stream is active; 200 at the normal end
// of the body (status idle); 400 on a read error such as a line longer than 64 KiB (status failed); 503
// when the measurement queue was closed because the service is shutting down (status failed).
//
// Ownership and threads: start-up creates one handler for the route and shares it with the HTTP server,
// whose connection threads call ServeHttp, GetStatus and SetStatus concurrently. The handler shares
// ownership of its queues (their consumer is the measurement sender's task) and of the chain-monitoring
// registry it counts in.
#pragma once

#include <memory>

#include "platform/base/channel.hpp"
#include "platform/base/error.hpp"
#include "platform/chainmonitoring/registry.hpp"
#include "platform/http/handler.hpp"
#include "service/measurements/measurement.hpp"
#include "service/streams/status.hpp"
#include "service/streams/stream_status.hpp"

namespace qel::streams {

class VariableStreamHandler : public platform::http::Handler {
 public:
  // `registry` counts the lines received; never null. `status_channel` may be null: then status changes
  // are reported nowhere. A null `measurement_channel` counts the lines without handing them on.
  VariableStreamHandler(
      std::shared_ptr<platform::chainmonitoring::ChainMonitoring> registry,
      std::shared_ptr<platform::base::Channel<measurements::Measurement>> measurement_channel,
      std::shared_ptr<platform::base::Channel<Status>> status_channel, Status status = kStatusIdle);

  // Serves one request; a POST returns when its body has ended (or failed, or the queue was closed).
  void ServeHttp(platform::http::ResponseWriter& writer, platform::http::Request& request) override;

  Status GetStatus() const;
  // The status and since when, for the operator's status page; never waits.
  StreamStatus::Now CurrentStatus() const { return status_.Current(); }
  // Stores `status` and sends it on the status queue while holding the write lock, so that the reports
  // arrive in the order of the changes; a full status queue delays status changes and reads. A closed
  // status queue drops the report.
  void SetStatus(Status status);

 private:
  // How a stream ended without a read error.
  enum class Ending { kBodyEnded, kQueueClosed };

  // Reads, counts and queues the lines of `body`; the read error, if any.
  platform::base::Result<Ending> ReadLines(platform::base::ByteSource& body);
  void Finish(platform::http::ResponseWriter& writer, const platform::base::Result<Ending>& ending);

  const std::shared_ptr<platform::chainmonitoring::ChainMonitoring> registry_;
  const std::shared_ptr<platform::base::Channel<measurements::Measurement>> measurement_channel_;
  StreamStatus status_;
};

}  // namespace qel::streams
