// Events per second from the Diagbox's event stream through the whole service to each of its two outbound
// peers, beside a bare sender of the same messages to the same peer, measured in the same run:
//
//  - to the AMQP peer (the rhea test peer, tests/amqp_peer): the service with only its AMQP client,
//    against a bare Proton sender with one message in flight, sending from its settlement callbacks and
//    from a blocking caller (bare_proton.hpp);
//  - to the gateway (an in-process fake gateway answering 200): the service with only its gateway client,
//    against a bare libcurl loop PUTting the document the service sent (bare_curl.hpp).
//
// One round uploads N events over /events/stream as fast as the service reads them. The AMQP round ends
// with the stream's answer, which comes once the last event is queued (the event queue holds 10, so at
// most 11 of N are still on their way; the peer's count is checked afterwards); the gateway round ends when
// the gateway has received all N. Each side runs `rounds` times, alternating; every round is printed, the
// median round of each side counts.
//
//   build-bench/bench/process/process_forwarding_bench [--events N] [--rounds R] [--binary PATH]
#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/amqp/builders/event_message_builder.hpp"
#include "platform/amqp/proton_value.hpp"
#include "platform/base/time.hpp"
#include "process/bare_curl.hpp"
#include "process/bare_proton.hpp"
#include "process/options.hpp"
#include "process/report.hpp"
#include "process/service.hpp"
#include "process/upload.hpp"
#include "service/outputs/amqp_message.hpp"
#include "service/outputs/names.hpp"
#include "testing/amqp_peer.hpp"
#include "testing/fake_gateway.hpp"

namespace {

using platform::base::Result;
using qel::bench::Clock;
using qel::bench::Figure;
using qel::bench::Goal;
using FakeGateway = platform::vx::client::testing::FakeGateway;

constexpr char kEventsPath[] = "/events/stream";
constexpr int kWarmUpEvents = 200;

// The message the service sends for an opening event, built with the service's own builders.
Result<proton::message> EventMessage(const std::string& address) {
  namespace builders = platform::amqp::builders;
  const platform::base::Time now = platform::base::Time::Now();
  builders::EventMessageBuilder body;
  body.WithEventCode("SIM_EVENT_1")
      .WithReportedBy(std::string(qel::outputs::kDeviceName))
      .WithCreatedTimestamp(now)
      .WithOpenedTimestamp(now)
      .WithGnss(builders::GnssBuilder()
                    .WithLatitude(52.1f)
                    .WithLongitude(5.11f)
                    .WithMeasuredTimestamp(now)
                    .Build());
  auto message = qel::outputs::BuildAmqpMessage({.address = address,
                                                 .created = now,
                                                 .generated_by = std::string(qel::outputs::kServiceName),
                                                 .sequence = 1,
                                                 .rolling_stock_number = "1234"},
                                                std::move(body).Build());
  if (!message) return platform::base::Fail(message.error());
  // The service's own bytes, read back into Proton's form for the bare sender.
  Result<std::string> encoded = platform::amqp::EncodeMessage(*message);
  if (!encoded) return platform::base::Fail(encoded.error());
  proton::message result;
  result.decode(std::vector<char>(encoded->begin(), encoded->end()));
  return result;
}

// Polls the peer until it holds `count` messages; an error naming how many it holds otherwise.
Result<void> ExpectPeerMessages(qel::testing::AmqpPeer& peer, int count) {
  const nlohmann::json messages =
      peer.WaitForMessages(static_cast<std::size_t>(count), std::chrono::seconds(60));
  const std::size_t held = messages.is_array() ? messages.size() : 0;
  if (held != static_cast<std::size_t>(count)) {
    return platform::base::Fail(fmt::format("the AMQP peer holds {} messages, not {}", held, count));
  }
  if (!peer.Reset()) return platform::base::Fail("the AMQP peer did not reset");
  return {};
}

// Waits until the gateway has received `count` requests in all, as long as requests keep arriving.
Result<void> AwaitGatewayCount(const FakeGateway& gateway, std::size_t count) {
  std::size_t seen = gateway.Count();
  while (!gateway.WaitForRequests(count)) {
    const std::size_t now = gateway.Count();
    if (now == seen) return platform::base::Fail(fmt::format("the gateway stalled at {} of {}", now, count));
    seen = now;
  }
  return {};
}

// The rounds of one side; each is printed as it ends, the median counts.
struct Rounds {
  explicit Rounds(const char* side_name) : side(side_name) {}

  const char* side;
  std::vector<double> seconds;

