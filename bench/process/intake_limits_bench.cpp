// The intake's limits under a misbehaving network, measured on the whole service:
//
//  1. Held connections: 5,000 connections that send nothing and 1,000 that send the first bytes of a
//     request line and then stay silent, all held at once. While they are held: the service's resident
//     memory, the 99th percentile of GET /livez on fresh connections (500 of them), and the time a normal
//     counter snapshot takes to reach the gateway. The anchors are the same figures measured on the same
//     service just before the connections were opened. The head time-out is set to 60 s for this part
//     (its default of 10 s would close the silent connections while they are measured); the cap on
//     requests served at once keeps its default. At the end, how many of the connections the service
//     still holds without having answered them: all of them, or the part measured something else.
//  2. Distinct names: on one /variables/stream, as fast as the service reads them, first 1,000,000 lines
//     of the 1,000 enumerated names (the anchor), then 1,000,000 distinct names, then 5 s of the
//     enumerated names ten times a second (measurement ticks every second over the full store);
//     max_variables at its default of 100,000. The stream's lines per second while the distinct names
//     are offered, the longest single write of the whole stream (a stall is a write blocked more than
//     1 s; the writer's socket buffer is 64 KiB), and the resident memory afterwards and at its peak,
//     beside the same service idle before the stream.
//  3. One device over its share: from 127.0.0.2, a device keeps max_connections_per_client (16) + 50
//     snapshot requests whose bodies are half sent, and re-opens each one the service closes (408 at the
//     body time-out, set to 2 s here, or 503 beyond its share), each slot at most every 100 ms (about 500
//     connections a second for the refused ones: faster, the device itself would take this machine's two
//     cores from both the service and the Diagbox). Meanwhile the Diagbox's address
//     (127.0.0.1) sends a counter snapshot every 200 ms: the time until the gateway receives it (median and
//     longest) beside the same figure before the device began, and how many of its snapshots were refused.
//
// The service runs as deployed otherwise: both outbound clients on (the rhea AMQP test peer and an
// in-process fake gateway), measurements every second with an enumeration of 1,000 variables, chain
// monitoring and a log file; a fresh service for each part. Both this program and the service need
// descriptors for 6,000 connections: the program raises its soft limit to the hard limit, which the
// service inherits. Memory is VmRSS (VmHWM for the peak) from /proc/<pid>/status, in MB of 10^6 bytes.
//
//   build-bench/bench/process/process_intake_limits_bench [--binary PATH]
#include <fmt/format.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "process/diagbox_stream.hpp"
#include "process/endpoint_keys.hpp"
#include "process/held_connections.hpp"
#include "process/options.hpp"
#include "process/peers.hpp"
#include "process/proc_stats.hpp"
#include "process/report.hpp"
#include "process/service.hpp"
#include "testing/http_client.hpp"

