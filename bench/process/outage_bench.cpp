// Shore outages at typical load: what a broker ashore that is out of reach, hangs or is down costs the
// on-board gateway and the Diagbox. The real binary runs with both outbound clients (the rhea AMQP test
// peer and an in-process fake gateway), 1,000 enumerated variables and a 1 s measurement interval; the
// Diagbox's load (typical_load.hpp) is 2 events/s and 1,000 variable values/s, every write timed.
//
// First service, default configuration; the broker is dialled by the name broker.shore.test, which the
// tests' slow name service (preloaded, tests/integration/slow_resolver_shim.cpp) resolves to 127.0.0.1:
//   a. healthy: per event, the latency from writing its Diagbox line to the gateway receiving its PUT, and
//      to the AMQP peer receiving it (the peer settles it in the same step): p50 and p99;
//   b. unreachable: the peer drops the connection, and name resolution takes 8 s (above the 5 s dial
//      limit) and then fails, so that every dial fails; the gateway's event latency p99 must stay within
//      2x of the healthy run;
//   c. hanging: resolution healthy again, the connection back, then the peer stops settling; once the
//      service has logged the hang ("answered none of the last 3 requests in time"), the gateway's event
//      latency p99 must be at most 50 ms;
//   n. never attaching: the peer settles again, but takes connections and leaves every attach without an
//      answer for 150 s; the gateway's event latency p99 must be at most 50 ms throughout;
//   d. back: the peer attaches again; how long until events arrive ashore again (goal: 2 s).
// Second service, with the outage buffer as shipped (amqp.outage_buffer 3000, 16 MiB): the peer is stopped
// for --outage-seconds and started again; every event written from the stop on must arrive ashore once, in
// order; the first message must arrive within 2 s of the peer's return; the service's resident memory
// grown during the outage is reported per kept message.
// Third and fourth services, the same with amqp.outage_buffer_file: halfway through the outage the service
// is stopped (SIGTERM) and started again; every event written from the stop of the peer on, by either
// service, must arrive ashore once, in order.
// Throughout, no write of the Diagbox may stay blocked longer than 100 ms.
//
// Each phase lasts --seconds (default 30), apart from the waits for the service to notice a change. The
// whole run takes about five minutes with the defaults.
//
//   build-bench/bench/process/process_outage_bench [--seconds PHASE] [--outage-seconds N] [--binary PATH]
//                                                  [--shim PATH]
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/parse.hpp"
#include "process/arrivals.hpp"
#include "process/latency.hpp"
#include "process/log_watch.hpp"
#include "process/options.hpp"
#include "process/outage_launcher.hpp"
#include "process/peers.hpp"
#include "process/proc_stats.hpp"
#include "process/report.hpp"
#include "process/service.hpp"
#include "process/typical_load.hpp"
#include "testing/temp_dir.hpp"

namespace {

using platform::base::Fail;
using platform::base::Result;
using qel::bench::Clock;
using qel::bench::Figure;
using qel::bench::Goal;
using qel::bench::LatencySummary;

constexpr int kVariables = 1000;
constexpr int kOutageBuffer = 3000;  // as in the configuration shipped for trains
constexpr auto kWarmUp = std::chrono::seconds(5);
constexpr auto kNeverAttaching = std::chrono::seconds(150);
// How long the service may take to notice a change: a lost connection, a reconnection after the back-off
// (at most 30 s), a hang (three send time-outs of 5 s).
constexpr auto kNoticeDeadline = std::chrono::seconds(60);
// How long the last event of a phase may take to arrive once the phase has ended.
constexpr auto kDrainDeadline = std::chrono::seconds(30);

constexpr char kHealthyResolver[] = "0 127.0.0.1";
// The name service answers after 8 s (above the 5 s dial limit), and with no address: an answer that
// came late but right would be taken by the next attempt and end the outage after 8 s.
constexpr char kSlowResolver[] = "8000 fail";

struct OutageOptions {
  qel::bench::Options common;
  std::string shim = QEL_BENCH_SLOW_RESOLVER_SHIM;
  int outage_seconds = 60;
};

// Takes --shim and --outage-seconds; the rest goes to the common options (--seconds, --binary).
Result<OutageOptions> ParseOutageOptions(int argc, char** argv) {
  OutageOptions options;
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (name != "--shim" && name != "--outage-seconds") {
      rest.push_back(argv[i]);
      continue;
    }
    if (i + 1 >= argc) return Fail(std::string(name) + " needs a value");
    const std::string_view value = argv[++i];
    if (name == "--shim") {
      options.shim = value;
      continue;
    }
    const auto parsed = platform::base::ParseDecimalInt(value);
    if (!parsed || *parsed <= 0 || *parsed > 3600)
      return Fail("--outage-seconds needs a whole number from 1 to 3600");
    options.outage_seconds = static_cast<int>(*parsed);
  }
  Result<qel::bench::Options> common =
      qel::bench::ParseOptions(static_cast<int>(rest.size()), rest.data(), {.seconds = 30});
  if (!common) return Fail(common.error());
  options.common = *common;
  return options;
}

