/*
 * Sets both logger levels to panic under a once_flag, so repeated or concurrent calls configure
 * logging once.
 */
#include "fuzz_logging.hpp"

#include <mutex>

#include "platform/logging/init.hpp"

namespace qel::fuzz {

void QuietLogging() {
  static std::once_flag once;
  std::call_once(once, [] {
    platform::logging::Config config;
    config.default_level = "panic";
    config.stdout_level = "panic";
    platform::logging::InitLogger(config);
  });
}

}  // namespace qel::fuzz
