// Requests with a body known in advance: counter snapshots, open-event snapshots and configuration
// requests. PostRecorded sends one and records and prints its answer; RunPeriodic repeats a snapshot at a
// fixed interval; CountersBody and OpenEventsBody make the simulated snapshots.
//
// PostRecorded may be called from any thread; RunPeriodic runs on a task of its own and calls `make_body`
// there.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "diagbox_sim/lines.hpp"
#include "diagbox_sim/run_context.hpp"
#include "diagbox_sim/stats.hpp"
#include "platform/base/duration.hpp"

namespace diagbox_sim {

struct PostBody {
  std::string text;
  std::uint64_t items = 0;
  std::uint64_t lines = 0;
};

// POSTs `body` to `endpoint` on a connection of its own; records and prints the answer or the failure.
void PostRecorded(const RunContext& context, Endpoint endpoint, const PostBody& body);

// Posts the body that `make_body` returns every `interval`, the first at once. With a duration, the posts
// due before it ends; otherwise until a stop is requested. The schedule does not drift: post n is due at
// start + n * interval, and one that is late is sent at once.
void RunPeriodic(const RunContext& context, Endpoint endpoint, platform::base::Duration interval,
                 std::optional<platform::base::Duration> duration,
                 const std::function<PostBody()>& make_body);

// The simulator's own counters, one line each "name,value,unit": variables_sent, events_sent,
// lines_sent, http_requests (all endpoints) and uptime_s since `started`.
PostBody CountersBody(const Stats& stats, std::chrono::steady_clock::time_point started);

// One open-event line per event open in `events`.
PostBody OpenEventsBody(const EventModel& events);

// A configuration request: the request line as given ("environment,3.1,OK,2.0").
PostBody ConfigurationBody(const std::string& request_line);

}  // namespace diagbox_sim