// Lets `duration` pass while the load runs; fails when the service ends meanwhile.
Result<void> Pause(qel::bench::Service& service, Clock::duration duration) {
  if (service.Process().Wait(duration)) return Fail("the service ended\n" + service.Diagnostics());
  return {};
}

// The number of the last event written before `before`; 0 when there is none.
std::int64_t LastWrittenBefore(const qel::bench::TypicalLoad& load, Clock::time_point before) {
  std::int64_t last = 0;
  for (const qel::bench::WrittenEvent& event : load.Events()) {
    if (event.at < before) last = event.number;
  }
  return last;
}

// Polls `arrivals` (about every 100 ms) until it holds event `number`; fails after kDrainDeadline.
template <typename ArrivalsOf>
Result<void> AwaitEvent(qel::bench::Service& service, std::int64_t number, const char* where,
                        ArrivalsOf arrivals) {
  const auto deadline = Clock::now() + kDrainDeadline;
  while (!arrivals().contains(number)) {
    if (Clock::now() >= deadline) return Fail(fmt::format("event {} did not arrive at {}", number, where));
    if (auto paused = Pause(service, std::chrono::milliseconds(100)); !paused) return paused;
  }
  return {};
}

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// One line per output and phase; `from` is the start of the phase's window.
void PrintSummary(const char* what, const LatencySummary& summary, Clock::time_point from) {
  std::printf(
      "  %s: %zu of %zu events arrived; p50 %.2f ms, p99 %.2f ms, max %.2f ms (event %lld, written %.1f s "
      "into the window)\n",
      what, summary.arrived, summary.written, summary.p50_ms, summary.p99_ms, summary.max_ms,
      static_cast<long long>(summary.slowest), Seconds(summary.slowest_at - from));
  std::fflush(stdout);
}

Figure Latency(std::string name, double value, Goal goal = Goal::None(), std::string anchor = "",
               double anchor_value = 0) {
  return Figure{.name = std::move(name),
                .value = value,
                .unit = "ms",
                .anchor = std::move(anchor),
                .anchor_value = anchor_value,
                .goal = goal};
}

// The longest write of both streams, reported against the 100 ms limit.
void ReportWrites(const qel::bench::TypicalLoad& load, const std::string& during) {
  const qel::bench::WriteTimes events = load.EventWrites();
  const qel::bench::WriteTimes variables = load.VariableWrites();
  std::printf(
      "  Diagbox writes %s: %zu event writes (longest %.2f ms), %zu variable writes (longest %.2f ms), "
      "%zu over 100 ms\n",
      during.c_str(), events.writes, Seconds(events.longest) * 1000, variables.writes,
      Seconds(variables.longest) * 1000, events.blocked + variables.blocked);
  qel::bench::Report(Latency("longest Diagbox write, " + during,
                             Seconds(std::max(events.longest, variables.longest)) * 1000,
                             Goal::ValueAtMost(100)));
}

// The service of the first run with its surroundings: peers, the resolver's control file, the load.
struct Setup {
  qel::testing::TempDir directory;
  std::string control;
  qel::bench::Peers peers;
};

