/*
 * Keeps two paced writers running against a service and records how long their writes take. Each
 * thread opens its stream, then alternates between PauseUntil and a timed write and reports the
 * result through Note; the getters return copies taken under the same mutex, so they work while
 * the load runs. A failed open or write ends only the thread it happened in, and the failure
 * surfaces in Stop, which joins the threads before it ends the streams.
 */
#include "process/typical_load.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace qel::bench {

namespace {

constexpr char kEventsPath[] = "/events/stream";
constexpr char kVariablesPath[] = "/variables/stream";

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TypicalLoad::TypicalLoad(int port, std::int64_t first_event)
    : events_stream_(port, kEventsPath),
      variables_stream_(port, kVariablesPath),
      first_event_(first_event),
      events_thread_([this](std::stop_token stop) { WriteEvents(stop); }),
      variables_thread_([this](std::stop_token stop) { WriteVariables(stop); }) {}

bool TypicalLoad::PauseUntil(std::stop_token stop, Clock::time_point at) {
  std::unique_lock lock(pause_mutex_);
  // The predicate is always false, so the wait ends only when the time is reached or a stop is
  // requested. A time already past returns at once.
  pause_.wait_until(lock, stop, at, [] { return false; });
  return !stop.stop_requested();
}

void TypicalLoad::Note(WriteTimes& times, const platform::base::Result<Clock::duration>& took) {
  std::lock_guard lock(mutex_);
  if (!took) {
    // Only the first failure of either thread is kept, and a failed write leaves the counts
    // untouched.
    if (!failure_) failure_ = took.error();
    return;
  }
  ++times.writes;
  times.longest = std::max(times.longest, *took);
  if (*took > kBlockedLimit) ++times.blocked;
}

void TypicalLoad::WriteEvents(std::stop_token stop) {
  if (!events_stream_.Open()) {
    Note(event_writes_, platform::base::Fail("cannot open the event stream"));
    return;
  }
  auto next = Clock::now();
  for (std::int64_t number = first_event_; PauseUntil(stop, next); ++number) {
    // The schedule advances from the planned time, not from the end of the write: after a 700 ms
    // write the next event is already 200 ms late and goes out at once, which keeps the average
    // rate.
    next += kEventPeriod;
    const std::int64_t now_ms = NowMs();
    const std::string line = fmt::format("BENCH_EVENT_{},{},{},52.{:04d},5.1100,x,80.5,{}\n\n", number,
                                         now_ms - 100, now_ms, number % 10000, number);
    const auto at = Clock::now();
    const platform::base::Result<Clock::duration> took = events_stream_.Write(line);
    {
      std::lock_guard lock(mutex_);
      events_.push_back({.number = number, .at = at});
    }
    Note(event_writes_, took);
    if (!took) return;
  }
}

void TypicalLoad::WriteVariables(std::stop_token stop) {
  if (!variables_stream_.Open()) {
    Note(variable_writes_, platform::base::Fail("cannot open the variable stream"));
    return;
  }
  std::string lines;
  int variable = 0;
  for (auto next = Clock::now(); PauseUntil(stop, next); next += kVariablePeriod) {
    lines.clear();
    auto out = std::back_inserter(lines);
    const std::int64_t now_ms = NowMs();
    // variable carries over between writes: the first sends 0 to 99, the second 100 to 199, and
    // the tenth wraps it back to 0, so each name comes once a second.
    for (int i = 0; i < kVariablesPerWrite; ++i, variable = (variable + 1) % kVariables) {
      fmt::format_to(out, "DB_VAR_{},{}.5,{}\n", variable, variable % 100, now_ms);
    }
    const platform::base::Result<Clock::duration> took = variables_stream_.Write(lines);
    Note(variable_writes_, took);
    if (!took) return;
  }
}

std::vector<WrittenEvent> TypicalLoad::Events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

WriteTimes TypicalLoad::EventWrites() const {
  std::lock_guard lock(mutex_);
  return event_writes_;
}

WriteTimes TypicalLoad::VariableWrites() const {
  std::lock_guard lock(mutex_);
  return variable_writes_;
}

platform::base::Result<void> TypicalLoad::Stop() {
  if (stopped_) return {};
  stopped_ = true;
  events_thread_.request_stop();
  variables_thread_.request_stop();
  // Finish below uses the streams from this thread, so both writers must have ended first.
  events_thread_.join();
  variables_thread_.join();
  {
    std::lock_guard lock(mutex_);
    if (failure_) return platform::base::Fail(*failure_);
  }
  for (auto [stream, name] :
       {std::pair{&events_stream_, kEventsPath}, {&variables_stream_, kVariablesPath}}) {
    if (const int status = stream->Finish(); status != 200) {
      return platform::base::Fail(fmt::format("{} answered {} at its end", name, status));
    }
  }
  return {};
}

}  // namespace qel::bench
