/*
 * Keeps running totals for each endpoint behind one mutex, so tasks can record while others read.
 * A request is opened by RecordRequest and closed by RecordAnswer or RecordFailure; RecordSent
 * adds volume in between without affecting the timing. Totals returns a copy with the elapsed time
 * worked out at the moment of the call.
 */
#include "diagbox_sim/stats.hpp"

namespace diagbox_sim {

std::string_view PathOf(Endpoint endpoint) {
  switch (endpoint) {
    case Endpoint::kVariables:
      return "/variables/stream";
    case Endpoint::kEvents:
      return "/events/stream";
    case Endpoint::kCounters:
      return "/counters/snapshot";
    case Endpoint::kOpenEvents:
      return "/events/snapshot";
    case Endpoint::kConfiguration:
      return "/configuration";
  }
  return "";
}

bool EndpointTotals::AllSucceeded() const {
  if (failures > 0) return false;
  // An endpoint with no failures and no answers yet counts as succeeded.
  for (const auto& [status, count] : statuses) {
    if (status < 200 || status > 299) return false;
  }
  return true;
}

double EndpointTotals::Rate() const {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  // 200 items in 0.1 s give 2000 per second; an endpoint with no elapsed time gives 0 and avoids
  // dividing by zero.
  return seconds > 0 ? static_cast<double>(items) / seconds : 0.0;
}

void Stats::RecordRequest(Endpoint endpoint) {
  platform::base::MutexLock lock(mutex_);
  Entry& entry = entries_[static_cast<std::size_t>(endpoint)];
  ++entry.totals.requests;
  // A count and not a flag, since requests to one endpoint may overlap.
  ++entry.open;
  if (!entry.first_start) entry.first_start = Clock::now();
}

void Stats::RecordSent(Endpoint endpoint, std::uint64_t items, std::uint64_t lines, std::uint64_t bytes) {
  platform::base::MutexLock lock(mutex_);
  EndpointTotals& totals = entries_[static_cast<std::size_t>(endpoint)].totals;
  totals.items += items;
  totals.lines += lines;
  totals.bytes_sent += bytes;
}

void Stats::RecordAnswer(Endpoint endpoint, int status, std::uint64_t body_bytes) {
  platform::base::MutexLock lock(mutex_);
  Entry& entry = entries_[static_cast<std::size_t>(endpoint)];
  ++entry.totals.statuses[status];
  entry.totals.bytes_received += body_bytes;
  RecordEnd(entry);
}

void Stats::RecordFailure(Endpoint endpoint) {
  platform::base::MutexLock lock(mutex_);
  Entry& entry = entries_[static_cast<std::size_t>(endpoint)];
  ++entry.totals.failures;
  RecordEnd(entry);
}

// Callers must already hold mutex_.
void Stats::RecordEnd(Entry& entry) {
  if (entry.open > 0) --entry.open;
  entry.last_end = Clock::now();
}

EndpointTotals Stats::Totals(Endpoint endpoint) const {
  platform::base::MutexLock lock(mutex_);
  const Entry& entry = entries_[static_cast<std::size_t>(endpoint)];
  EndpointTotals totals = entry.totals;
  if (entry.first_start) {
    // Time runs on while a request is open; otherwise it stops at the last end. Pauses between
    // requests are included: short posts at 0, 40 and 80 ms give just over 80 ms.
    const Clock::time_point end = entry.open > 0 ? Clock::now() : entry.last_end;
    totals.elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(end - *entry.first_start);
  }
  return totals;
}

}  // namespace diagbox_sim
