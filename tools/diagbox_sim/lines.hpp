// The Diagbox's text lines and the simulated data that fills them.
//
// Line forms (fields separated by ",", no quoting):
//   variable line:     name,value,timestamp    timestamp = Unix time in milliseconds, 13 digits
//   event line:        id,start_ms,close_ms,latitude,longitude,unused,speed,sequence   (8 fields; empty
//                      close time while the event is open)
//   counter line:      name,value,unit         (the service requires a third field and ignores it)
//   open-event line:   the event line of an event that is open
// An event on the event stream is its event line, then its context (variable lines, only for an event that
// opens), then a blank line.
//
// VariableGenerator and EventModel produce plausible, changing data. A VariableGenerator belongs to one
// task. EventModel is shared by the event stream and the open-event snapshots and may be called from any
// thread (one mutex, taken briefly).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/mutex.hpp"

namespace diagbox_sim {

// Current Unix time in milliseconds.
std::int64_t NowMs();

void AppendVariableLine(std::string& out, std::string_view name, std::string_view value, std::int64_t ms);

struct EventRecord {
  std::string id;
  std::int64_t start_ms = 0;
  std::optional<std::int64_t> close_ms;  // absent while the event is open
  double latitude = 0;
  double longitude = 0;
  double speed = 0;
  std::int64_t sequence = 0;
};

// The 8-field event line, without a line end.
void AppendEventLine(std::string& out, const EventRecord& event);

// The event, its context lines when `context_lines` > 0 and the event opens, and the closing blank line.
// Returns the number of lines appended.
std::size_t AppendEventBlock(std::string& out, const EventRecord& event, int context_lines);

void AppendCounterLine(std::string& out, std::string_view name, std::string_view value,
                       std::string_view unit);

// Values of `count` variables named DB_VAR_0 ... DB_VAR_<count-1>, taken in turn.
class VariableGenerator {
 public:
  explicit VariableGenerator(int count) : count_(count < 1 ? 1 : count) {}

  // Appends the next variable's line with its line feed.
  void AppendNext(std::string& out, std::int64_t now_ms);

 private:
  int count_;
  std::uint64_t step_ = 0;
};

// A small fleet of condition-monitoring events that open and close in turn: each step takes the next of
// kEventIds identifiers and opens it when it is closed, or closes it when it is open. Sequence numbers
// count from 1.
class EventModel {
 public:
  static constexpr int kEventIds = 8;

  // The next event: an opening (no close time) or a closing of an event opened earlier.
  EventRecord Next(std::int64_t now_ms) EXCLUDES(mutex_);

  // Opens `count` events without sending them, for open-event snapshots while no event stream runs.
  void Seed(int count, std::int64_t now_ms) EXCLUDES(mutex_);

  // The events open now, in the order of their identifiers.
  std::vector<EventRecord> OpenEvents() const EXCLUDES(mutex_);

 private:
  mutable platform::base::Mutex mutex_;
  std::vector<std::optional<EventRecord>> open_ GUARDED_BY(mutex_) =
      std::vector<std::optional<EventRecord>>(kEventIds);
  std::uint64_t step_ GUARDED_BY(mutex_) = 0;
  std::int64_t sequence_ GUARDED_BY(mutex_) = 0;  // the last number used
};

}  // namespace diagbox_sim
