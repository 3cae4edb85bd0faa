#include "app/startup.hpp"

#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/amqp_setup.hpp"
#include "app/configuration.hpp"
#include "app/http_service.hpp"
#include "app/routes.hpp"
#include "app/signals.hpp"
#include "app/supervision.hpp"
#include "app/vx_setup.hpp"
#include "platform/base/channel.hpp"
#include "platform/base/duration.hpp"
#include "platform/base/task_group.hpp"
#include "platform/chainmonitoring/registry.hpp"
#include "platform/health/router.hpp"
#include "platform/logging/init.hpp"
#include "platform/logging/log.hpp"
#include "platform/rollingstock/rollingstock.hpp"
#include "platform/vx/client/envelope.hpp"
#include "platform/vx/messages/clock.hpp"
#include "service/config/service_config.hpp"
#include "service/counter/counter_handler.hpp"
#include "service/diagbox/configuration_handler.hpp"
#include "service/enumerations/enumeration_metadata.hpp"
#include "service/featuretoggle/featuretoggle.hpp"
#include "service/masterdata/master_data_source.hpp"
#include "service/measurements/measurement.hpp"
#include "service/measurements/measurements_store.hpp"
#include "service/mssupport/names.hpp"
#include "service/openevents/open_events_handler.hpp"
#include "service/streams/event.hpp"
#include "service/streams/event_forwarder.hpp"
#include "service/streams/event_stream.hpp"
#include "service/streams/measurement_sender.hpp"
#include "service/streams/status.hpp"
#include "service/streams/variable_stream.hpp"

namespace qel::app {
namespace {

namespace logging = platform::logging;
using config::ServiceConfig;
using platform::base::Channel;

constexpr std::string_view kRequiredTrainType = "KVOR";
// How long shutdown lets sends in flight ashore finish before it drops the AMQP connection, so that a peer
// that does not answer cannot hold up the exit.
constexpr std::chrono::milliseconds kAmqpShutdownGrace{1000};

// Counts what is left in `queue` once nothing takes from it any more, plus `taken` items a consumer had
// taken but not forwarded, and logs the sum: nothing is dropped at shutdown without a trace.
template <class T>
void LogDiscarded(Channel<T>* queue, std::string_view what, std::size_t taken = 0) {
  std::size_t count = taken;
  if (queue != nullptr) {
    while (queue->TryReceive()) ++count;
  }
  if (count > 0) logging::Warn("discarded {} {} at shutdown", count, what);
}

// Drops `connection` after kAmqpShutdownGrace unless stopped first. The returned thread is the caller's.
std::jthread DropAmqpAfterGrace(std::shared_ptr<platform::amqp::Connection> connection) {
  if (!connection) return {};
  return std::jthread([connection = std::move(connection)](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, kAmqpShutdownGrace, [] { return false; });
    if (stop.stop_requested()) return;
    logging::Warn("The AMQP peer did not finish in time: dropping the connection");
    connection->Abort();
  });
}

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

// A feature is on unless the toggle file was read and switches it off by name.
struct Features {
  std::optional<featuretoggle::FeatureToggles> toggles;

  bool IsOn(std::string_view toggle_name) const { return !toggles || toggles->IsEnabled(toggle_name); }
};

Features ReadFeatureToggles(const ServiceConfig& config) {
  auto toggles = LoadFeatureToggles(config);
  if (!toggles) {
    logging::WithError(toggles.error())
        .Warn(
            "Failed to read or parse feature toggles configuration, assuming that feature toggles are "
            "enabled");
    return {};
  }
  return {std::move(*toggles)};
}

// The in-process queues between the request handlers and the senders; a full queue holds up its
// producer, and so, in the end, the Diagbox's upload.
struct Queues {
  std::shared_ptr<Channel<platform::vx::client::Envelope>> vx;  // null without the VX client
  std::shared_ptr<Channel<streams::Event>> events;
  std::shared_ptr<Channel<streams::Status>> variable_stream_status;
  std::shared_ptr<Channel<measurements::Measurement>> measurements;
  std::shared_ptr<Channel<streams::EventContext>> event_contexts;  // null while event contexts are off

