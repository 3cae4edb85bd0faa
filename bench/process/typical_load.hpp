// TypicalLoad: the Diagbox's typical load for the shore-outage benchmark, written by two threads of its
// own into two streams of the service (diagbox_stream.hpp):
//   - /events/stream: one event every 500 ms, "BENCH_EVENT_<n>" with n = 1, 2, ... also as its sequence
//     number, each a closed event (start and close time) ending with its blank line, so the service hands
//     it on the moment it is written;
//   - /variables/stream: 1,000 values a second, DB_VAR_0 ... DB_VAR_999 in turn, 100 lines every 100 ms.
// Every write is timed; every event's write is kept with its number and the moment just before it.
//
// Owned by the benchmark's main thread, which calls every member. The load threads share only the state
// guarded by mutex_ with it; Stop (or the destructor) stops and joins them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/error.hpp"
#include "process/diagbox_stream.hpp"
#include "process/service.hpp"

namespace qel::bench {

struct WrittenEvent {
  std::int64_t number = 0;
  Clock::time_point at{};  // just before its write
};

// The writes into one stream so far.
struct WriteTimes {
  std::size_t writes = 0;
  Clock::duration longest{};
  std::size_t blocked = 0;  // writes that took longer than TypicalLoad::kBlockedLimit
};

class TypicalLoad {
 public:
  static constexpr std::chrono::milliseconds kEventPeriod{500};
  static constexpr int kVariables = 1000;
  static constexpr int kVariablesPerWrite = 100;
  static constexpr std::chrono::milliseconds kVariablePeriod{100};
  // A write that takes longer than this counts as the Diagbox being blocked.
  static constexpr std::chrono::milliseconds kBlockedLimit{100};

  // Opens both streams on the service at 127.0.0.1:`port` and starts writing, numbering the events from
  // `first_event` on.
  explicit TypicalLoad(int port, std::int64_t first_event = 1);
  TypicalLoad(const TypicalLoad&) = delete;
  TypicalLoad& operator=(const TypicalLoad&) = delete;
  ~TypicalLoad() { (void)Stop(); }

  std::vector<WrittenEvent> Events() const;
  WriteTimes EventWrites() const;
  WriteTimes VariableWrites() const;

  // Stops both threads and ends both streams. Fails with the first write that failed or an answer other
  // than 200. Idempotent.
  platform::base::Result<void> Stop();

 private:
  void WriteEvents(std::stop_token stop);
  void WriteVariables(std::stop_token stop);
  // Waits until `at`; false when the stop came first.
  bool PauseUntil(std::stop_token stop, Clock::time_point at);
  // Counts one write into `times`, or keeps its failure.
  void Note(WriteTimes& times, const platform::base::Result<Clock::duration>& took);

  DiagboxStream events_stream_;     // written by events_thread_, then ended by Stop
  DiagboxStream variables_stream_;  // written by variables_thread_, then ended by Stop

  mutable std::mutex mutex_;  // held only to append or copy the fields below
  std::vector<WrittenEvent> events_;
  const std::int64_t first_event_;  // set before the threads start
  WriteTimes event_writes_;
  WriteTimes variable_writes_;
  std::optional<platform::base::Error> failure_;
  bool stopped_ = false;  // main thread only

  std::mutex pause_mutex_;             // guards nothing: the pacing waits need a lock
  std::condition_variable_any pause_;  // never notified: a pause ends at its time or at the stop
  std::jthread events_thread_;         // started by the constructor, joined by Stop
  std::jthread variables_thread_;      // started by the constructor, joined by Stop
};

}  // namespace qel::bench
