// Stats: what the simulator sent to each of the Diagbox's endpoints and which answers it got, the numbers
// of the final report and of the simulated counter snapshot.
//
// Items are what the endpoint carries: variable values, events, counters, open events, configuration
// requests. Lines are the text lines of the bodies (an event with two context lines and its closing blank
// line is one item and four lines). Bytes sent count body bytes, without HTTP framing; bytes received
// count answer bodies. An endpoint's elapsed time runs from the start of its first request to the end of
// its last one (or to now, while one is open).
//
// Owned by the run; every task records into it, from any thread (one mutex, taken briefly).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "platform/base/mutex.hpp"

namespace diagbox_sim {

enum class Endpoint { kVariables, kEvents, kCounters, kOpenEvents, kConfiguration };

inline constexpr std::array<Endpoint, 5> kEndpoints = {Endpoint::kVariables, Endpoint::kEvents,
                                                       Endpoint::kCounters, Endpoint::kOpenEvents,
                                                       Endpoint::kConfiguration};

// "/variables/stream", "/events/stream", "/counters/snapshot", "/events/snapshot", "/configuration".
std::string_view PathOf(Endpoint endpoint);

struct EndpointTotals {
  std::uint64_t requests = 0;
  std::uint64_t items = 0;
  std::uint64_t lines = 0;
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_received = 0;
  std::map<int, std::uint64_t> statuses;  // answer status -> number of answers
  std::uint64_t failures = 0;             // requests that got no answer (refused, cut, timed out, garbled)
  std::chrono::nanoseconds elapsed{0};

  bool Used() const { return requests > 0; }
  // Every request answered with a 2xx status.
  bool AllSucceeded() const;
  // Items per second of elapsed time; 0 when no time has passed.
  double Rate() const;
};

class Stats {
 public:
  using Clock = std::chrono::steady_clock;

  // A request to `endpoint` starts.
  void RecordRequest(Endpoint endpoint) EXCLUDES(mutex_);
  // Body text reached the connection.
  void RecordSent(Endpoint endpoint, std::uint64_t items, std::uint64_t lines, std::uint64_t bytes)
      EXCLUDES(mutex_);
  // A request ended with an answer.
  void RecordAnswer(Endpoint endpoint, int status, std::uint64_t body_bytes) EXCLUDES(mutex_);
  // A request ended without an answer.
  void RecordFailure(Endpoint endpoint) EXCLUDES(mutex_);

  EndpointTotals Totals(Endpoint endpoint) const EXCLUDES(mutex_);

 private:
  struct Entry {
    EndpointTotals totals;
    std::optional<Clock::time_point> first_start;
    Clock::time_point last_end{};
    int open = 0;  // requests started and not yet ended
  };

  // Ends one open request of `entry`, one of entries_.
  void RecordEnd(Entry& entry) REQUIRES(mutex_);

  mutable platform::base::Mutex mutex_;
  std::array<Entry, kEndpoints.size()> entries_ GUARDED_BY(mutex_);  // indexed by Endpoint
};

}  // namespace diagbox_sim
