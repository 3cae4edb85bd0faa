// Cost of assembling and serialising the gateway's two largest documents, as their senders fill them:
// a measurements document of 50 sets with 500 values each, and a counters document of 1,000 counters.
// Each iteration runs the builders and Marshal; bytes/s counts the JSON written.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/time.hpp"
#include "platform/vx/messages/document.hpp"

namespace {

using namespace platform;
namespace messages = platform::vx::messages;

constexpr int kMeasurements = 50;
constexpr int kValuesPerMeasurement = 500;
constexpr int kCounters = 1000;

// The data text of one set: the values of the enumeration's names joined with ",", some of them empty
// where the set holds no value for a name.
std::string MeasurementData(int set) {
  // Starts empty and grows by one value per pass. For set 0 it begins "20.25,1,-986,,0.0004".
  std::string data;
  for (int i = 0; i < kValuesPerMeasurement; ++i) {
    // The separator depends on the position, not on whether a value was written, so each text
    // holds 499 commas and an empty value still keeps its place. Set 3 starts with an empty value,
    // so its text begins with ",".
    if (i > 0) data += ',';
    // Adding the set number shifts the five value forms by one place from set to set. Each form
    // occurs 100 times in every set, so 100 of the 500 values are empty.
    switch ((i + set) % 5) {
      case 0:
        data += std::to_string(20 + (i % 17)) + ".25";
        break;
      case 1:
        data += std::to_string(i % 2);
        break;
      case 2:
        data += std::to_string(-1000 + i * 7);
        break;
      case 3:
        break;  // no value for this name
      default:
        // The index is appended as digits, so the text lengthens with it: 4 gives "0.0004" and 499
        // gives "0.000499".
        data += "0.000" + std::to_string(i);
    }
  }
  return data;
}

messages::Device SenderDevice() {
  return *messages::NewDeviceBuilder()
              .WithName("veltrano")
              .WithSoftwareConfiguration("42")
              .WithOmitEmptySoftwareConfiguration(true)
              .WithHardwareRevision("3.14.2")
              .Build();
}

void BM_MeasurementsDocument(benchmark::State& state) {
  std::vector<std::string> data;
  // The texts are made before the timed loop, so formatting the numbers doesn't count towards the
  // result.
  for (int set = 0; set < kMeasurements; ++set) data.push_back(MeasurementData(set));
  // Read once, so set n carries this time plus n seconds in every iteration, while the header's
  // creation time is read anew each time.
  const base::Time start = base::Time::Now();
  std::int64_t sequence = 0;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    const auto header = messages::NewHeaderBuilder()
                            .WithDesignation("93 85 0 511 001-2")
                            .WithCreationTime(base::Time::Now())
                            .WithMessageType(messages::kTypeMeasurements)
                            .WithSequenceNumber(++sequence)
                            .Build();
    // Built once per iteration and shared by all 50 sets.
    const auto device = SenderDevice();
    messages::MeasurementsMessageBuilder builder;
    builder.WithHeader(*header);
    for (int set = 0; set < kMeasurements; ++set) {
      builder.AddMeasurement(
          *messages::NewMeasurementBuilder()
               .WithMeasurementTimestamp(base::Time::Local(start.Instant() + std::chrono::seconds(set)))
               .WithDevice(device)
               .WithMeasurementSetType("measurement_data_enumeration_file_v7")
               .WithData(data[static_cast<std::size_t>(set)])
               .Build());
    }
    // The builder is given up here as an rvalue; the next iteration declares a new one.
    const auto json = messages::Marshal(*std::move(builder).Build());
    bytes += static_cast<std::int64_t>(json->size());
    // Keeps the compiler from discarding the serialised text as unused.
    benchmark::DoNotOptimize(json->data());
  }
  // One item is one whole document, not one set or value.
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_MeasurementsDocument);

void BM_CountersDocument(benchmark::State& state) {
  std::vector<messages::Counter> counters;
  for (int i = 0; i < kCounters; ++i) {
    // Dividing by 3 gives most counters a long fraction to print, while counter 0 is exactly zero.
    counters.push_back({"FromRS_Diagbox_counter_" + std::to_string(i), static_cast<float>(i) * 1.37F / 3.0F});
  }
  std::int64_t sequence = 0;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    const auto header = messages::NewHeaderBuilder()
                            .WithDesignation("93 85 0 511 001-2")
                            .WithMessageType(messages::kTypeCounters)
                            .WithSequenceNumber(++sequence)
                            .Build();
    // A new builder for each iteration, so counters don't pile up across documents.
    messages::CountersMessageBuilder builder;
    builder.WithHeader(*header).WithDevice(SenderDevice());
    for (const messages::Counter& counter : counters) builder.AddCounter(counter);
    const auto json = messages::Marshal(*builder.Build());
    bytes += static_cast<std::int64_t>(json->size());
    benchmark::DoNotOptimize(json->data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_CountersDocument);

}  // namespace