  void CloseAll() const {
    if (vx) vx->Close();
    events->Close();
    variable_stream_status->Close();
    measurements->Close();
    if (event_contexts) event_contexts->Close();
  }
};

Queues CreateQueues(bool vx_on, bool event_contexts_on) {
  Queues queues{
      .vx = vx_on ? std::make_shared<Channel<platform::vx::client::Envelope>>(10) : nullptr,
      .events = std::make_shared<Channel<streams::Event>>(10),
      .variable_stream_status = std::make_shared<Channel<streams::Status>>(1),
      .measurements = std::make_shared<Channel<measurements::Measurement>>(10),
      .event_contexts = nullptr,
  };
  if (event_contexts_on) {
    logging::Info("Enabling sending event context measurements");
    queues.event_contexts = std::make_shared<Channel<streams::EventContext>>(10);
  }
  return queues;
}

std::unique_ptr<streams::MeasurementSender> setupMeasurementSender(
    const ServiceConfig& config, const masterdata::MasterDataSource& master_data,
    std::shared_ptr<const diagbox::ConfigurationVersionReader> versions, const Queues& queues,
    const AMQPClient& amqp) {
  // The sender runs with whichever part of the enumeration loaded.
  enumerations::EnumerationMetadata enumeration = enumerations::LoadEnumerationMetadata(master_data);
  if (auto complete = enumerations::Complete(enumeration); !complete) {
    logging::WithError(complete.error()).Error("Failed to load enumeration metadata");
  }
  auto sender = streams::NewMeasurementSender(
      {.store = std::make_shared<measurements::MeasurementsStore>(config.ServiceEndpoint.MaxVariables),
       .enumeration = std::move(enumeration.names).value_or(std::vector<std::string>{}),
       .enumerationVersion = std::move(enumeration.version).value_or(std::string{}),
       .configurationHandler = std::move(versions),
       .vxChannel = queues.vx,
       .measurementChannel = queues.measurements,
       .eventContextChannel = queues.event_contexts,
       .variableStreamStatusChannel = queues.variable_stream_status,
       .amqpConnection = amqp.connection,
       .enumerationFiles = amqp.measurementFiles,
       .rollingStockNumber = std::nullopt});
  if (auto started =
          sender->Start(config.Intervals.Measurements, config.Intervals.EventContextsPerMeasurementsInterval);
      !started) {
    logging::WithError(started.error()).Error("Failed to start the measurement sender");
    return nullptr;
  }
  return sender;
}

}  // namespace