// Phases a to d.
Result<void> UnreachableHangingBack(const OutageOptions& options) {
  const auto window = std::chrono::seconds(options.common.seconds);
  Setup setup;
  setup.control = setup.directory.Write("resolver.txt", kHealthyResolver);
  if (auto started = setup.peers.Start(); !started) return started;
  qel::testing::AmqpPeer& peer = setup.peers.amqp;
  qel::bench::GatewayArrivals gateway(setup.peers.gateway);
  qel::bench::ServiceOptions service_options = setup.peers.Both(kVariables);
  service_options.amqp_url = fmt::format("amqp://broker.shore.test:{}", peer.Port());
  service_options.launcher = qel::bench::OutageLauncher(options.shim, setup.control, 0);
  qel::bench::Service service(options.common.binary, service_options);
  if (auto ready = service.WaitReady(std::chrono::seconds(30)); !ready) return Fail(ready.error());
  Result<qel::bench::LogWatch> log = qel::bench::LogWatch::Of(service);
  if (!log) return Fail(log.error());
  if (auto up = log->WaitFor("Session established", 0, kNoticeDeadline); !up) return Fail(up.error());

  qel::bench::TypicalLoad load(service.Port());
  if (auto paused = Pause(service, kWarmUp); !paused) return paused;
  auto peer_arrivals = [&] { return qel::bench::FirstArrivals(qel::bench::PeerEvents(peer.Messages())); };
  auto gateway_arrivals = [&] { return gateway.Events(); };
  if (!peer.Reset()) return Fail("the AMQP peer did not reset");

  std::printf("a. healthy, %d s\n", options.common.seconds);
  const auto healthy_start = Clock::now();
  if (auto paused = Pause(service, window); !paused) return paused;
  const auto healthy_end = Clock::now();
  const std::int64_t healthy_last = LastWrittenBefore(load, healthy_end);
  if (auto got = AwaitEvent(service, healthy_last, "the gateway", gateway_arrivals); !got) return got;
  if (auto got = AwaitEvent(service, healthy_last, "the AMQP peer", peer_arrivals); !got) return got;
  const LatencySummary healthy_gateway =
      qel::bench::Summarize(load.Events(), gateway.Events(), healthy_start, healthy_end);
  const LatencySummary healthy_amqp =
      qel::bench::Summarize(load.Events(), peer_arrivals(), healthy_start, healthy_end);
  PrintSummary("to the gateway's PUT", healthy_gateway, healthy_start);
  PrintSummary("to the AMQP peer's settlement", healthy_amqp, healthy_start);
  qel::bench::Report(Latency("healthy: Diagbox line to gateway PUT, p50", healthy_gateway.p50_ms));
  qel::bench::Report(Latency("healthy: Diagbox line to gateway PUT, p99", healthy_gateway.p99_ms));
  qel::bench::Report(Latency("healthy: Diagbox line to AMQP settlement, p50", healthy_amqp.p50_ms));
  qel::bench::Report(Latency("healthy: Diagbox line to AMQP settlement, p99", healthy_amqp.p99_ms));

  std::printf("b. broker unreachable: the peer drops the connection, its name fails after 8 s, %d s\n",
              options.common.seconds);
  std::uintmax_t mark = log->Mark();
  setup.directory.Write("resolver.txt", kSlowResolver);
  if (!peer.CloseConnections()) return Fail("the AMQP peer did not close its connections");
  const auto unreachable_start = Clock::now();
  if (auto lost = log->WaitFor("Lost the AMQP connection", mark, kNoticeDeadline); !lost)
    return Fail(lost.error());
  if (auto paused = Pause(service, window); !paused) return paused;
  const auto unreachable_end = Clock::now();
  const std::int64_t unreachable_last = LastWrittenBefore(load, unreachable_end);
  if (auto got = AwaitEvent(service, unreachable_last, "the gateway", gateway_arrivals); !got) return got;
  const LatencySummary unreachable =
      qel::bench::Summarize(load.Events(), gateway.Events(), unreachable_start, unreachable_end);
  PrintSummary("to the gateway's PUT", unreachable, unreachable_start);
  // The log file takes info and above: the repeated attempts, at debug level, are not in it.
  std::printf("  dial failures logged at error level: %zu\n",
              log->Count("\"level\":\"error\",\"message\":\"Failed dialing AMQP server\"", mark));
  qel::bench::Report(Latency("broker unreachable (8 s name lookup): line to gateway PUT, p99",
                             unreachable.p99_ms, Goal::ValueAtMost(2 * healthy_gateway.p99_ms), "healthy p99",
                             healthy_gateway.p99_ms));

  std::printf("c. broker hanging: the peer stops settling, %d s after the hang was detected\n",
              options.common.seconds);
  mark = log->Mark();
  setup.directory.Write("resolver.txt", kHealthyResolver);
  if (auto back = log->WaitFor("AMQP connection restored after", mark, kNoticeDeadline); !back) {
    return Fail(back.error());
  }
  mark = log->Mark();
  if (!peer.Reset() || !peer.SetOutcome("never")) return Fail("the AMQP peer did not take its outcome");
  const auto hang_start = Clock::now();
  Result<Clock::time_point> detected =
      log->WaitFor("answered none of the last 3 requests in time", mark, kNoticeDeadline);
  if (!detected) return Fail(detected.error());
  if (auto paused = Pause(service, window); !paused) return paused;
  const auto hang_end = Clock::now();
  const std::int64_t hang_last = LastWrittenBefore(load, hang_end);
  if (auto got = AwaitEvent(service, hang_last, "the gateway", gateway_arrivals); !got) return got;
  const LatencySummary hanging = qel::bench::Summarize(load.Events(), gateway.Events(), *detected, hang_end);
  PrintSummary("to the gateway's PUT, after the detection", hanging, *detected);
  std::printf("  hang detected %.1f s after the peer stopped settling; %zu detections in all while it hung\n",
              Seconds(*detected - hang_start),
              log->Count("answered none of the last 3 requests in time", mark));
  qel::bench::Report(Figure{.name = "broker hanging: time to detect the hang",
                            .value = Seconds(*detected - hang_start),
                            .unit = "s",
                            .anchor = "",
                            .anchor_value = 0,
                            .goal = Goal::None()});
  qel::bench::Report(Latency("broker hanging, after detection: line to gateway PUT, p99", hanging.p99_ms,
                             Goal::ValueAtMost(50)));

  std::printf("n. broker never attaching: the peer leaves every attach unanswered, %lld s\n",
              static_cast<long long>(kNeverAttaching.count()));
  mark = log->Mark();
  if (!peer.SetOutcome("accept") || !peer.LeaveUnanswered("link") || !peer.CloseConnections()) {
    return Fail("the AMQP peer did not take its orders");
  }
  const auto never_start = Clock::now();
  if (auto paused = Pause(service, kNeverAttaching); !paused) return paused;
  const auto never_end = Clock::now();
  const std::int64_t never_last = LastWrittenBefore(load, never_end);
  if (auto got = AwaitEvent(service, never_last, "the gateway", gateway_arrivals); !got) return got;
  const LatencySummary never_attaching =
      qel::bench::Summarize(load.Events(), gateway.Events(), never_start, never_end);
  PrintSummary("to the gateway's PUT", never_attaching, never_start);
  std::printf("  connections dropped for unanswered requests: %zu\n",
              log->Count("answered none of the last 3 requests in time", mark));
  qel::bench::Report(Latency("broker never attaching, 150 s: line to gateway PUT, p99",
                             never_attaching.p99_ms, Goal::ValueAtMost(50)));

  std::printf("d. broker back: the peer attaches again, %d s\n", options.common.seconds);
  if (!peer.LeaveUnanswered("none")) return Fail("the AMQP peer did not take its orders");
  const auto back_start = Clock::now();
  if (auto paused = Pause(service, window); !paused) return paused;
  const auto back_end = Clock::now();
  const std::int64_t back_last = LastWrittenBefore(load, back_end);
  if (auto got = AwaitEvent(service, back_last, "the gateway", gateway_arrivals); !got) return got;
  if (auto got = AwaitEvent(service, back_last, "the AMQP peer", peer_arrivals); !got) return got;
  const qel::bench::Arrivals ashore = peer_arrivals();
  const LatencySummary back_gateway =
      qel::bench::Summarize(load.Events(), gateway.Events(), back_start, back_end);
  const LatencySummary back_amqp = qel::bench::Summarize(load.Events(), ashore, back_start, back_end);
  PrintSummary("to the gateway's PUT", back_gateway, back_start);
  PrintSummary("to the AMQP peer's settlement", back_amqp, back_start);
  // Sending has resumed with the first event written after the peer accepts again that arrives ashore.
  Clock::time_point resumed = Clock::time_point::max();
  for (const qel::bench::WrittenEvent& event : load.Events()) {
    const auto arrival = ashore.find(event.number);
    if (event.at >= back_start && arrival != ashore.end()) resumed = std::min(resumed, arrival->second);
  }
  qel::bench::Report(Figure{.name = "broker back: events arrive ashore again after",
                            .value = Seconds(resumed - back_start),
                            .unit = "s",
                            .anchor = "",
                            .anchor_value = 0,
                            .goal = Goal::ValueAtMost(2)});
  qel::bench::Report(Latency("broker back: line to gateway PUT, p99", back_gateway.p99_ms));

  if (auto stopped = load.Stop(); !stopped) return stopped;
  ReportWrites(load, "healthy to broker back");
  gateway.Stop();
  if (!service.Stop()) return Fail("the service did not stop on SIGTERM");
  return {};
}

