// The Diagbox simulator (tools/diagbox_sim) as the load of the memory and CPU benchmarks: started as a
// child process against the service, for a fixed time, with its report as JSON on standard output.
//
// Owned and used by one benchmark thread; the child is killed if the object goes before it ended.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/error.hpp"
#include "testing/process.hpp"

namespace qel::bench {

struct Load {
  int variables = 100;                  // distinct variables DB_VAR_0 ...
  double variable_rate = 0;             // variable lines per second
  std::optional<double> events_rate{};  // events per second; no event stream when empty
  int seconds = 10;                     // how long the simulator sends
};

class Simulator {
 public:
  Simulator(const std::string& binary, int port, const Load& load, const std::filesystem::path& output_dir);

  testing::ChildProcess& Process() { return process_; }

  // Waits for the simulator's end and reads its report. The number of lines it sent on the variable
  // stream; fails when it did not end in time or when any request did not get a 2xx answer.
  platform::base::Result<std::uint64_t> Finish(testing::ChildProcess::Clock::duration timeout);

 private:
  testing::ChildProcess process_;
};

}  // namespace qel::bench
