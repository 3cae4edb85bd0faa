// Delivery rate of the VX client: envelopes queued as fast as the client takes them, delivered one at a
// time over the reused connection to a local gateway that answers 200 at once. Every exchange is traced
// into the chain-monitoring registry, as in service.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>
#include <string>

#include "platform/base/channel.hpp"
#include "platform/chainmonitoring/registry.hpp"
#include "platform/logging/output.hpp"
#include "platform/vx/client/client.hpp"
#include "testing/fake_gateway.hpp"

namespace {

using platform::vx::client::Envelope;

constexpr std::size_t kBatch = 1000;

Envelope Probe() {
  return Envelope{.path = "/v2/trainsystemsmonitoringdatameasurements",
                  .method = "PUT",
                  .message = platform::vx::messages::EmptyObject{},
                  .retry = false};
}

// One iteration queues a batch of envelopes and waits until the gateway has received all of them.
void BM_DeliverOverReusedConnection(benchmark::State& state) {
  platform::logging::SetLoggerLevel(platform::logging::Level::kWarning);
  platform::vx::client::testing::FakeGateway gateway;
  if (!gateway.Listening()) {
    state.SkipWithError("gateway not listening");
    return;
  }
  platform::base::Channel<Envelope> queue(256);
  platform::vx::client::Config config;
  config.host = "127.0.0.1";
  config.port = gateway.Port();
  auto client = platform::vx::client::NewClient(
      std::make_shared<platform::chainmonitoring::ChainMonitoring>(), config, queue, nullptr);
  if (!client) {
    state.SkipWithError(client.error().Text().c_str());
    return;
  }
  (*client)->Start();
  queue.Send(Probe());  // opens the connection before timing starts
  if (!gateway.WaitForRequests(1)) state.SkipWithError("first request not delivered");

  std::size_t expected = 1;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kBatch; ++i) queue.Send(Probe());
    expected += kBatch;
    if (!gateway.WaitForRequests(expected)) {
      state.SkipWithError("deliveries stalled");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
  (*client)->Stop();
}
BENCHMARK(BM_DeliverOverReusedConnection)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