namespace {

using platform::base::Result;
using platform::vx::client::testing::FakeGateway;
using qel::bench::Clock;
using qel::bench::Goal;

constexpr int kEnumeratedVariables = 1000;

constexpr std::size_t kIdleConnections = 5000;
constexpr std::size_t kSlowHeads = 1000;
constexpr std::string_view kSlowHead = "POST /coun";
constexpr char kHeaderTimeout[] = "60s";
constexpr int kLivezProbes = 500;
// Beyond the held connections: the probes, the fake gateway's connections, the AMQP peer's pipes.
constexpr std::size_t kDescriptorsNeeded = kIdleConnections + kSlowHeads + 500;
constexpr std::string_view kCountersPath = "/v2/trainsystemsmonitoringdataperformancecounters";

constexpr int kDistinctNames = 1'000'000;
constexpr std::size_t kChunkBytes = 64 * 1024;
constexpr auto kAfterNames = std::chrono::seconds(5);
constexpr auto kAfterNamesPause = std::chrono::milliseconds(100);
constexpr auto kStall = std::chrono::seconds(1);

double Megabytes(long kilobytes) { return static_cast<double>(kilobytes) * 1024 / 1e6; }

double Milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// The 99th percentile by nearest rank: the smallest value that 99 % of the values do not exceed.
double P99(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

// The 99th percentile of `count` GET /livez, each on a fresh connection, from connecting to the answer.
Result<double> LivezP99(int port, int count) {
  std::vector<double> latencies;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    qel::testing::Client client(qel::testing::LoopbackAddress(port));
    if (!client.Connected() || !client.Send("GET /livez HTTP/1.1\r\nHost: diagbox\r\n\r\n")) {
      return platform::base::Fail(fmt::format("/livez probe {} could not be sent", i + 1));
    }
    const int status = client.ReadResponse().status;
    if (status != 200) return platform::base::Fail(fmt::format("/livez probe {} answered {}", i + 1, status));
    latencies.push_back(Milliseconds(Clock::now() - start));
  }
  return P99(std::move(latencies));
}

// POSTs a counter snapshot with the one counter `name` and returns the milliseconds from sending it to
// the gateway's receipt of a counters document that carries the name.
Result<double> SnapshotToGateway(int port, const FakeGateway& gateway, const std::string& name) {
  std::size_t seen = gateway.Count();
  const std::string body = name + ",1,x\n";
  const auto start = Clock::now();
  const qel::testing::Response answer = qel::testing::HttpExchange(
      port, fmt::format("POST /counters/snapshot HTTP/1.1\r\nHost: diagbox\r\nContent-Length: {}\r\n\r\n{}",
                        body.size(), body));
  if (answer.status != 200)
    return platform::base::Fail(fmt::format("the snapshot answered {}", answer.status));
  // Measurement documents arrive too: look at each new request until the snapshot's.
  while (gateway.WaitForRequests(seen + 1)) {
    const std::vector<platform::vx::client::testing::ReceivedRequest> requests = gateway.Requests();
    for (std::size_t i = seen; i < requests.size(); ++i) {
      if (requests[i].path == kCountersPath && requests[i].body.find(name) != std::string::npos) {
        return Milliseconds(Clock::now() - start);
      }
    }
    seen = requests.size();
  }
  return platform::base::Fail("the snapshot did not reach the gateway");
}

Result<qel::bench::Memory> MemoryOf(qel::bench::Service& service) {
  const std::optional<qel::bench::Memory> memory = qel::bench::ReadMemory(service.Process().Pid());
  if (!memory) return platform::base::Fail("cannot read the service's memory\n" + service.Diagnostics());
  return *memory;
}

// Waits until the service has at least `count` descriptors open, that is has accepted the connections.
Result<void> WaitForDescriptors(qel::bench::Service& service, std::size_t count) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (true) {
    const std::optional<std::size_t> open = qel::bench::OpenDescriptors(service.Process().Pid());
    if (open && *open >= count) return {};
    if (!open || Clock::now() >= deadline) {
      return platform::base::Fail(
          fmt::format("the service did not accept the connections ({} of {} open)\n{}", open.value_or(0),
                      count, service.Diagnostics()));
    }
    // The pause between two looks ends at once if the service stops.
    if (service.Process().Wait(std::chrono::milliseconds(10))) {
      return platform::base::Fail("the service ended\n" + service.Diagnostics());
    }
  }
}

struct Measured {
  double livez_p99_ms = 0;
  double snapshot_ms = 0;
  long rss_kb = 0;
};

Result<Measured> MeasureServing(qel::bench::Service& service, const FakeGateway& gateway,
                                const std::string& snapshot_name) {
  Measured measured;
  const Result<double> livez = LivezP99(service.Port(), kLivezProbes);
  if (!livez) return platform::base::Fail(livez.error());
  measured.livez_p99_ms = *livez;
  const Result<double> snapshot = SnapshotToGateway(service.Port(), gateway, snapshot_name);
  if (!snapshot) return platform::base::Fail(snapshot.error());
  measured.snapshot_ms = *snapshot;
  const Result<qel::bench::Memory> memory = MemoryOf(service);
  if (!memory) return platform::base::Fail(memory.error());
  measured.rss_kb = memory->rss_kb;
  return measured;
}