int Run(const std::string& config_path) {
  // Termination signals are blocked in every thread; this watcher takes them from here on.
  SignalWatcher signals;

  // Loading: configuration, logging, train type, outbound clients.
  const ServiceConfig config = LoadConfiguration(config_path);
  logging::InitLogger(config.Logging);
  RaiseDescriptorLimit();

  const std::string train_type = platform::rollingstock::GetRollingStockTrainType();
  if (train_type != kRequiredTrainType) {
    logging::Info("This service is not available for traintype {}", train_type);
    return 0;
  }

  const platform::base::Result<config::EnabledClients> validated = ValidateClients(config);
  if (!validated)
    logging::WithError(validated.error()).Panic("Missing client or invalid client configuration");
  const config::EnabledClients clients = *validated;

  // Wiring.
  const bool measurements_enabled = config.MeasurementsEnabled();
  if (!measurements_enabled) {
    logging::Info("Measurements have been disabled by setting the interval to '{}'",
                  platform::base::FormatDuration(config.Intervals.Measurements));
  }
  const Features features = ReadFeatureToggles(config);

  // systemd's notifications (Type=notify) and watchdog; nothing without $NOTIFY_SOCKET.
  Supervision supervision;

  // Background tasks that shutdown stops first and waits for.
  platform::base::TaskGroup background;

  // Chain monitoring: from here on the registry is destroyed on every way out, a panic included.
  platform::chainmonitoring::Get()->WithConfig(config.ChainMonitoring);
  std::shared_ptr<platform::chainmonitoring::ChainMonitoring> flush_task;  // null when it did not start
  if (auto started = platform::chainmonitoring::Get()->Start(&background); !started) {
    logging::WithError(started.error()).Warn("Failed to start Chainmonitoring client");
  } else {
    flush_task = platform::chainmonitoring::Get();
  }
  logging::AtPanic([] { platform::chainmonitoring::Destroy(); });

  // The master-data source: the directories are listed once, here.
  const std::shared_ptr<masterdata::MasterDataSource> master_data =
      masterdata::NewMasterDataSource(config.MasterData.Paths);

  // The health router with the readiness conditions of the parts that run.
  const std::shared_ptr<platform::health::Router> router =
      platform::health::NewRouter(std::string(mssupport::kServiceName));
  const auto service_ready = router->NewReadinessCondition("Service");
  const auto vx_ready = clients.vx_enabled ? router->NewReadinessCondition("VX") : nullptr;
  const auto amqp_ready = clients.amqp_enabled ? router->NewReadinessCondition("AMQP") : nullptr;

  // The connection ashore; closed at shutdown.
  const AMQPClient amqp =
      setupAMQPClient(config.AMQP, config.Enumerations, clients.amqp_enabled, amqp_ready.get());

  // The in-process queues.
  const Queues queues = CreateQueues(
      clients.vx_enabled, measurements_enabled && features.IsOn(config.Features.EventContextToggle));

  // The request handlers.
  DiagboxHandlers handlers;
  const auto configuration = std::make_shared<diagbox::ConfigurationHandler>(
      master_data, config.ServiceEndpoint.ConfigUpdatesPrevented());
  handlers.configuration = configuration;
  handlers.event_stream = std::make_shared<streams::EventStreamHandler>(
      queues.events, queues.event_contexts, nullptr, streams::StatusIdle, 0,
      config.ServiceEndpoint.MaxContextLines);
  handlers.counters =
      std::make_shared<counter::CounterHandler>(queues.vx, configuration, amqp.connection, amqp.counterFiles);
  std::shared_ptr<openevents::OpenEventsHandler> open_events;
  if (features.IsOn(config.Features.OpenEventsToggle)) {
    open_events = std::make_shared<openevents::OpenEventsHandler>(
        std::string(mssupport::kServiceName), queues.vx, amqp.connection,
        openevents::OpenEventsHandler::DefaultRollingStockNumber(), platform::vx::messages::kSystemClock,
        config.ServiceEndpoint.MaxPendingSnapshots);
    handlers.open_events = open_events;
  }
  if (measurements_enabled) {
    handlers.variables = std::make_shared<streams::VariableStreamHandler>(
        queues.measurements, queues.variable_stream_status, streams::StatusIdle);
  }

  if (auto routed = setupHTTPRoutes(*router, platform::chainmonitoring::Get(), handlers); !routed) {
    logging::WithError(routed.error()).Panic("Failed to setup http routes");
  }
  // From here on the Diagbox can reach the service; the server is closed at shutdown.
  std::unique_ptr<HttpService> http = startServer(config, router);
  // systemd's watchdog is fed from here on, also through the wait for the gateway, for as long as the
  // serving loop and the chain-monitoring flush go round.
  supervision.StartWatchdog(ServiceLoops(*http, std::move(flush_task)));

  // The gateway client; start-up waits here until the gateway has accepted the probe. Stopped at shutdown.
  VXClient vx;
  if (queues.vx) vx = setupVXClient(config.VX, queues.vx, *vx_ready, signals);
  // Without a client nothing would ever take from the gateway queue: closed, it turns every put into a
  // failed gateway output at once instead of stalling event forwarding and the handlers once it is full.
  if (queues.vx && !vx.client) queues.vx->Close();

  // The measurement sender, with the order of the variables from master data; stopped at shutdown.
  std::unique_ptr<streams::MeasurementSender> measurement_sender;
  if (measurements_enabled) {
    measurement_sender = setupMeasurementSender(config, *master_data, configuration, queues, amqp);
  }

  streams::EventForwarder event_forwarder(queues.events, queues.vx, configuration, amqp.connection);
  event_forwarder.Start();

  // Parsing the configuration and enumeration files at start-up leaves megabytes of freed heap with the
  // allocator; hand it back before the service settles into its long run.
  ::malloc_trim(0);

  // Running.
  service_ready->SetConditionState(true);
  logging::Info("Started qel_kvor on RSU {} {} ({})", train_type,
                platform::rollingstock::GetRollingStockNumber(),
                platform::rollingstock::GetRollingStockTrainSubType());
  supervision.Ready();

  signals.WaitForSignal();

  // Shutting down, in this order: event forwarding is asked to stop, then background tasks, measurement
  // sender, VX client, HTTP server, queues, event forwarding joined, open-event tasks, AMQP connection,
  // chain-monitoring registry. Sends ashore still waiting after a grace period fail when the connection is
  // dropped, so the whole takes about a second at most, whatever the peers do; what is left in the queues
  // is counted in the log.
  supervision.Stopping();
  logging::Info("Shutting down");
  std::jthread amqp_grace = DropAmqpAfterGrace(amqp.connection);
  // Forwarding ends at its next wait, so that it never works through a backlog of sends that may each
  // take seconds; a send in flight runs out alongside the steps below.
  event_forwarder.RequestStop();
  background.StopAndJoin();
  if (measurement_sender) measurement_sender->Stop();
  if (vx.client) vx.client->Stop();
  http->Close();
  // Handlers blocked on a full queue wake up and end; the server then has no request left to wait for.
  queues.CloseAll();
  // Forwarding uses the AMQP connection, so it ends before the connection closes.
  event_forwarder.Stop();
  if (open_events) open_events->Stop();
  LogDiscarded(queues.events.get(), "events", event_forwarder.DiscardedAtStop());
  LogDiscarded(queues.event_contexts.get(), "event contexts");
  LogDiscarded(queues.measurements.get(), "variable values");
  LogDiscarded(queues.vx.get(), "gateway documents");
  amqp_grace.request_stop();
  if (amqp_grace.joinable()) amqp_grace.join();
  if (amqp.connection) amqp.connection->Close();
  platform::chainmonitoring::Destroy();
  return 0;
}

}  // namespace qel::app
