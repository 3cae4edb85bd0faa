// Cost of the measurement sender's periodic cycle as the store grows: one cycle copies the store, orders
// the sets, builds the gateway's measurements document and one AMQP message per enumeration file, and
// serialises both (JSON for the gateway, the AMQP 1.0 encoding for the broker).
//
//   BM_MeasurementCycle/<variables>  the whole cycle, run by the sender's own state machine; the counters
//                                    give the bytes of both messages and the heap allocated per cycle
//   BM_StoreCopy, BM_GatewayDocument, BM_AmqpMessage
//                                    the three parts of it, to see which one dominates
//   BM_HourOfCycles                  an hour of 10 s cycles in simulated time with 10,000 variables that
//                                    all change every cycle, reporting the process's resident memory;
//                                    run it alone, so that the heap of the other benchmarks does not count
//
// Run from a Release build:
//   build/bench/measurement_sender_bench --benchmark_min_time=1 --benchmark_filter=-HourOfCycles
//   build/bench/measurement_sender_bench --benchmark_filter=HourOfCycles
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/amqp/connection.hpp"
#include "platform/amqp/proton_value.hpp"
#include "platform/base/channel.hpp"
#include "platform/base/time.hpp"
#include "service/enumerations/measurements_amqp_message.hpp"
#include "service/enumerations/measurements_message.hpp"
#include "service/streams/measurement_sender.hpp"