// What arrived ashore of the events `first` to `last`: how many are missing, and how many arrived again or
// out of order. Events before `first` may be there too, taken along by a connection that broke.
struct Delivery {
  std::size_t expected = 0;
  std::size_t lost = 0;
  std::size_t misordered = 0;
};
Delivery Delivered(const std::vector<qel::bench::EventArrival>& ashore, std::int64_t first, std::int64_t last,
                   const std::vector<std::int64_t>& unwritten = {}) {
  std::vector<std::int64_t> order;
  for (const qel::bench::EventArrival& event : ashore) {
    if (event.number >= first && event.number <= last) order.push_back(event.number);
  }
  Delivery delivery;
  for (std::size_t i = 1; i < order.size(); ++i) delivery.misordered += order[i] <= order[i - 1] ? 1 : 0;
  std::sort(order.begin(), order.end());
  order.erase(std::unique(order.begin(), order.end()), order.end());
  delivery.expected = static_cast<std::size_t>(last - first + 1) - unwritten.size();
  delivery.lost = delivery.expected - order.size();
  return delivery;
}

// The number of the first event written at or after `at`; 0 when there is none.
std::int64_t FirstWrittenFrom(const qel::bench::TypicalLoad& load, Clock::time_point at) {
  for (const qel::bench::WrittenEvent& event : load.Events()) {
    if (event.at >= at) return event.number;
  }
  return 0;
}

