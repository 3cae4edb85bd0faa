// The command line shared by the whole-process benchmarks. Each program uses the options it needs and
// passes its own defaults:
//   --binary PATH     the service binary (default: the qel_kvor of this build)
//   --simulator PATH  the Diagbox simulator (default: the diagbox_sim of this build)
//   --events N        events per round
//   --rounds N        rounds per side; the median counts
//   --megabytes N     size of the uploaded variable stream
//   --seconds N       length of a measuring window
//   --starts N        service starts per readiness figure
// ParseOptions also points QEL_SOURCE_DIR at this source tree when it is not set: the AMQP test peer is
// found through it.
//
// Called once from main.
#pragma once

#include <string>

#include "platform/base/error.hpp"

namespace qel::bench {

struct Options {
  std::string binary{};
  std::string simulator{};
  std::string peak_rss_launcher{};  // process_bench_peak_rss of this build
  int events = 10000;
  int rounds = 3;
  int megabytes = 64;
  int seconds = 30;
  int starts = 10;
};

platform::base::Result<Options> ParseOptions(int argc, char** argv, Options defaults);

}  // namespace qel::bench
