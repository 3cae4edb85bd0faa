/*
 * Builds the options in layers: the caller's defaults, then this build's paths for programs left
 * empty, then the name and value pairs of the command line, where a repeated name overwrites the
 * earlier value.
 */
#include "process/options.hpp"

#include <cstdlib>
#include <string_view>

#include "platform/base/parse.hpp"

namespace qel::bench {

platform::base::Result<Options> ParseOptions(int argc, char** argv, Options defaults) {
  ::setenv("QEL_SOURCE_DIR", QEL_BENCH_SOURCE_DIR, 0);
  Options options = std::move(defaults);
  // Filled in before the loop, so an empty value given on the command line stays empty.
  if (options.binary.empty()) options.binary = QEL_BENCH_SERVICE_BINARY;
  if (options.simulator.empty()) options.simulator = QEL_BENCH_SIMULATOR_BINARY;
  if (options.peak_rss_launcher.empty()) options.peak_rss_launcher = QEL_BENCH_PEAK_RSS_BINARY;
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    // Checked before the name is looked up: a lone unknown name in last place is reported as
    // lacking a value.
    if (i + 1 >= argc) return platform::base::Fail(std::string(name) + " needs a value");
    const std::string_view value = argv[++i];
    if (name == "--binary") {
      options.binary = value;
      continue;
    }
    if (name == "--simulator") {
      options.simulator = value;
      continue;
    }
    // The numeric options share one range check and one store through this pointer; null marks an
    // unknown name.
    int* number = name == "--events"      ? &options.events
                  : name == "--rounds"    ? &options.rounds
                  : name == "--megabytes" ? &options.megabytes
                  : name == "--seconds"   ? &options.seconds
                  : name == "--starts"    ? &options.starts
                                          : nullptr;
    if (number == nullptr) return platform::base::Fail("unknown option " + std::string(name));
    const auto parsed = platform::base::ParseDecimalInt(value);
    // The upper bound also keeps the cast to int below lossless: 1000000 passes, 0 and 1000001
    // fail.
    if (!parsed || *parsed <= 0 || *parsed > 1'000'000) {
      return platform::base::Fail(std::string(name) + " needs a whole number from 1 to 1000000");
    }
    *number = static_cast<int>(*parsed);
  }
  return options;
}

}  // namespace qel::bench