Result<void> HeldConnectionsPart(const qel::bench::Options& options, qel::bench::Peers& peers) {
  qel::bench::ServiceOptions service_options = peers.Both(kEnumeratedVariables);
  service_options.launcher = qel::bench::EndpointKeysLauncher({{"header_timeout", kHeaderTimeout}});
  qel::bench::Service service(options.binary, service_options);
  if (auto ready = service.WaitReady(std::chrono::seconds(30)); !ready)
    return platform::base::Fail(ready.error());

  const Result<Measured> unloaded = MeasureServing(service, peers.gateway, "unloadedsnapshot");
  if (!unloaded) return platform::base::Fail(unloaded.error());
  const std::optional<std::size_t> descriptors = qel::bench::OpenDescriptors(service.Process().Pid());
  if (!descriptors) return platform::base::Fail("cannot count the service's descriptors");

  qel::bench::HeldConnections held(service.Port());
  const auto opening = Clock::now();
  if (auto opened = held.Open(kIdleConnections, ""); !opened) return opened;
  if (auto opened = held.Open(kSlowHeads, kSlowHead); !opened) return opened;
  if (auto accepted = WaitForDescriptors(service, *descriptors + held.Count()); !accepted) return accepted;
  std::printf("%zu connections held, accepted in %.0f ms\n", held.Count(),
              Milliseconds(Clock::now() - opening));

  const Result<Measured> loaded = MeasureServing(service, peers.gateway, "heldsnapshot");
  if (!loaded) return platform::base::Fail(loaded.error());
  const std::size_t waiting = held.StillWaiting();

  const std::string load = "5,000 idle + 1,000 slow heads";
  qel::bench::Report({.name = "resident memory, " + load,
                      .value = Megabytes(loaded->rss_kb),
                      .unit = "MB",
                      .anchor = "no held connections",
                      .anchor_value = Megabytes(unloaded->rss_kb),
                      .goal = Goal::ValueAtMost(64)});
  qel::bench::Report({.name = "/livez p99 on fresh connections, " + load,
                      .value = loaded->livez_p99_ms,
                      .unit = "ms",
                      .anchor = "no held connections",
                      .anchor_value = unloaded->livez_p99_ms,
                      .goal = Goal::ValueAtMost(100)});
  qel::bench::Report({.name = "counter snapshot to the gateway, " + load,
                      .value = loaded->snapshot_ms,
                      .unit = "ms",
                      .anchor = "no held connections",
                      .anchor_value = unloaded->snapshot_ms,
                      .goal = Goal::None()});
  qel::bench::Report({.name = "held connections still open, unanswered",
                      .value = static_cast<double>(waiting),
                      .unit = "connections",
                      .anchor = "opened",
                      .anchor_value = static_cast<double>(held.Count()),
                      .goal = Goal::RatioAtLeast(1)});
  if (!service.Stop()) return platform::base::Fail("the service did not stop on SIGTERM");
  return {};
}

// The writes of one stream: how many lines, how long the longest took, how many stalled.
struct StreamWrites {
  std::size_t lines = 0;
  Clock::duration longest{};
  std::size_t stalls = 0;

  Result<void> Write(qel::bench::DiagboxStream& stream, std::string& chunk) {
    const Result<Clock::duration> took = stream.Write(chunk);
    if (!took) return platform::base::Fail(took.error());
    lines += static_cast<std::size_t>(std::count(chunk.begin(), chunk.end(), '\n'));
    longest = std::max(longest, *took);
    if (*took > kStall) ++stalls;
    chunk.clear();
    return {};
  }
};