// Every heap allocation of the process is counted, so that a benchmark can report what one cycle allocates.
namespace {
std::atomic<std::uint64_t> g_allocations{0};
std::atomic<std::uint64_t> g_allocated_bytes{0};

void* CountedAllocation(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  g_allocated_bytes.fetch_add(size, std::memory_order_relaxed);
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return CountedAllocation(size); }
void* operator new[](std::size_t size) { return CountedAllocation(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

namespace amqp = platform::amqp;
namespace base = platform::base;
using qel::measurements::Measurement;
using qel::measurements::MeasurementSet;
using qel::streams::MeasurementSenderParts;
using qel::streams::MeasurementSenderTask;

// Stands in for the broker connection: every message is translated and encoded exactly as the real
// connection does before it writes to the socket, and its size is kept.
class EncodingConnection final : public amqp::Connection {
 public:
  class EncodingSender final : public amqp::Sender {
   public:
    explicit EncodingSender(EncodingConnection& connection) : connection_(connection) {}
    void Close() override {}
    base::Result<void> Send(const amqp::Message& message) override {
      auto encoded = amqp::EncodeMessage(message);
      if (!encoded) return base::Fail(encoded.error());
      connection_.encoded_ = std::move(*encoded);
      connection_.bytes_ += connection_.encoded_.size();
      return {};
    }

   private:
    EncodingConnection& connection_;
  };

  void Close() override {}
  amqp::ConnectionStatus Status() const override {
    return {.state = amqp::ConnectionStatus::State::kConnected};
  }
  base::Result<std::shared_ptr<amqp::Sender>> GetSender(std::string_view) override { return sender_; }

  // The encoded bytes since the last call.
  std::uint64_t TakeBytes() { return std::exchange(bytes_, 0); }

 private:
  std::string encoded_;
  std::uint64_t bytes_ = 0;
  std::shared_ptr<amqp::Sender> sender_ = std::make_shared<EncodingSender>(*this);
};

class FixedVersions final : public qel::diagbox::ConfigurationVersionReader {
 public:
  std::string GetConfigurationVersion(std::string_view) const override { return "42"; }
  std::string GetSoftwareVersion() const override { return "3.14.2"; }
};

// The value texts the Diagbox sends and the AMQP types the enumeration file gives them, in turn.
struct Kind {
  const char* type;
  const char* value;
};
constexpr Kind kKinds[] = {{"float", "21.25"}, {"int", "-1234"}, {"ulong", "86400"}, {"string", "open"}};

// A store of `variables` distinct variables (the Diagbox's clock among them), an enumeration that lists them
// all, and one AMQP enumeration file that types them all.
struct Train {
  explicit Train(int variables) {
    parts.registry = std::make_shared<platform::chainmonitoring::ChainMonitoring>();
    parts.store = std::make_shared<qel::measurements::MeasurementsStore>();
    parts.enumeration_version = "1.2";
    parts.configuration_handler = std::make_shared<FixedVersions>();
    parts.vx_channel = std::make_shared<base::Channel<platform::vx::client::Envelope>>(10);
    parts.amqp_connection = connection;
    parts.rolling_stock_number = "1234";
    amqp::enumeration_files::EnumerationV1 file;
    file.version = "1.0.0";
    file.header = {.identifier = "kvor_measurements", .rolling_stock = "kvor", .version = "1"};
    for (int i = 0; i < variables; ++i) {
      const Kind& kind = kKinds[i % 4];
      std::string name = i == 0 ? "MPU_CDateTimeSec" : "MPU_Variable_" + std::to_string(i);
      amqp::enumeration_files::Field field;
      field.name = name;
      field.type = i == 0 ? "ulong" : kind.type;
      file.fields.push_back(std::move(field));
      parts.enumeration.push_back(name);
      Update(name, i == 0 ? "1709287200" : kind.value);
    }
    parts.enumeration_files.push_back(std::move(file));
  }

  void Update(const std::string& name, std::string value) const {
    const base::Time now = base::Time::Now();
    parts.store->Update(
        Measurement{.name = name, .string_value = std::move(value), .timestamp = now, .recorded = now});
  }

  // The gateway document of the cycle, serialised as the gateway client does; its size.
  std::size_t MarshalQueued() const {
    auto envelope = parts.vx_channel->TryReceive();
    if (!envelope) return 0;
    auto json = envelope->Marshal();
    return json ? json->size() : 0;
  }

  std::shared_ptr<EncodingConnection> connection = std::make_shared<EncodingConnection>();
  MeasurementSenderParts parts;
};

void BM_MeasurementCycle(benchmark::State& state) {
  const Train train(static_cast<int>(state.range(0)));
  MeasurementSenderTask task(train.parts, "1234", 0);
  task.OnStatus(qel::streams::kStatusActive);
  std::size_t json_bytes = 0;
  std::uint64_t amqp_bytes = 0;
  const std::uint64_t allocations = g_allocations.load();
  const std::uint64_t allocated = g_allocated_bytes.load();
  for (auto _ : state) {
    task.OnTick(base::Time::Now());
    json_bytes = train.MarshalQueued();
    amqp_bytes = train.connection->TakeBytes();
  }
  const auto per_cycle = [&state](std::uint64_t total) {
    return benchmark::Counter(static_cast<double>(total) / static_cast<double>(state.iterations()));
  };
  state.counters["json_bytes"] = static_cast<double>(json_bytes);
  state.counters["amqp_bytes"] = static_cast<double>(amqp_bytes);
  state.counters["allocs"] = per_cycle(g_allocations.load() - allocations);
  state.counters["alloc_bytes"] = per_cycle(g_allocated_bytes.load() - allocated);
  state.counters["per_variable"] =
      benchmark::Counter(static_cast<double>(state.range(0)),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetComplexityN(state.range(0));
  if (task.State().sequence_number != static_cast<std::int64_t>(state.iterations()) + 1) {
    state.SkipWithError("a cycle was not sent");
  }
}
BENCHMARK(BM_MeasurementCycle)
    ->Arg(500)
    ->Arg(5000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_StoreCopy(benchmark::State& state) {
  const Train train(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    MeasurementSet current{.timestamp = base::Time::Now(), .measurements = train.parts.store->GetAll()};
    benchmark::DoNotOptimize(current);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_StoreCopy)
    ->Arg(500)
    ->Arg(5000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_GatewayDocument(benchmark::State& state) {
  const Train train(static_cast<int>(state.range(0)));
  const MeasurementSet current{.timestamp = base::Time::Now(), .measurements = train.parts.store->GetAll()};
  const MeasurementSet* sets[] = {&current};
  const FixedVersions versions;
  for (auto _ : state) {
    auto message = qel::enumerations::PrepareMeasurementsMessage(train.parts.enumeration, "1.2", sets, 1,
                                                                 versions, "1234");
    auto json = platform::vx::messages::Marshal(*message);
    benchmark::DoNotOptimize(json);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_GatewayDocument)
    ->Arg(500)
    ->Arg(5000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_AmqpMessage(benchmark::State& state) {
  const Train train(static_cast<int>(state.range(0)));
  const MeasurementSet current{.timestamp = base::Time::Now(), .measurements = train.parts.store->GetAll()};
  const auto& file = train.parts.enumeration_files.front();
  std::string encoded;
  for (auto _ : state) {
    auto payload = qel::streams::PrepareAmqpPayload(current.measurements, file);
    auto message = qel::enumerations::PrepareMeasurementsAmqpMessage(
        "pubsub/zant/toshore/1234/qel/measurements/v1", current.timestamp, std::move(*payload), file, 1,
        "1234");
    encoded = *amqp::EncodeMessage(*message);
    benchmark::DoNotOptimize(encoded);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_AmqpMessage)
    ->Arg(500)
    ->Arg(5000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The resident and peak resident memory of the process in MiB, from /proc/self/status.
struct Memory {
  double resident = 0;
  double peak = 0;
};
Memory ReadMemory() {
  Memory memory;
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    double kib = 0;
    if (key == "VmRSS:" && status >> kib) memory.resident = kib / 1024;
    if (key == "VmHWM:" && status >> kib) memory.peak = kib / 1024;
  }
  return memory;
}

// A value of kind `kind` that differs from cycle to cycle and still converts to the kind's AMQP type.
std::string ChangedValue(int kind, int cycle) {
  switch (kind) {
    case 0:
      return std::to_string(cycle) + ".25";
    case 1:
      return std::to_string(-cycle);
    case 2:
      return std::to_string(86400 + cycle);
    default:
      return "open" + std::to_string(cycle);
  }
}

// One hour of the service with the default 10 s interval, in simulated time: every cycle each of the
// 10,000 variables gets a new value, one event context with 50 values arrives, and the periodic cycle
// sends both messages.
void BM_HourOfCycles(benchmark::State& state) {
  constexpr int kVariables = 10000;
  constexpr int kCycles = 360;
  for (auto _ : state) {
    const Memory at_start = ReadMemory();
    const Train train(kVariables);
    MeasurementSenderTask task(train.parts, "1234", 0);
    task.OnStatus(qel::streams::kStatusActive);
    const base::Time start = base::Time::Now();
    Memory after_first;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
      for (int i = 1; i < kVariables; ++i) {
        task.OnMeasurement(Measurement{.name = train.parts.enumeration[i],
                                       .string_value = ChangedValue(i % 4, cycle),
                                       .timestamp = start,
                                       .recorded = start});
      }
      qel::streams::EventContext context{.event_id = "E", .timestamp = start, .measurements = {}};
      for (int i = 1; i <= 50; ++i) {
        context.measurements.push_back(Measurement{.name = train.parts.enumeration[i], .string_value = "1"});
      }
      task.OnEventContext(context);
      task.OnTick(base::Time::Local(start.Instant() + std::chrono::seconds(10 * (cycle + 1))));
      train.MarshalQueued();
      train.connection->TakeBytes();
      if (cycle == 0) after_first = ReadMemory();
    }
    const Memory at_end = ReadMemory();
    state.counters["rss_before_mib"] = at_start.resident;
    state.counters["rss_first_cycle_mib"] = after_first.resident;
    state.counters["rss_after_hour_mib"] = at_end.resident;
    state.counters["peak_rss_mib"] = at_end.peak;
    state.counters["store_entries"] = static_cast<double>(train.parts.store->GetAll().size());
    state.counters["messages_numbered"] = static_cast<double>(task.State().sequence_number - 1);
  }
}
BENCHMARK(BM_HourOfCycles)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