Figure Count(std::string name, std::size_t count) {
  return Figure{.name = std::move(name),
                .value = static_cast<double>(count),
                .unit = "events",
                .anchor = "",
                .anchor_value = 0,
                .goal = Goal::ValueAtMost(0)};
}

// A service of the phases with the outage buffer, with its load and log.
struct BufferedService {
  qel::bench::Service service;
  Result<qel::bench::LogWatch> log;

  BufferedService(const OutageOptions& options, qel::bench::Peers& peers, const std::string& control,
                  const std::string& kept_file)
      : service(options.common.binary, Options(options, peers, control, kept_file)),
        log(Fail("not started")) {}

  static qel::bench::ServiceOptions Options(const OutageOptions& options, qel::bench::Peers& peers,
                                            const std::string& control, const std::string& kept_file) {
    qel::bench::ServiceOptions service_options = peers.Both(kVariables);
    service_options.launcher = qel::bench::OutageLauncher(options.shim, control, kOutageBuffer, kept_file);
    return service_options;
  }

  Result<void> Start() {
    if (auto ready = service.WaitReady(std::chrono::seconds(30)); !ready) return Fail(ready.error());
    log = qel::bench::LogWatch::Of(service);
    if (!log) return Fail(log.error());
    return {};
  }
};

// Phase e: the outage buffer across a stopped peer.
Result<void> OutageWithBuffer(const OutageOptions& options) {
  qel::testing::TempDir directory;
  const std::string control = directory.Write("resolver.txt", kHealthyResolver);
  qel::bench::Peers peers;
  if (auto started = peers.Start(); !started) return started;
  BufferedService buffered(options, peers, control, "");
  if (auto started = buffered.Start(); !started) return started;
  qel::bench::Service& service = buffered.service;
  qel::bench::LogWatch& log = *buffered.log;
  if (auto up = log.WaitFor("Session established", 0, kNoticeDeadline); !up) return Fail(up.error());
  qel::bench::TypicalLoad load(service.Port());
  if (auto paused = Pause(service, kWarmUp); !paused) return paused;

  std::printf("e. outage buffer %d: the peer stopped for %d s\n", kOutageBuffer, options.outage_seconds);
  std::uintmax_t mark = log.Mark();
  peers.amqp.Stop();
  const auto outage_start = Clock::now();
  if (auto lost = log.WaitFor("Lost the AMQP connection", mark, kNoticeDeadline); !lost)
    return Fail(lost.error());
  const std::optional<qel::bench::Memory> memory_before = qel::bench::ReadMemory(service.Process().Pid());
  if (auto paused = Pause(service, std::chrono::seconds(options.outage_seconds)); !paused) return paused;
  const std::optional<qel::bench::Memory> memory_after = qel::bench::ReadMemory(service.Process().Pid());
  mark = log.Mark();
  if (const std::string error = peers.amqp.Start(); !error.empty()) return Fail(error);
  const auto outage_end = Clock::now();
  Result<Clock::time_point> restored = log.WaitFor("AMQP connection restored after", mark, kNoticeDeadline);
  if (!restored) return Fail(restored.error());
  if (auto paused = Pause(service, kWarmUp); !paused) return paused;
  const std::int64_t last = LastWrittenBefore(load, Clock::now());
  auto peer_arrivals = [&] {
    return qel::bench::FirstArrivals(qel::bench::PeerEvents(peers.amqp.Messages()));
  };
  if (auto got = AwaitEvent(service, last, "the AMQP peer", peer_arrivals); !got) return got;

  // Every event written from the stop of the peer on must be there once, in order.
  const std::vector<qel::bench::EventArrival> ashore = qel::bench::PeerEvents(peers.amqp.Messages());
  const std::int64_t first = FirstWrittenFrom(load, outage_start);
  const Delivery delivery = Delivered(ashore, first, last);
  const qel::bench::Arrivals arrivals = qel::bench::FirstArrivals(ashore);
  Clock::time_point first_ashore = Clock::time_point::max();
  for (const auto& [number, at] : arrivals) {
    if (at >= outage_end) first_ashore = std::min(first_ashore, at);
  }
  const std::int64_t kept_events = LastWrittenBefore(load, outage_end) - first + 1;
  std::printf(
      "  events %lld to %lld written from the stop on (%zu, %.0f s of outage, reconnected %.1f s after "
      "the peer was back, first message ashore after %.2f s): %zu lost, %zu repeated or out of order\n",
      static_cast<long long>(first), static_cast<long long>(last), delivery.expected,
      Seconds(outage_end - outage_start), Seconds(*restored - outage_end), Seconds(first_ashore - outage_end),
      delivery.lost, delivery.misordered);
  qel::bench::Report(Count(fmt::format("outage buffer {}: events lost ashore in a {} s outage", kOutageBuffer,
                                       options.outage_seconds),
                           delivery.lost));
  qel::bench::Report(Count("outage buffer: events ashore repeated or out of order", delivery.misordered));
  qel::bench::Report(Figure{.name = "outage buffer: first message ashore after the broker's return",
                            .value = Seconds(first_ashore - outage_end),
                            .unit = "s",
                            .anchor = "",
                            .anchor_value = 0,
                            .goal = Goal::ValueAtMost(2)});
  if (memory_before && memory_after && kept_events > 0) {
    // All that the outage keeps is put on its events: an estimate from the whole process.
    const long grown_kb = memory_after->rss_kb - memory_before->rss_kb;
    std::printf("  resident memory grew by %ld KB over the outage, %lld events kept\n", grown_kb,
                static_cast<long long>(kept_events));
    qel::bench::Report(
        Figure{.name = "outage buffer: resident memory per 10,000 kept events",
               .value = static_cast<double>(grown_kb) / 1024 * 10000 / static_cast<double>(kept_events),
               .unit = "MiB",
               .anchor = "",
               .anchor_value = 0,
               .goal = Goal::None()});
  }
  if (auto stopped = load.Stop(); !stopped) return stopped;
  ReportWrites(load, "peer stopped, outage buffer on");
  if (!service.Stop()) return Fail("the service did not stop on SIGTERM");
  return {};
}