std::int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Offers `lines` variable lines as fast as the service reads them, line i naming DB_VAR_<i % names>, and
// returns the seconds that took.
Result<double> Offer(qel::bench::DiagboxStream& stream, StreamWrites& writes, int lines, int names) {
  std::string chunk;
  const std::int64_t millis = NowMillis();
  const auto start = Clock::now();
  for (int i = 0; i < lines; ++i) {
    fmt::format_to(std::back_inserter(chunk), "DB_VAR_{},{}.5,{}\n", i % names, i % 100, millis);
    if (chunk.size() >= kChunkBytes || i + 1 == lines) {
      if (auto written = writes.Write(stream, chunk); !written) return platform::base::Fail(written.error());
    }
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

Result<void> DistinctNamesPart(const qel::bench::Options& options, qel::bench::Peers& peers) {
  qel::bench::ServiceOptions service_options = peers.Both(kEnumeratedVariables);
  service_options.launcher = qel::bench::EndpointKeysLauncher({{"max_variables", "100000"}});
  qel::bench::Service service(options.binary, service_options);
  if (auto ready = service.WaitReady(std::chrono::seconds(30)); !ready)
    return platform::base::Fail(ready.error());
  const Result<qel::bench::Memory> idle = MemoryOf(service);
  if (!idle) return platform::base::Fail(idle.error());

  qel::bench::DiagboxStream stream(service.Port(), "/variables/stream");
  if (!stream.Open()) return platform::base::Fail("cannot open the variable stream");
  StreamWrites writes;
  const Result<double> known_seconds = Offer(stream, writes, kDistinctNames, kEnumeratedVariables);
  if (!known_seconds) return platform::base::Fail(known_seconds.error());
  const Result<double> names_seconds = Offer(stream, writes, kDistinctNames, kDistinctNames);
  if (!names_seconds) return platform::base::Fail(names_seconds.error());

  // The Diagbox goes on with the variables it has while measurement ticks run over the full store.
  std::string chunk;
  for (const auto until = Clock::now() + kAfterNames; Clock::now() < until;) {
    const std::int64_t now = NowMillis();
    for (int i = 0; i < kEnumeratedVariables; ++i) {
      fmt::format_to(std::back_inserter(chunk), "DB_VAR_{},{}.25,{}\n", i, i % 100, now);
    }
    if (auto written = writes.Write(stream, chunk); !written) return written;
    if (service.Process().Wait(kAfterNamesPause)) {
      return platform::base::Fail("the service ended\n" + service.Diagnostics());
    }
  }
  if (const int status = stream.Finish(); status != 200) {
    return platform::base::Fail(fmt::format("the variable stream answered {}", status));
  }
  const Result<qel::bench::Memory> after = MemoryOf(service);
  if (!after) return platform::base::Fail(after.error());
  std::printf("%zu lines written, %zu writes blocked more than 1 s\n", writes.lines, writes.stalls);

  qel::bench::Report({.name = "variable stream, 1,000,000 distinct names",
                      .value = kDistinctNames / *names_seconds,
                      .unit = "lines/s",
                      .anchor = "as many lines of the 1,000 enumerated names",
                      .anchor_value = kDistinctNames / *known_seconds,
                      .goal = Goal::None()});
  qel::bench::Report({.name = "longest variable-stream write, 1,000,000 distinct names",
                      .value = Milliseconds(writes.longest),
                      .unit = "ms",
                      .anchor = "",
                      .anchor_value = 0,
                      .goal = Goal::ValueAtMost(Milliseconds(kStall))});
  qel::bench::Report({.name = "resident memory after 1,000,000 distinct names",
                      .value = Megabytes(after->rss_kb),
                      .unit = "MB",
                      .anchor = "idle",
                      .anchor_value = Megabytes(idle->rss_kb),
                      .goal = Goal::ValueAtMost(80)});
  qel::bench::Report({.name = "peak resident memory, 1,000,000 distinct names",
                      .value = Megabytes(after->peak_rss_kb),
                      .unit = "MB",
                      .anchor = "idle",
                      .anchor_value = Megabytes(idle->rss_kb),
                      .goal = Goal::None()});
  if (!service.Stop()) return platform::base::Fail("the service did not stop on SIGTERM");
  return {};
}

// A device that keeps `count` snapshot requests with half-sent bodies open from `source`, re-opening each
// one the service answers or closes, each slot at most every kReopenPause, on a thread of its own until
// destroyed.
class BodyHolder {
 public:
  BodyHolder(int port, std::string source, std::size_t count)
      : thread_([this, port, source = std::move(source), count](std::stop_token stop) {
          Hold(stop, port, source, count);
        }) {}

  std::size_t Reopened() const { return reopened_.load(); }

 private:
  static std::unique_ptr<qel::testing::Client> Open(int port, const std::string& source) {
    auto client = std::make_unique<qel::testing::Client>(qel::testing::LoopbackAddress(port), 0, source);
    if (!client->Connected() ||
        !client->Send(
            "POST /counters/snapshot HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nheld,1,x\n")) {
      return nullptr;
    }
    return client;
  }

  static constexpr std::chrono::milliseconds kReopenPause{100};

  void Hold(const std::stop_token& stop, int port, const std::string& source, std::size_t count) {
    std::vector<std::unique_ptr<qel::testing::Client>> held(count);
    std::vector<Clock::time_point> opened(count);
    while (!stop.stop_requested()) {
      std::vector<pollfd> watched;
      const auto now = Clock::now();
      for (std::size_t i = 0; i < count; ++i) {
        if (held[i] == nullptr && now >= opened[i] + kReopenPause) {
          held[i] = Open(port, source);
          opened[i] = now;
          if (held[i] != nullptr) ++reopened_;
        }
        watched.push_back({held[i] != nullptr ? held[i]->Fd() : -1, POLLIN, 0});
      }
      // An answer or a close makes the connection readable: it is dropped and opened again.
      if (::poll(watched.data(), watched.size(), 10) <= 0) continue;
      for (std::size_t i = 0; i < count; ++i) {
        if (watched[i].revents != 0) held[i].reset();
      }
    }
  }

  std::atomic<std::size_t> reopened_{0};
  std::jthread thread_;  // last: stopped and joined first
};

// Medians and maxima of `values`.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Counter snapshots every 200 ms for `count` snapshots: their times to the gateway, and how many failed.
struct Snapshots {
  std::vector<double> ms;
  std::size_t refused = 0;
};
Snapshots SendSnapshots(qel::bench::Service& service, const FakeGateway& gateway, const std::string& name,
                        int count) {
  Snapshots snapshots;
  for (int i = 0; i < count; ++i) {
    const Result<double> took = SnapshotToGateway(service.Port(), gateway, fmt::format("{}{}", name, i));
    if (took) {
      snapshots.ms.push_back(*took);
    } else {
      ++snapshots.refused;
      std::printf("  snapshot %d: %s\n", i, took.error().Text().c_str());
    }
    (void)service.Process().Wait(std::chrono::milliseconds(200));
  }
  return snapshots;
}

Result<void> OneDeviceOverItsSharePart(const qel::bench::Options& options, qel::bench::Peers& peers) {
  constexpr std::size_t kShare = 16;  // the default of max_connections_per_client
  constexpr int kSnapshots = 30;
  qel::bench::ServiceOptions service_options = peers.Both(kEnumeratedVariables);
  service_options.launcher = qel::bench::EndpointKeysLauncher({{"body_timeout", "2s"}});
  qel::bench::Service service(options.binary, service_options);
  if (auto ready = service.WaitReady(std::chrono::seconds(30)); !ready)
    return platform::base::Fail(ready.error());

  const Snapshots idle = SendSnapshots(service, peers.gateway, "idlesnapshot", kSnapshots);
  if (idle.ms.empty())
    return platform::base::Fail("no snapshot reached the gateway\n" + service.Diagnostics());
  Snapshots attacked;
  std::size_t reopened = 0;
  {
    BodyHolder device(service.Port(), "127.0.0.2", kShare + 50);
    (void)service.Process().Wait(std::chrono::seconds(1));  // the device fills its share
    attacked = SendSnapshots(service, peers.gateway, "sharedsnapshot", kSnapshots);
    reopened = device.Reopened();
  }
  if (attacked.ms.empty())
    return platform::base::Fail("no snapshot reached the gateway\n" + service.Diagnostics());
  std::printf(
      "one device holding %zu half-sent bodies (%zu connections opened in all): snapshots median %.2f ms, "
      "longest %.2f ms, %zu refused; before it: median %.2f ms\n",
      kShare + 50, reopened, Median(attacked.ms), *std::max_element(attacked.ms.begin(), attacked.ms.end()),
      attacked.refused, Median(idle.ms));
  const std::string load = "one device at its share + 50 re-opened half-sent bodies";
  qel::bench::Report({.name = "counter snapshot from another address, median, " + load,
                      .value = Median(attacked.ms),
                      .unit = "ms",
                      .anchor = "no such device",
                      .anchor_value = Median(idle.ms),
                      .goal = Goal::ValueAtMost(2 * Median(idle.ms))});
  qel::bench::Report({.name = "counter snapshots from another address refused, " + load,
                      .value = static_cast<double>(attacked.refused),
                      .unit = "snapshots",
                      .anchor = "",
                      .anchor_value = 0,
                      .goal = Goal::ValueAtMost(0)});
  if (!service.Stop()) return platform::base::Fail("the service did not stop on SIGTERM");
  return {};
}

Result<void> Run(const qel::bench::Options& options) {
  if (auto raised = qel::bench::RaiseDescriptorLimit(kDescriptorsNeeded); !raised) return raised;
  qel::bench::Peers peers;
  if (auto started = peers.Start(); !started) return started;
  if (auto held = HeldConnectionsPart(options, peers); !held) return held;
  if (auto names = DistinctNamesPart(options, peers); !names) return names;
  return OneDeviceOverItsSharePart(options, peers);
}

}  // namespace

int main(int argc, char** argv) {
  Result<qel::bench::Options> options = qel::bench::ParseOptions(argc, argv, {});
  if (!options) {
    std::fprintf(stderr, "process_intake_limits_bench: %s\n", options.error().Text().c_str());
    return 2;
  }
  if (Result<void> done = Run(*options); !done) {
    std::fprintf(stderr, "process_intake_limits_bench: %s\n", done.error().Text().c_str());
    return 1;
  }
  return 0;
}
