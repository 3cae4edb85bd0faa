// The cost of counting into chain monitoring (on the path of every line the Diagbox streams) and of one
// flush of the spool files.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/chainmonitoring/registry.hpp"

namespace {

using namespace platform::chainmonitoring;

// A configured registry writing into a fresh directory below the temporary directory.
std::shared_ptr<ChainMonitoring> ConfiguredRegistry() {
  static const std::string kSpool = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "qel_kvor_bench_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  ChainMonitoringConfig config;
  config.service = "qel_kvor";
  config.spool_directory = kSpool;
  auto cm = std::make_shared<ChainMonitoring>();
  cm->WithConfig(config);
  return cm;
}

// The whole counting expression as the components write it; run with 1 and 2 threads counting the same
// rate of one registry at once.
void BM_RateIncrement(benchmark::State& state) {
  static const std::shared_ptr<ChainMonitoring> kRegistry = ConfiguredRegistry();
  for (auto _ : state) kRegistry->Rate("FromRS_Diagbox", "variables_received_ok")->Increment();
}
BENCHMARK(BM_RateIncrement)->Threads(1)->Threads(2)->UseRealTime();

// One flush of a registry like the service's: 30 rates and 10 histograms of 1,000 observations each.
void BM_Flush(benchmark::State& state) {
  auto cm = ConfiguredRegistry();
  for (int i = 0; i < 30; ++i) cm->Rate("FromRS_Diagbox", "rate_" + std::to_string(i))->IncrementBy(i);
  for (int h = 0; h < 10; ++h) {
    Histogram* histogram = cm->Histogram("FromRS_Diagbox_path" + std::to_string(h) + "_POST_2xx");
    histogram->WithUnit(kUnitMilliseconds);
    for (int i = 0; i < 1000; ++i) histogram->Append((i * 7919) % 1000);
  }
  for (auto _ : state) {
    if (!cm->Flush()) state.SkipWithError("flush failed");
  }
}
BENCHMARK(BM_Flush)->Unit(benchmark::kMicrosecond);

}  // namespace
