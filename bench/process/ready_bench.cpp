// Time from the start of the service to readiness: from the spawn of the binary to the first 200 answer
// of GET /readyz, polled about every millisecond, which needs every readiness condition ("Service",
// "AMQP", and "VX" when the gateway client runs). Two configurations: the gateway client disabled, and
// the gateway client with a fake gateway that accepts its probe at once; the AMQP client connects to the
// rhea test peer in both. The anchor is the same binary stopping right after it loaded its configuration
// and set up logging (a train type other than KVOR), from the spawn to its end: the floor of a start of
// this program.
//
// The starts of the three kinds alternate, `starts` of each; the medians are reported, the spread is
// printed beside them.
//
//   build-bench/bench/process/process_ready_bench [--starts N] [--binary PATH]
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "process/options.hpp"
#include "process/peers.hpp"
#include "process/report.hpp"
#include "process/service.hpp"

namespace {

using platform::base::Result;
using qel::bench::Clock;

constexpr int kVariables = 1000;

double Milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// The median of `values`, and the smallest and largest printed for people.
double MedianOf(const std::vector<double>& values, const char* what) {
  const double median = qel::bench::Median(values);
  const auto [low, high] = std::ranges::minmax(values);
  std::printf("%s: median %.1f ms, from %.1f to %.1f ms over %zu starts\n", what, median, low, high,
              values.size());
  return median;
}

Result<double> FloorStart(const std::string& binary) {
  qel::bench::Service floor(binary, {.variables = kVariables, .train_type = "OTHER"});
  const std::optional<qel::bench::Ended> ended = floor.Process().Wait(std::chrono::seconds(20));
  if (!ended || !ended->ExitedWith(0)) {
    return platform::base::Fail("the binary did not stop for another train type\n" + floor.Diagnostics());
  }
  return Milliseconds(ended->at - floor.Process().SpawnedAt());
}

Result<double> ReadyStart(const std::string& binary, const qel::bench::ServiceOptions& options) {
  qel::bench::Service service(binary, options);
  const Result<Clock::duration> ready = service.WaitReady(std::chrono::seconds(30));
  if (!ready) return platform::base::Fail(ready.error());
  if (!service.Stop()) return platform::base::Fail("the service did not stop on SIGTERM");
  return Milliseconds(*ready);
}

Result<void> Run(const qel::bench::Options& options) {
  qel::bench::Peers peers;
  if (auto started = peers.Start(); !started) return started;
  const qel::bench::ServiceOptions without_gateway{.amqp_url = peers.amqp.Url(), .variables = kVariables};
  const qel::bench::ServiceOptions with_gateway = peers.Both(kVariables);

  std::vector<double> floor, vx_disabled, vx_enabled;
  for (int start = 0; start < options.starts; ++start) {
    Result<double> ms = FloorStart(options.binary);
    if (!ms) return platform::base::Fail(ms.error());
    floor.push_back(*ms);
    ms = ReadyStart(options.binary, without_gateway);
    if (!ms) return platform::base::Fail(ms.error());
    vx_disabled.push_back(*ms);
    ms = ReadyStart(options.binary, with_gateway);
    if (!ms) return platform::base::Fail(ms.error());
    vx_enabled.push_back(*ms);
    // Each start opens a new AMQP connection; the peer need not remember them.
    if (!peers.amqp.Reset()) return platform::base::Fail("the AMQP peer did not reset");
  }
  const double floor_ms = MedianOf(floor, "binary stopping after its configuration");
  const double disabled_ms = MedianOf(vx_disabled, "ready, gateway client disabled");
  const double enabled_ms = MedianOf(vx_enabled, "ready, with the fake gateway");
  const std::string anchor = "binary stopping after its configuration";
  qel::bench::Report({.name = "time to ready, gateway client disabled",
                      .value = disabled_ms,
                      .unit = "ms",
                      .anchor = anchor,
                      .anchor_value = floor_ms,
                      .goal = qel::bench::Goal::ValueAtMost(50)});
  qel::bench::Report({.name = "time to ready, with the fake gateway",
                      .value = enabled_ms,
                      .unit = "ms",
                      .anchor = anchor,
                      .anchor_value = floor_ms,
                      .goal = qel::bench::Goal::ValueAtMost(50)});
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  Result<qel::bench::Options> options = qel::bench::ParseOptions(argc, argv, {.starts = 10});
  if (!options) {
    std::fprintf(stderr, "process_ready_bench: %s\n", options.error().Text().c_str());
    return 2;
  }
  if (Result<void> done = Run(*options); !done) {
    std::fprintf(stderr, "process_ready_bench: %s\n", done.error().Text().c_str());
    return 1;
  }
  return 0;
}
