// EventStreamHandler: serves the Diagbox's event stream, one long-lived POST whose body carries the
// condition-monitoring events as groups of lines:
//
//   event line                  (event_line.hpp)
//   variable lines, optional    the event's context: measurements taken when it opened (variable_line.hpp)
//   blank line                  ends the event; the end of the body does too
//
// Every event that parses is counted ("events_received_ok"; failures "events_received_nok", under the
// chain-monitoring title "FromRS_Diagbox"), checked against the sequence number of the event before it
// ("events_sequence_nok" when it does not follow by exactly 1) and handed to the event forwarder on the
// event queue; a non-empty context follows it on the event-context queue. Context lines are collected
// only for an event with a start time and no close time, and only when the event-context queue exists; a
// later value of the same variable replaces an earlier one. At most max_context_lines context lines are read
// per event: the lines beyond are ignored (one warning per event), and the event and its context so far are
// still handed on. Full queues block the reading, and so the
// Diagbox. Only one stream may be open at a time.
//
// Answers: OPTIONS 200 without touching the status; 429 while a stream is active; 200 at the normal end
// of the body (status idle); 400 on a read error such as a line longer than 64 KiB, the open event being
// dropped (status failed); 503 when a queue was closed because the service is shutting down (status
// failed).
//
// Ownership and threads: start-up creates one handler for the route and shares it with the HTTP server,
// whose connection threads call ServeHttp, GetStatus and SetStatus concurrently. The stored sequence number
// lives as long as the handler, across streams. The handler shares ownership of its queues and of the
// chain-monitoring registry it counts in.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/base/channel.hpp"
#include "platform/base/mutex.hpp"
#include "platform/base/thread_annotations.hpp"
#include "platform/chainmonitoring/registry.hpp"
#include "platform/http/handler.hpp"
#include "service/streams/event.hpp"
#include "service/streams/status.hpp"
#include "service/streams/stream_status.hpp"

namespace qel::streams {

class EventStreamHandler : public platform::http::Handler {
 public:
  // The context lines read per event unless configured otherwise.
  static constexpr std::int64_t kDefaultMaxContextLines = 10000;

  // `registry` counts the events received and out of sequence; never null. Each queue may be null: without
  // an event queue events are not handed on, without an event-context queue no context lines are collected,
  // without a status queue status changes are reported nowhere. `max_context_lines` of 0 or less: no limit.
  EventStreamHandler(std::shared_ptr<platform::chainmonitoring::ChainMonitoring> registry,
                     std::shared_ptr<platform::base::Channel<Event>> event_channel,
                     std::shared_ptr<platform::base::Channel<EventContext>> event_context_channel,
                     std::shared_ptr<platform::base::Channel<Status>> status_channel,
                     Status status = kStatusIdle, std::int64_t sequence_number = 0,
                     std::int64_t max_context_lines = kDefaultMaxContextLines);

  // Serves one request; a POST returns when its body has ended (or failed, or a queue was closed).
  void ServeHttp(platform::http::ResponseWriter& writer, platform::http::Request& request) override;

  Status GetStatus() const;
  // The status and since when, for the operator's status page; never waits.
  StreamStatus::Now CurrentStatus() const { return status_.Current(); }
  // Stores `status` and, when there is a status queue, sends it there while holding the write lock. A
  // closed status queue drops the report.
  void SetStatus(Status status);

 private:
  // The state of one stream being read; defined in the source file.
  class Stream;

  // Stores `sequence_number` as that of the last accepted event; true when it follows the one stored
  // before by exactly 1 (computed with wrap-around, so extreme numbers cannot overflow).
  bool AcceptSequenceNumber(std::int64_t sequence_number) EXCLUDES(sequence_lock_);

  const std::shared_ptr<platform::chainmonitoring::ChainMonitoring> registry_;
  const std::shared_ptr<platform::base::Channel<Event>> event_channel_;
  const std::shared_ptr<platform::base::Channel<EventContext>> event_context_channel_;
  const std::int64_t max_context_lines_;  // 0: no limit
  StreamStatus status_;

  mutable platform::base::Mutex sequence_lock_;
  std::int64_t sequence_number_ GUARDED_BY(sequence_lock_);
};

}  // namespace qel::streams
