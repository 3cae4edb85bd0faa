// libFuzzer's entry point for the one target named by QEL_FUZZ_TARGET (a name from AllTargets()).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz_targets.hpp"

namespace {

void (*FindTarget())(std::string_view) {
  for (const qel::fuzz::FuzzTarget& target : qel::fuzz::AllTargets()) {
    if (target.name == QEL_FUZZ_TARGET) return target.run;
  }
  std::fprintf(stderr, "unknown fuzz target %s\n", QEL_FUZZ_TARGET);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto kRun = FindTarget();
  kRun(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
