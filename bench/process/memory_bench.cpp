// Resident memory of the whole service: idle, and while the Diagbox simulator streams 10,000 distinct
// variables (each once a second) so that the service keeps 10,000 latest values and sends them every
// second to both outbound peers. The anchor of the idle figure is the same binary stopping right after it
// loaded its configuration and set up logging (a train type other than KVOR), its peak resident memory as
// the kernel reports it at its end: the floor of this program. The anchor of the loaded figure is the idle
// one. Memory is VmRSS from /proc/<pid>/status, in MB of 10^6 bytes; the floor's peak comes from wait4 in
// a small launcher (peak_rss.cpp).
//
// The service runs as deployed: both outbound clients on (the rhea AMQP test peer and an in-process fake
// gateway), measurements every second with enumerations of the 10,000 variables, chain monitoring and a
// log file. Idle is measured 6 s after readiness (after the first chain-monitoring flush), loaded after 10 s
// of streaming.
//
//   build-bench/bench/process/process_memory_bench [--binary PATH] [--simulator PATH]
#include <cstdio>
#include <fstream>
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
using qel::bench::Goal;

constexpr int kVariables = 10000;
constexpr auto kIdle = std::chrono::seconds(6);
constexpr auto kStreaming = std::chrono::seconds(10);

double Megabytes(long kilobytes) { return static_cast<double>(kilobytes) * 1024 / 1e6; }

// Peak resident memory of the binary that stops after loading its configuration, started through the
// launcher that reports a program's own peak.
Result<long> FloorKilobytes(const qel::bench::Options& options) {
  qel::testing::TempDir output;
  const std::string result = (output.Path() / "peak_rss_kb").string();
  qel::bench::Service floor(
      options.binary,
      {.variables = kVariables, .train_type = "OTHER", .launcher = {options.peak_rss_launcher, result}});
  const std::optional<qel::bench::Ended> ended = floor.Process().Wait(std::chrono::seconds(20));
  if (!ended || !ended->ExitedWith(0)) {
    return platform::base::Fail("the binary did not stop for another train type\n" + floor.Diagnostics());
  }
  std::ifstream file(result);
  long kilobytes = 0;
  if (!(file >> kilobytes) || kilobytes <= 0) return platform::base::Fail("no peak memory from the launcher");
  return kilobytes;
}

Result<void> Run(const qel::bench::Options& options) {
  const Result<long> floor = FloorKilobytes(options);
  if (!floor) return platform::base::Fail(floor.error());

  qel::bench::Peers peers;
  if (auto started = peers.Start(); !started) return started;
  qel::bench::Service service(options.binary, peers.Both(kVariables));
  if (auto ready = service.WaitReady(std::chrono::seconds(30)); !ready)
    return platform::base::Fail(ready.error());
  const pid_t pid = service.Process().Pid();
  // The idle time passes while nothing else happens; the wait ends early only if the service stops.
  if (service.Process().Wait(kIdle))
    return platform::base::Fail("the service ended\n" + service.Diagnostics());
  const std::optional<qel::bench::Memory> idle = qel::bench::ReadMemory(pid);
  if (!idle) return platform::base::Fail("cannot read the service's memory");

  qel::testing::TempDir output;
  qel::bench::Simulator simulator(options.simulator, service.Port(),
                                  {.variables = kVariables, .variable_rate = kVariables, .seconds = 13},
                                  output.Path());
  if (simulator.Process().Wait(kStreaming)) {
    return platform::base::Fail("the Diagbox simulator ended early\n" + simulator.Process().Stderr());
  }
  const std::optional<qel::bench::Memory> loaded = qel::bench::ReadMemory(pid);
  if (!loaded) return platform::base::Fail("cannot read the service's memory");
  const Result<std::uint64_t> lines = simulator.Finish(std::chrono::seconds(30));
  if (!lines) return platform::base::Fail(lines.error());
  if (*lines < static_cast<std::uint64_t>(kVariables)) {
    return platform::base::Fail("the Diagbox simulator sent fewer lines than variables");
  }

  qel::bench::Report({.name = "resident memory, idle",
                      .value = Megabytes(idle->rss_kb),
                      .unit = "MB",
                      .anchor = "binary stopping after its configuration",
                      .anchor_value = Megabytes(*floor),
                      .goal = Goal::ValueAtMost(10)});
  qel::bench::Report({.name = "resident memory, 10,000 variables",
                      .value = Megabytes(loaded->rss_kb),
                      .unit = "MB",
                      .anchor = "idle",
                      .anchor_value = Megabytes(idle->rss_kb),
                      .goal = Goal::ValueAtMost(25)});
  qel::bench::Report({.name = "peak resident memory, 10,000 variables",
                      .value = Megabytes(loaded->peak_rss_kb),
                      .unit = "MB",
                      .anchor = "idle",
                      .anchor_value = Megabytes(idle->rss_kb),
                      .goal = Goal::None()});
  if (!service.Stop()) return platform::base::Fail("the service did not stop on SIGTERM");
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  Result<qel::bench::Options> options = qel::bench::ParseOptions(argc, argv, {});
  if (!options) {
    std::fprintf(stderr, "process_memory_bench: %s\n", options.error().Text().c_str());
    return 2;
  }
  if (Result<void> done = Run(*options); !done) {
    std::fprintf(stderr, "process_memory_bench: %s\n", done.error().Text().c_str());
    return 1;
  }
  return 0;
}
