#include "app/startup.hpp"

#include <sys/resource.h>

#include <string_view>

#include "app/components.hpp"
#include "app/configuration.hpp"
#include "app/signals.hpp"
#include "platform/logging/init.hpp"
#include "platform/logging/log.hpp"
#include "platform/rollingstock/rollingstock.hpp"
#include "service/config/service_config.hpp"

namespace qel::app {
namespace {

namespace logging = platform::logging;
using config::ServiceConfig;

constexpr std::string_view kRequiredTrainType = "KVOR";

ServiceConfig LoadConfiguration(const std::string& config_path) {
  auto loaded = LoadServiceConfiguration(config_path);
  if (!loaded) logging::WithError(loaded.error()).Panic("Cannot load configuration");
  return std::move(*loaded);
}

// Each open connection takes a descriptor: the soft limit (often 1,024) goes up to the hard limit, so that
// the server's own cap on connections, not the process's descriptors, decides what is refused.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  const rlim_t before = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) == 0) {
    logging::Debug("Raised the limit of open descriptors from {} to {}", before, limit.rlim_cur);
  }
}

}  // namespace

int Run(const std::string& config_path, std::string_view version) {
  // Termination signals are blocked in every thread; this watcher takes them from here on.
  SignalWatcher signals;

  // Loading: configuration, logging, train type.
  const ServiceConfig config = LoadConfiguration(config_path);
  logging::InitLogger(config.logging);
  RaiseDescriptorLimit();
  const std::string train_type = platform::rollingstock::GetRollingStockTrainType();
  if (train_type != kRequiredTrainType) {
    logging::Info("This service is not available for traintype {}", train_type);
    return 0;
  }

  Components components(config, std::string(version));
  components.Start(signals, train_type);
  signals.WaitForSignal();
  components.Stop();
  return 0;
}

}  // namespace qel::app
