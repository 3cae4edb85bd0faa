// Throughput of the building blocks on the service's hot paths: splitting stream bodies into lines,
// escaping JSON text, handing items between threads, and logging calls that no output takes.
#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include "platform/base/byte_source.hpp"
#include "platform/base/channel.hpp"
#include "platform/base/json_writer.hpp"
#include "platform/base/line_reader.hpp"
#include "platform/logging/log.hpp"

namespace {

using namespace platform;

// A variable stream body as the Diagbox sends it: name, value, millisecond timestamp per line.
std::string VariableBody(int lines) {
  std::string body;
  for (int i = 0; i < lines; ++i)
    body += "DB_VAR_" + std::to_string(i % 500) + ",12.5," + std::to_string(1700000000000 + i) + "\n";
  return body;
}

void BM_LineReader(benchmark::State& state) {
  const std::string body = VariableBody(100000);
  std::size_t lines = 0;
  for (auto _ : state) {
    base::StringSource source(body, static_cast<std::size_t>(state.range(0)));
    base::LineReader reader(source);
    while (true) {
      auto line = reader.Next();
      if (!line || !*line) break;
      benchmark::DoNotOptimize(line->value().data());
      ++lines;
    }
  }
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}
// Chunk sizes: a typical TCP segment and a full socket read.
BENCHMARK(BM_LineReader)->Arg(1460)->Arg(65536);

void BM_AppendJsonString(benchmark::State& state) {
  const std::string text = "Error on item \"DB_VAR_12,12.5,1700000000000\": value <x> & more, ünïcödé text";
  std::string out;
  for (auto _ : state) {
    out.clear();
    base::AppendJsonString(out, text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_AppendJsonString);

// One producer, one consumer, through a channel of the service's usual capacity.
void BM_ChannelHandOff(benchmark::State& state) {
  constexpr int kItems = 100000;
  for (auto _ : state) {
    base::Channel<std::string> channel(static_cast<std::size_t>(state.range(0)));
    std::thread producer([&channel] {
      for (int i = 0; i < kItems; ++i) channel.Send("DB_VAR_1,12.5,1700000000000");
      channel.Close();
    });
    int received = 0;
    while (channel.Receive()) ++received;
    producer.join();
    benchmark::DoNotOptimize(received);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kItems);
}
BENCHMARK(BM_ChannelHandOff)->Arg(10)->Arg(1024)->UseRealTime();

// A debug entry while the logger runs at info: the cost every hot path pays for its trace and debug lines.
void BM_DisabledLogCall(benchmark::State& state) {
  for (auto _ : state) logging::Debug("Received line {}", 42);
}
BENCHMARK(BM_DisabledLogCall);

}  // namespace
