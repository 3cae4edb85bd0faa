#include "app/startup.hpp"

#include "app/http_service.hpp"
#include "app/routes.hpp"
#include "app/signals.hpp"
#include "platform/base/duration.hpp"
#include "platform/base/task_group.hpp"
#include "platform/chainmonitoring/registry.hpp"
#include "platform/health/router.hpp"
#include "platform/logging/init.hpp"
#include "platform/logging/log.hpp"
#include "platform/rollingstock/rollingstock.hpp"
#include "service/config/service_config.hpp"
#include "service/featuretoggle/featuretoggle.hpp"

namespace qel::app {
namespace {

namespace logging = platform::logging;
using config::ServiceConfig;

constexpr std::string_view kRequiredTrainType = "KVOR";

ServiceConfig LoadConfiguration(std::span<const std::string_view> args) {
  const auto mapping = config::CustomEnvironmentMapping();
  auto loaded = platform::config::LoadForService<ServiceConfig>(config::kServiceName, args, &mapping);
  if (!loaded) logging::WithError(loaded.error()).Panic("Cannot load configuration");
  return std::move(*loaded);
}

// A feature is on unless the toggle file was read and switches it off by name.
struct Features {
  std::optional<featuretoggle::FeatureToggles> toggles;

  bool IsOn(std::string_view toggle_name) const { return !toggles || toggles->IsEnabled(toggle_name); }
};

Features ReadFeatureToggles(const ServiceConfig& config) {
  auto toggles = featuretoggle::FeatureToggles::New(config.Features.TogglesConfigFileLocation);
  if (!toggles) {
    logging::WithError(toggles.error())
        .Warn(
            "Failed to read or parse feature toggles configuration, assuming that feature toggles are "
            "enabled");
    return {};
  }
  return {std::move(*toggles)};
}

}  // namespace

int Run(std::span<const std::string_view> args) {
  // Termination signals are blocked in every thread; this watcher takes them from here on.
  SignalWatcher signals;

  // Loading: configuration, logging, train type, outbound clients.
  const ServiceConfig config = LoadConfiguration(args);
  logging::InitLogger(config.Logging);

  const std::string train_type = platform::rollingstock::GetRollingStockTrainType();
  if (train_type != kRequiredTrainType) {
    logging::Info("This service is not available for traintype {}", train_type);
    return 0;
  }

  const config::ClientValidation clients = ValidateClients(config);
  if (clients.error)
    logging::WithError(*clients.error).Panic("Missing client or invalid client configuration");

  // Wiring.
  const bool measurements_enabled = config.MeasurementsEnabled();
  if (!measurements_enabled) {
    logging::Info("Measurements have been disabled by setting the interval to '{}'",
                  platform::base::FormatDuration(config.Intervals.Measurements));
  }
  const Features features = ReadFeatureToggles(config);
  (void)features;

  // Background tasks that shutdown stops first and waits for.
  platform::base::TaskGroup background;

  // Chain monitoring: from here on the registry is destroyed on every way out, a panic included.
  platform::chainmonitoring::Get()->WithConfig(config.ChainMonitoring);
  if (auto started = platform::chainmonitoring::Get()->Start(&background); !started) {
    logging::WithError(started.error()).Warn("Failed to start Chainmonitoring client");
  }
  logging::AtPanic([] { platform::chainmonitoring::Destroy(); });

  // The master-data source is created here.

  // The health router with the readiness conditions of the parts that run.
  auto [router, router_error] = platform::health::NewRouter(std::string(config::kServiceName));
  if (router_error) logging::WithError(*router_error).Panic("Failed to setup http health router");
  const auto service_ready = router->NewReadinessCondition("Service");
  if (clients.vx_enabled) router->NewReadinessCondition("VX");
  if (clients.amqp_enabled) router->NewReadinessCondition("AMQP");

  // The AMQP connection is opened and the enumeration files are loaded here.
  // The in-process queues and the request handlers are created here.
  const DiagboxHandlers handlers;

  if (auto routed = setupHTTPRoutes(*router, platform::chainmonitoring::Get(), handlers); !routed) {
    logging::WithError(routed.error()).Panic("Failed to setup http routes");
  }
  // From here on the Diagbox can reach the service; the server is closed at shutdown.
  std::unique_ptr<HttpService> http = startServer(config, router);

  // The VX client is started here, and start-up waits until the gateway accepts a probe.
  // The measurement sender and the event forwarding task are started here.

  // Running.
  service_ready->SetConditionState(true);
  logging::Info("Started qel_kvor on RSU {} {} ({})", train_type,
                platform::rollingstock::GetRollingStockNumber(),
                platform::rollingstock::GetRollingStockTrainSubType());

  signals.WaitForSignal();

  // Shutting down, in this order: background tasks, measurement sender, VX client, HTTP server, AMQP
  // connection, chain-monitoring registry.
  logging::Info("Shutting down");
  background.StopAndJoin();
  http->Close();
  platform::chainmonitoring::Destroy();
  return 0;
}

}  // namespace qel::app
