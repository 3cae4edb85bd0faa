/*
 * Pulls event numbers out of text and pairs them with arrival times from two receivers. The AMQP
 * peer's records carry their own time, so PeerEvents only filters and converts them, and
 * FirstArrivals then drops the repeats. The gateway gives no times, so Watch appends one per
 * request, and Events later joins times to requests by index, offset by first_.
 */
#include "process/arrivals.hpp"

#include <charconv>
#include <string>

#include "testing/http_client.hpp"

namespace qel::bench {

std::optional<std::int64_t> BenchEventNumber(std::string_view text) {
  constexpr std::string_view kPrefix = "BENCH_EVENT_";
  const std::size_t found = text.find(kPrefix);
  if (found == std::string_view::npos) return std::nullopt;
  const char* first = text.data() + found + kPrefix.size();
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(first, text.data() + text.size(), number);
  // A marker without digits, or with a number beyond 64 bits, gives none; the search does not go
  // on to a later marker.
  if (error != std::errc() || end == first) return std::nullopt;
  return number;
}

std::vector<EventArrival> PeerEvents(const nlohmann::json& messages) {
  std::vector<EventArrival> events;
  if (!messages.is_array()) return events;
  for (const nlohmann::json& record : messages) {
    const auto address = record.find("address");
    const auto received = record.find("received_ns");
    const auto body = record.find("body");
    if (address == record.end() || !address->is_string() || *address != kAmqpEventsAddress) continue;
    if (received == record.end() || !received->is_string() || body == record.end()) continue;
    // Searching the dumped text finds the marker at whatever depth of the body it sits.
    const std::optional<std::int64_t> number = BenchEventNumber(body->dump());
    if (!number) continue;
    const auto ns = std::stoll(received->get<std::string>());
    events.push_back({.number = *number, .at = Clock::time_point(std::chrono::nanoseconds(ns))});
  }
  return events;
}

Arrivals FirstArrivals(const std::vector<EventArrival>& events) {
  Arrivals first;
  // emplace leaves an existing key alone, so the earliest entry in the list wins.
  for (const EventArrival& event : events) first.emplace(event.number, event.at);
  return first;
}

// first_ is set before the watcher starts because watcher_ is the last member declared; the thread
// also needs mutex_ and stamps_ constructed.
GatewayArrivals::GatewayArrivals(FakeGateway& gateway)
    : gateway_(gateway), first_(gateway.Count()), watcher_([this](std::stop_token stop) { Watch(stop); }) {}

void GatewayArrivals::Watch(std::stop_token stop) {
  std::size_t seen = first_;
  while (!stop.stop_requested()) {
    // The gateway wakes this wait as each request arrives; its deadline only starts the wait again.
    if (!gateway_.WaitForRequests(seen + 1)) continue;
    const auto now = Clock::now();
    seen = gateway_.Count();
    std::lock_guard lock(mutex_);
    // Requests that came in since the last pass share one time: with first_ 1, two stamps and a
    // count of 5, two more are added.
    stamps_.resize(seen - first_, now);
  }
}

Arrivals GatewayArrivals::Events() const {
  std::vector<Clock::time_point> stamps;
  {
    std::lock_guard lock(mutex_);
    stamps = stamps_;
  }
  const std::vector<platform::vx::client::testing::ReceivedRequest> requests = gateway_.Requests();
  Arrivals arrivals;
  // The stamps were copied first, so newer requests may have none yet; the second bound leaves
  // those out.
  for (std::size_t i = first_; i < requests.size() && i - first_ < stamps.size(); ++i) {
    if (requests[i].path != kGatewayEventsPath) continue;
    if (const std::optional<std::int64_t> number = BenchEventNumber(requests[i].body)) {
      arrivals.emplace(*number, stamps[i - first_]);
    }
  }
  return arrivals;
}

void GatewayArrivals::Stop() {
  if (!watcher_.joinable()) return;
  // The stop must be requested before the wake, or the watcher could go back to waiting. The
  // wake's path is not the events path, so Events ignores it.
  watcher_.request_stop();
  (void)testing::HttpExchange(static_cast<int>(gateway_.Port()),
                              "PUT /bench/wake HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n"
                              "Connection: close\r\n\r\n");
  watcher_.join();
}

}  // namespace qel::bench