  void Add(int round, int events, double s) {
    std::printf("  round %d, %s: %.0f events/s\n", round + 1, side, events / s);
    seconds.push_back(s);
  }
  double Rate(int events) const { return events / qel::bench::Median(seconds); }
};

Result<void> ToAmqpPeer(const qel::bench::Options& options, qel::testing::AmqpPeer& peer) {
  const int events = options.events;
  qel::bench::Service service(options.binary, {.amqp_url = peer.Url()});
  if (auto ready = service.WaitReady(std::chrono::seconds(30)); !ready)
    return platform::base::Fail(ready.error());
  const std::string address = "pubsub/zant/toshore/1234/qel/events/v1";
  Result<proton::message> message = EventMessage(address);
  if (!message) return platform::base::Fail(message.error());
  qel::bench::BareProtonSender bare(peer.Url(), address, *message);
  if (!bare.WaitAttached(std::chrono::seconds(20)))
    return platform::base::Fail("the bare sender did not attach");

  // Warm-up: links attached, caches filled, on both sides.
  if (auto up = qel::bench::Upload(service.Port(), kEventsPath, qel::bench::EventLines(kWarmUpEvents)); !up) {
    return platform::base::Fail(up.error());
  }
  if (auto held = ExpectPeerMessages(peer, kWarmUpEvents); !held) return held;
  if (auto warm = bare.RunFromCallbacks(kWarmUpEvents); !warm) return platform::base::Fail(warm.error());
  if (auto held = ExpectPeerMessages(peer, kWarmUpEvents); !held) return held;

  const std::string body = qel::bench::EventLines(events, kWarmUpEvents + 1);
  Rounds through_service{"service to the AMQP peer"}, from_callbacks{"bare Proton sender, from callbacks"},
      blocking{"bare Proton sender, blocking caller"};
  for (int round = 0; round < options.rounds; ++round) {
    Result<double> seconds = qel::bench::Upload(service.Port(), kEventsPath, body);
    if (!seconds) return platform::base::Fail(seconds.error());
    through_service.Add(round, events, *seconds);
    if (auto held = ExpectPeerMessages(peer, events); !held) return held;

    seconds = bare.RunFromCallbacks(events);
    if (!seconds) return platform::base::Fail(seconds.error());
    from_callbacks.Add(round, events, *seconds);
    if (auto held = ExpectPeerMessages(peer, events); !held) return held;

    seconds = bare.RunBlocking(events);
    if (!seconds) return platform::base::Fail(seconds.error());
    blocking.Add(round, events, *seconds);
    if (auto held = ExpectPeerMessages(peer, events); !held) return held;
  }
  qel::bench::Report(Figure{.name = "events to the AMQP peer",
                            .value = through_service.Rate(events),
                            .unit = "events/s",
                            .anchor = "bare Proton sender, from callbacks",
                            .anchor_value = from_callbacks.Rate(events),
                            .goal = Goal::RatioAtLeast(0.8)});
  qel::bench::Report(Figure{.name = "events to the AMQP peer",
                            .value = through_service.Rate(events),
                            .unit = "events/s",
                            .anchor = "bare Proton sender, blocking caller",
                            .anchor_value = blocking.Rate(events),
                            .goal = Goal::RatioAtLeast(0.8)});
  if (!service.Stop()) return platform::base::Fail("the service did not stop on SIGTERM");
  return {};
}

Result<void> ToGateway(const qel::bench::Options& options) {
  const int events = options.events;
  FakeGateway gateway;
  if (!gateway.Listening()) return platform::base::Fail("the fake gateway does not listen");
  qel::bench::Service service(options.binary, {.gateway_port = gateway.Port()});
  if (auto ready = service.WaitReady(std::chrono::seconds(30)); !ready)
    return platform::base::Fail(ready.error());
  const std::size_t before = gateway.Count();
  if (auto up = qel::bench::Upload(service.Port(), kEventsPath, qel::bench::EventLines(kWarmUpEvents)); !up) {
    return platform::base::Fail(up.error());
  }
  if (auto got = AwaitGatewayCount(gateway, before + kWarmUpEvents); !got) return got;
  // The bare loop sends the last document the service sent, to the same path.
  const platform::vx::client::testing::ReceivedRequest sample = gateway.Requests().back();
  const std::string url = fmt::format("http://127.0.0.1:{}{}", gateway.Port(), sample.path);
  qel::bench::BareCurlLoop bare;
  if (auto warm = bare.Run(url, sample.body, kWarmUpEvents); !warm) return platform::base::Fail(warm.error());

  const std::string body = qel::bench::EventLines(events, kWarmUpEvents + 1);
  Rounds through_service{"service to the gateway"}, curl_loop{"bare libcurl loop"};
  for (int round = 0; round < options.rounds; ++round) {
    const std::size_t base = gateway.Count();
    const auto start = Clock::now();
    if (auto up = qel::bench::Upload(service.Port(), kEventsPath, body); !up)
      return platform::base::Fail(up.error());
    if (auto got = AwaitGatewayCount(gateway, base + static_cast<std::size_t>(events)); !got) return got;
    through_service.Add(round, events, std::chrono::duration<double>(Clock::now() - start).count());

    Result<double> seconds = bare.Run(url, sample.body, events);
    if (!seconds) return platform::base::Fail(seconds.error());
    curl_loop.Add(round, events, *seconds);
  }
  qel::bench::Report(Figure{.name = "events to the gateway",
                            .value = through_service.Rate(events),
                            .unit = "events/s",
                            .anchor = "bare libcurl loop",
                            .anchor_value = curl_loop.Rate(events),
                            .goal = Goal::RatioAtLeast(0.8)});
  if (!service.Stop()) return platform::base::Fail("the service did not stop on SIGTERM");
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  Result<qel::bench::Options> options = qel::bench::ParseOptions(argc, argv, {.events = 10000, .rounds = 5});
  if (!options) {
    std::fprintf(stderr, "process_forwarding_bench: %s\n", options.error().Text().c_str());
    return 2;
  }
  qel::testing::AmqpPeer peer;
  if (const std::string error = peer.Start(); !error.empty()) {
    std::fprintf(stderr, "process_forwarding_bench: %s\n", error.c_str());
    return 1;
  }
  Result<void> done = ToAmqpPeer(*options, peer);
  if (done) done = ToGateway(*options);
  if (!done) {
    std::fprintf(stderr, "process_forwarding_bench: %s\n", done.error().Text().c_str());
    return 1;
  }
  return 0;
}
