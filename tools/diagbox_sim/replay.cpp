/*
 * Plays session items in order on one thread, sharing it between two streams and the single posts.
 * Stream lines gather in buffers that go out before a wait, before a post, when a chunk is full or
 * at the end. While waiting, the replayer also watches both sockets, so a refused stream is
 * recorded without holding up the other. A stop leaves the loop but still passes through Finish.
 */
#include "diagbox_sim/replay.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "diagbox_sim/recorded_stream.hpp"
#include "diagbox_sim/snapshots.hpp"
#include "diagbox_sim/stream_task.hpp"

namespace diagbox_sim {

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t CountLines(const std::string& text) {
  return static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

class Replayer {
 public:
  explicit Replayer(const RunContext& context)
      : context_(context), variables_(context, Endpoint::kVariables), events_(context, Endpoint::kEvents) {}

  // Sends the buffered stream text and waits until `due`, taking the answers that streams get early.
  // False when a stop was requested.
  bool WaitFor(Clock::time_point due) {
    for (;;) {
      FlushStreams();
      switch (context_.cancellation.WaitUntil(due, {variables_.Fd(), events_.Fd()})) {
        case Cancellation::Wake::kDeadline:
          return true;
        case Cancellation::Wake::kStopped:
          return false;
        // This break leaves the switch, not the loop. Once the answer is taken the stream's Fd is
        // -1, so that socket does not wake the next wait.
        case Cancellation::Wake::kReadable:
          break;  // FlushStreams takes the early answer and ends that stream
      }
    }
  }

  void Play(const SessionItem& item) {
    switch (item.kind) {
      case SessionKind::kVariable:
        AddLine(variables_, item.text, 1);
        break;
      case SessionKind::kEvent:
        AddLine(events_, item.text, 1);
        break;
      case SessionKind::kContext:
      case SessionKind::kEndEvent:
        // Context and end lines belong to an event and are not items themselves: one context, one
        // event and one end line add 1 item and 3 lines.
        AddLine(events_, item.text, 0);
        break;
      case SessionKind::kConfiguration:
        // Buffered lines come earlier in the session, so they must be written before this request
        // is posted.
        FlushStreams();
        PostRecorded(context_, Endpoint::kConfiguration, ConfigurationBody(item.text));
        break;
      case SessionKind::kCounters:
      case SessionKind::kOpenEvents: {
        FlushStreams();
        const std::uint64_t lines = CountLines(item.text);
        PostRecorded(context_,
                     item.kind == SessionKind::kCounters ? Endpoint::kCounters : Endpoint::kOpenEvents,
                     PostBody{item.text, lines, lines});
        break;
      }
    }
  }

  void Finish() {
    variables_.Finish();
    events_.Finish();
  }

 private:
  void AddLine(RecordedStream& stream, const std::string& line, std::uint64_t items) {
    if (!stream.Ready()) return;
    stream.Buffer() += line;
    stream.Buffer() += '\n';
    stream.Counted(items, 1);
    // Bounds the buffer when lines follow each other without a wait. The result can be ignored, as
    // Ready refuses the next line once the stream has ended.
    if (stream.Buffered() >= kChunkBytes) stream.Flush();
  }

  void FlushStreams() {
    variables_.Flush();
    events_.Flush();
  }

  const RunContext& context_;
  RecordedStream variables_;
  RecordedStream events_;
};

}  // namespace

void RunReplay(const RunContext& context, const std::vector<SessionItem>& items, bool as_fast_as_possible) {
  Replayer replayer(context);
  const Clock::time_point start = Clock::now();
  for (const SessionItem& item : items) {
    if (context.cancellation.StopRequested()) break;
    // Offsets count from one fixed start, so delays do not add up. With offsets 0, 100 ms and 100
    // ms, the second item waits and thereby flushes the first; the third is already due and joins
    // the second's buffer if both go to the same stream.
    if (!as_fast_as_possible && Clock::now() < start + item.offset &&
        !replayer.WaitFor(start + item.offset)) {
      break;
    }
    replayer.Play(item);
  }
  replayer.Finish();
}

}  // namespace diagbox_sim
