// Where the shore-outage benchmark's events (TypicalLoad's "BENCH_EVENT_<n>") arrived, and when:
//   - at the fake gateway: a watcher thread stamps each request the moment the gateway has received it
//     whole (the gateway keeps no times itself);
//   - at the AMQP test peer: the peer stamps each message on arrival with the system's monotonic clock,
//     which is Clock's, and settles it in the same step.
//
// GatewayArrivals is owned by the benchmark's main thread; its watcher thread shares only the stamps
// (guarded by mutex_) with it, and Stop (or the destructor) ends and joins it. The functions are pure.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

#include "process/service.hpp"
#include "testing/fake_gateway.hpp"

namespace qel::bench {

// The gateway's path of condition-monitoring events and the AMQP address of unit 1234's events.
inline constexpr std::string_view kGatewayEventsPath =
    "/v2/trainsystemsmonitoringdataconditionmonitoringevents";
inline constexpr std::string_view kAmqpEventsAddress = "pubsub/zant/toshore/1234/qel/events/v1";

struct EventArrival {
  std::int64_t number = 0;
  Clock::time_point at{};
};

// Event number -> its first arrival.
using Arrivals = std::map<std::int64_t, Clock::time_point>;

// The n of the first "BENCH_EVENT_<n>" in `text`; none when it holds none.
std::optional<std::int64_t> BenchEventNumber(std::string_view text);

// The benchmark's events among the AMQP test peer's records (`messages`, as AmqpPeer::Messages gives
// them), in the order they arrived, repeats included.
std::vector<EventArrival> PeerEvents(const nlohmann::json& messages);

// The first arrival of each event in `events`.
Arrivals FirstArrivals(const std::vector<EventArrival>& events);

class GatewayArrivals {
 public:
  using FakeGateway = platform::vx::client::testing::FakeGateway;

  // Starts stamping the requests `gateway` receives from now on.
  explicit GatewayArrivals(FakeGateway& gateway);
  GatewayArrivals(const GatewayArrivals&) = delete;
  GatewayArrivals& operator=(const GatewayArrivals&) = delete;
  ~GatewayArrivals() { Stop(); }

  // The first arrival of each of the benchmark's events on the gateway's events path so far.
  Arrivals Events() const;

  // Ends the watcher: a request of its own wakes it. Idempotent.
  void Stop();

 private:
  void Watch(std::stop_token stop);

  FakeGateway& gateway_;
  const std::size_t first_;  // the index of the first request stamped

  mutable std::mutex mutex_;               // held only to append or copy stamps_
  std::vector<Clock::time_point> stamps_;  // of requests first_, first_ + 1, ...
  std::jthread watcher_;                   // started by the constructor, joined by Stop
};

}  // namespace qel::bench
