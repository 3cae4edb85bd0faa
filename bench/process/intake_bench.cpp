// Variable-stream intake of the whole service, in lines per second, beside raw loopback TCP measured in the
// same run: the same body of variable lines (500 distinct variables) once uploaded to the service's
// /variables/stream, once sent to a plain TCP reader that only counts line feeds.
//
// The service runs as deployed: both outbound clients on (the rhea AMQP test peer and an in-process fake
// gateway), measurements every second with an enumeration of the 500 variables, chain monitoring and a log
// file. A round ends with the stream's answer, which comes once the service has parsed and queued every
// line. The sides alternate for `rounds` rounds; the median round of each counts.
//
//   build-bench/bench/process/process_intake_bench [--megabytes N] [--rounds R] [--binary PATH]
#include <cstdio>
#include <string>
#include <vector>

#include "loopback.hpp"
#include "process/options.hpp"
#include "process/peers.hpp"
#include "process/report.hpp"
#include "process/service.hpp"
#include "process/upload.hpp"

namespace {

using platform::base::Result;

constexpr int kDistinctVariables = 500;  // what bench::Lines writes

Result<void> Run(const qel::bench::Options& options) {
  qel::bench::Peers peers;
  if (auto started = peers.Start(); !started) return started;
  qel::bench::Service service(options.binary, peers.Both(kDistinctVariables));
  if (auto ready = service.WaitReady(std::chrono::seconds(30)); !ready)
    return platform::base::Fail(ready.error());

  const std::string body = bench::Lines(static_cast<std::size_t>(options.megabytes) << 20);
  std::size_t lines = 0;
  for (char c : body) lines += c == '\n' ? 1 : 0;
  // Warm-up of both sides with a small part of the body.
  const std::string warm_up = body.substr(0, body.find('\n', 1 << 20) + 1);
  if (auto up = qel::bench::Upload(service.Port(), "/variables/stream", warm_up); !up) {
    return platform::base::Fail(up.error());
  }
  std::size_t counted = 0;
  (void)bench::PlainTcpSeconds(warm_up, counted);

  std::vector<double> service_seconds, tcp_seconds;
  for (int round = 0; round < options.rounds; ++round) {
    Result<double> seconds = qel::bench::Upload(service.Port(), "/variables/stream", body);
    if (!seconds) return platform::base::Fail(seconds.error());
    service_seconds.push_back(*seconds);
    tcp_seconds.push_back(bench::PlainTcpSeconds(body, counted));
    if (counted != lines) return platform::base::Fail("the plain TCP reader lost lines");
  }
  const auto total = static_cast<double>(lines);
  qel::bench::Report({.name = "variable-stream intake over HTTP",
                      .value = total / qel::bench::Median(service_seconds),
                      .unit = "lines/s",
                      .anchor = "raw loopback TCP",
                      .anchor_value = total / qel::bench::Median(tcp_seconds),
                      .goal = qel::bench::Goal::RatioAtLeast(0.5)});
  if (!service.Stop()) return platform::base::Fail("the service did not stop on SIGTERM");
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  Result<qel::bench::Options> options = qel::bench::ParseOptions(argc, argv, {.rounds = 5, .megabytes = 64});
  if (!options) {
    std::fprintf(stderr, "process_intake_bench: %s\n", options.error().Text().c_str());
    return 2;
  }
  if (Result<void> done = Run(*options); !done) {
    std::fprintf(stderr, "process_intake_bench: %s\n", done.error().Text().c_str());
    return 1;
  }
  return 0;
}