// Phase f: the outage buffer across a stopped peer and an orderly restart of the service inside the outage.
Result<void> OutageWithRestart(const OutageOptions& options) {
  qel::testing::TempDir directory;
  const std::string control = directory.Write("resolver.txt", kHealthyResolver);
  const std::string kept_file = (directory.Path() / "kept").string();
  qel::bench::Peers peers;
  if (auto started = peers.Start(); !started) return started;
  const auto half = std::chrono::seconds(options.outage_seconds) / 2;

  std::printf(
      "f. outage buffer %d with a kept-messages file: the peer stopped for %d s, the service "
      "restarted halfway\n",
      kOutageBuffer, options.outage_seconds);
  std::int64_t first = 0;
  std::int64_t last_before_restart = 0;
  Clock::duration stop_took{};
  {
    BufferedService before(options, peers, control, kept_file);
    if (auto started = before.Start(); !started) return started;
    if (auto up = before.log->WaitFor("Session established", 0, kNoticeDeadline); !up)
      return Fail(up.error());
    qel::bench::TypicalLoad load(before.service.Port());
    if (auto paused = Pause(before.service, kWarmUp); !paused) return paused;
    const std::uintmax_t mark = before.log->Mark();
    peers.amqp.Stop();
    const auto outage_start = Clock::now();
    if (auto lost = before.log->WaitFor("Lost the AMQP connection", mark, kNoticeDeadline); !lost)
      return Fail(lost.error());
    if (auto paused = Pause(before.service, half); !paused) return paused;
    if (auto stopped = load.Stop(); !stopped) return stopped;
    first = FirstWrittenFrom(load, outage_start);
    last_before_restart = LastWrittenBefore(load, Clock::now());
    const auto signalled = Clock::now();
    if (!before.service.Stop()) return Fail("the service did not stop on SIGTERM");
    stop_took = Clock::now() - signalled;
  }
  // The second service numbers its events on from a round number, so both services' events stay apart.
  const std::int64_t second_first = (last_before_restart / 1000 + 1) * 1000;
  BufferedService after(options, peers, control, kept_file);
  if (auto started = after.Start(); !started) return started;
  qel::bench::TypicalLoad load(after.service.Port(), second_first);
  if (auto paused = Pause(after.service, half); !paused) return paused;
  const std::uintmax_t mark = after.log->Mark();
  if (const std::string error = peers.amqp.Start(); !error.empty()) return Fail(error);
  if (auto restored = after.log->WaitFor("AMQP connection restored after", mark, kNoticeDeadline); !restored)
    return Fail(restored.error());
  if (auto paused = Pause(after.service, kWarmUp); !paused) return paused;
  const std::int64_t last = LastWrittenBefore(load, Clock::now());
  auto peer_arrivals = [&] {
    return qel::bench::FirstArrivals(qel::bench::PeerEvents(peers.amqp.Messages()));
  };
  if (auto got = AwaitEvent(after.service, last, "the AMQP peer", peer_arrivals); !got) return got;

  const std::vector<qel::bench::EventArrival> ashore = qel::bench::PeerEvents(peers.amqp.Messages());
  const Delivery kept = Delivered(ashore, first, last_before_restart);
  const Delivery fresh = Delivered(ashore, second_first, last);
  // The two services' events must also arrive in that order.
  std::size_t misordered = kept.misordered + fresh.misordered;
  bool fresh_seen = false;
  for (const qel::bench::EventArrival& event : ashore) {
    if (event.number >= second_first) fresh_seen = true;
    if (fresh_seen && event.number >= first && event.number <= last_before_restart) ++misordered;
  }
  std::printf(
      "  events %lld to %lld kept over the restart (SIGTERM took %.2f s): %zu lost; events %lld to "
      "%lld of the second service: %zu lost; %zu repeated or out of order\n",
      static_cast<long long>(first), static_cast<long long>(last_before_restart), Seconds(stop_took),
      kept.lost, static_cast<long long>(second_first), static_cast<long long>(last), fresh.lost, misordered);
  qel::bench::Report(
      Count(fmt::format("outage buffer, orderly restart inside a {} s outage: events lost ashore",
                        options.outage_seconds),
            kept.lost + fresh.lost));
  qel::bench::Report(
      Count("outage buffer, orderly restart: events ashore repeated or out of order", misordered));
  if (auto stopped = load.Stop(); !stopped) return stopped;
  ReportWrites(load, "peer stopped, after the restart");
  if (!after.service.Stop()) return Fail("the service did not stop on SIGTERM");
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  Result<OutageOptions> options = ParseOutageOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr, "process_outage_bench: %s\n", options.error().Text().c_str());
    return 2;
  }
  Result<void> done = UnreachableHangingBack(*options);
  if (done) done = OutageWithBuffer(*options);
  if (done) done = OutageWithRestart(*options);
  if (!done) {
    std::fprintf(stderr, "process_outage_bench: %s\n", done.error().Text().c_str());
    return 1;
  }
  return 0;
}
