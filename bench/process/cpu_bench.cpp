// CPU share of the whole service at a typical load: 1,000 distinct variables each once a second (1,000
// lines per second), one event per second, measurements sent every second to both outbound peers. The load
// comes from the Diagbox simulator; its own CPU share over the same window is the anchor (the work of
// producing and writing the same lines). The idle share is measured too, over a window of the same length
// before the load starts. CPU is utime + stime of all threads from /proc/<pid>/stat, in percent of one
// core.
//
// The service runs as deployed: both outbound clients on (the rhea AMQP test peer and an in-process fake
// gateway), enumerations of the 1,000 variables, chain monitoring and a log file. The window starts 5 s
// after the load, when the streams are open and the first measurements are out.
//
//   build-bench/bench/process/process_cpu_bench [--seconds WINDOW] [--binary PATH] [--simulator PATH]
#include <cstdio>
#include <string>

#include "process/options.hpp"
#include "process/peers.hpp"
#include "process/proc_stats.hpp"
#include "process/report.hpp"
#include "process/service.hpp"
#include "process/simulator.hpp"
#include "testing/temp_dir.hpp"

namespace {

using platform::base::Result;
using qel::bench::Clock;
using qel::bench::CpuTime;

constexpr int kVariables = 1000;
constexpr int kWarmUpSeconds = 5;

struct Sample {
  Clock::time_point at;
  CpuTime service;
  CpuTime simulator;
};

Result<Sample> Take(pid_t service, std::optional<pid_t> simulator) {
  Sample sample{.at = Clock::now(), .service = {}, .simulator = {}};
  const std::optional<CpuTime> of_service = qel::bench::ReadCpuTime(service);
  if (!of_service) return platform::base::Fail("cannot read the service's CPU time");
  sample.service = *of_service;
  if (simulator) {
    const std::optional<CpuTime> of_simulator = qel::bench::ReadCpuTime(*simulator);
    if (!of_simulator) return platform::base::Fail("cannot read the simulator's CPU time");
    sample.simulator = *of_simulator;
  }
  return sample;
}

// Percent of one core between two samples.
double Share(double cpu_before, double cpu_after, Clock::time_point before, Clock::time_point after) {
  return 100 * (cpu_after - cpu_before) / std::chrono::duration<double>(after - before).count();
}

Result<void> Run(const qel::bench::Options& options) {
  const auto window = std::chrono::seconds(options.seconds);
  qel::bench::Peers peers;
  if (auto started = peers.Start(); !started) return started;
  qel::bench::Service service(options.binary, peers.Both(kVariables));
  if (auto ready = service.WaitReady(std::chrono::seconds(30)); !ready)
    return platform::base::Fail(ready.error());
  const pid_t pid = service.Process().Pid();

  // Idle: the window passes while nothing else happens; the wait ends early only if the service stops.
  Result<Sample> idle_start = Take(pid, std::nullopt);
  if (!idle_start) return platform::base::Fail(idle_start.error());
  if (service.Process().Wait(window))
    return platform::base::Fail("the service ended\n" + service.Diagnostics());
  Result<Sample> idle_end = Take(pid, std::nullopt);
  if (!idle_end) return platform::base::Fail(idle_end.error());

  qel::testing::TempDir output;
  qel::bench::Simulator simulator(options.simulator, service.Port(),
                                  {.variables = kVariables,
                                   .variable_rate = kVariables,
                                   .events_rate = 1,
                                   .seconds = kWarmUpSeconds + options.seconds + 3},
                                  output.Path());
  const pid_t load = simulator.Process().Pid();
  if (simulator.Process().Wait(std::chrono::seconds(kWarmUpSeconds))) {
    return platform::base::Fail("the Diagbox simulator ended early\n" + simulator.Process().Stderr());
  }
  Result<Sample> start = Take(pid, load);
  if (!start) return platform::base::Fail(start.error());
  if (simulator.Process().Wait(window)) {
    return platform::base::Fail("the Diagbox simulator ended early\n" + simulator.Process().Stderr());
  }
  Result<Sample> end = Take(pid, load);
  if (!end) return platform::base::Fail(end.error());
  if (Result<std::uint64_t> lines = simulator.Finish(std::chrono::seconds(30)); !lines) {
    return platform::base::Fail(lines.error());
  }

  qel::bench::Report(
      {.name = "CPU at typical load",
       .value = Share(start->service.Total(), end->service.Total(), start->at, end->at),
       .unit = "% of a core",
       .anchor = "Diagbox simulator making the load",
       .anchor_value = Share(start->simulator.Total(), end->simulator.Total(), start->at, end->at),
       .goal = qel::bench::Goal::ValueAtMost(1)});
  qel::bench::Report(
      {.name = "CPU idle",
       .value = Share(idle_start->service.Total(), idle_end->service.Total(), idle_start->at, idle_end->at),
       .unit = "% of a core",
       .anchor = "",
       .anchor_value = 0,
       .goal = qel::bench::Goal::None()});
  if (!service.Stop()) return platform::base::Fail("the service did not stop on SIGTERM");
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  Result<qel::bench::Options> options = qel::bench::ParseOptions(argc, argv, {.seconds = 30});
  if (!options) {
    std::fprintf(stderr, "process_cpu_bench: %s\n", options.error().Text().c_str());
    return 2;
  }
  if (Result<void> done = Run(*options); !done) {
    std::fprintf(stderr, "process_cpu_bench: %s\n", done.error().Text().c_str());
    return 1;
  }
  return 0;
}
