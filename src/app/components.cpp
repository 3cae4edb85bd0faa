#include "app/components.hpp"

#include <malloc.h>

#include <chrono>
#include <string>
#include <utility>

#include "app/configuration.hpp"
#include "platform/base/duration.hpp"
#include "platform/base/stop_wait.hpp"
#include "platform/logging/log.hpp"
#include "platform/rollingstock/rollingstock.hpp"
#include "platform/vx/messages/clock.hpp"
#include "service/counter/counter_handler.hpp"
#include "service/enumerations/enumeration_metadata.hpp"
#include "service/measurements/measurements_store.hpp"
#include "service/outputs/names.hpp"
#include "service/streams/event_stream.hpp"
#include "service/streams/variable_stream.hpp"

namespace qel::app {
namespace {

namespace logging = platform::logging;
using platform::base::Channel;

// How long shutdown lets sends in flight ashore finish before it drops the AMQP connection, so that a peer
// that does not answer cannot hold up the exit.
constexpr std::chrono::milliseconds kAmqpShutdownGrace{1000};

// Counts what is left in `queue` once nothing takes from it any more, plus `taken` items a consumer had
// taken but not forwarded, and logs the sum: nothing is dropped at shutdown without a trace.
template <class T>
void LogDiscardedFrom(Channel<T>* queue, std::string_view what, std::size_t taken = 0) {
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
    if (!platform::base::WaitUnlessStopped(stop, kAmqpShutdownGrace)) return;
    logging::Warn("The AMQP peer did not finish in time: dropping the connection");
    connection->Abort();
  });
}

}  // namespace

void Components::Queues::CloseAll() const {
  if (vx) vx->Close();
  events->Close();
  variable_stream_status->Close();
  measurements->Close();
  if (event_contexts) event_contexts->Close();
}

Components::Components(const config::ServiceConfig& config, std::string version)
    : config_(config),
      clients_(ValidateClientsOrPanic(config)),
      measurements_enabled_(MeasurementsEnabled(config)),
      features_(ReadFeatureToggles(config)),
      status_page_(std::move(version)) {}

Components::~Components() { Stop(); }

config::EnabledClients Components::ValidateClientsOrPanic(const config::ServiceConfig& config) {
  platform::base::Result<config::EnabledClients> clients = ValidateClients(config);
  if (!clients) logging::WithError(clients.error()).Panic("Missing client or invalid client configuration");
  return *clients;
}

bool Components::MeasurementsEnabled(const config::ServiceConfig& config) {
  const bool enabled = config.MeasurementsEnabled();
  if (!enabled) {
    logging::Info("Measurements have been disabled by setting the interval to '{}'",
                  platform::base::FormatDuration(config.intervals.measurements));
  }
  return enabled;
}

Components::Features Components::ReadFeatureToggles(const config::ServiceConfig& config) {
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

void Components::Start(SignalWatcher& signals, std::string_view train_type) {
  std::shared_ptr<platform::chainmonitoring::ChainMonitoring> flush_task = StartChainMonitoring();
  // The master-data source: the directories are listed once, here.
  master_data_ = masterdata::NewMasterDataSource(config_.master_data.paths);
  CreateRouter();
  StartAmqp();
  CreateQueues();
  CreateHandlers();
  CreateEventForwarder();
  StartHttp(std::move(flush_task));
  StartVx(signals);
  StartMeasurementSender();
  StartEventForwarder();
  ReportStarted(train_type);
}

void Components::Stop() {
  for (auto stage = stages_.rbegin(); stage != stages_.rend(); ++stage) {
    if (stage->request_stop) stage->request_stop();
  }
  for (auto stage = stages_.rbegin(); stage != stages_.rend(); ++stage) {
    if (stage->stop) stage->stop();
  }
  stages_.clear();
}

// The flush task of the service's registry, the first thing shutdown waits for; the registry itself lives
// as long as the components. Returns the registry when its flush task started.
std::shared_ptr<platform::chainmonitoring::ChainMonitoring> Components::StartChainMonitoring() {
  registry_->WithConfig(config_.chain_monitoring);
  std::shared_ptr<platform::chainmonitoring::ChainMonitoring> flush_task;
  if (auto started = registry_->Start(&background_); !started) {
    logging::WithError(started.error()).Warn("Failed to start Chainmonitoring client");
  } else {
    flush_task = registry_;
  }
  Started({.request_stop = [this] { background_.StopAndJoin(); }, .stop = {}});
  return flush_task;
}

// The health router with the readiness conditions of the parts that run.
void Components::CreateRouter() {
  router_ = platform::health::NewRouter(std::string(outputs::kServiceName));
  service_ready_ = router_->NewReadinessCondition("Service");
  vx_ready_ = clients_.vx_enabled ? router_->NewReadinessCondition("VX") : nullptr;
  amqp_ready_ = clients_.amqp_enabled ? router_->NewReadinessCondition("AMQP") : nullptr;
  status_page_.Route(*router_);
}

// The connection ashore. Closed at shutdown once everything that sends on it has stopped, or dropped when
// the grace period that shutdown started runs out first.
void Components::StartAmqp() {
  amqp_ = SetupAmqpClient(config_.amqp, config_.enumerations, clients_.amqp_enabled, amqp_ready_.get(),
                          registry_);
  Started({.request_stop = {}, .stop = [this] {
             amqp_grace_.request_stop();
             if (amqp_grace_.joinable()) amqp_grace_.join();
             if (amqp_.connection) amqp_.connection->Close();
           }});
}

// The in-process queues. What is left in them when everything around them has stopped is counted in the log.
void Components::CreateQueues() {
  const bool event_contexts_on =
      measurements_enabled_ && features_.IsOn(config_.features.event_context_toggle);
  queues_ = Queues{
      .vx = clients_.vx_enabled ? std::make_shared<Channel<platform::vx::client::Envelope>>(10) : nullptr,
      .events = std::make_shared<Channel<streams::Event>>(10),
      .variable_stream_status = std::make_shared<Channel<streams::Status>>(1),
      .measurements = std::make_shared<Channel<measurements::Measurement>>(10),
      .event_contexts = nullptr,
  };
  if (event_contexts_on) {
    logging::Info("Enabling sending event context measurements");
    queues_.event_contexts = std::make_shared<Channel<streams::EventContext>>(10);
  }
  Started({.request_stop = {}, .stop = [this] { LogDiscarded(); }});
}

// The request handlers. The open-event tasks stop once event forwarding has ended.
void Components::CreateHandlers() {
  configuration_ = std::make_shared<diagbox::ConfigurationHandler>(
      master_data_, config_.service_endpoint.ConfigUpdatesPrevented());
  handlers_.configuration = configuration_;
  event_stream_ = std::make_shared<streams::EventStreamHandler>(
      registry_, queues_.events, queues_.event_contexts, nullptr, streams::kStatusIdle, 0,
      config_.service_endpoint.max_context_lines);
  handlers_.event_stream = event_stream_;
  handlers_.counters = std::make_shared<counter::CounterHandler>(registry_, queues_.vx, configuration_,
                                                                 amqp_.connection, amqp_.counter_files);
  if (features_.IsOn(config_.features.open_events_toggle)) {
    open_events_ = std::make_shared<openevents::OpenEventsHandler>(
        registry_, std::string(outputs::kServiceName), queues_.vx, amqp_.connection,
        openevents::OpenEventsHandler::DefaultRollingStockNumber(), platform::vx::messages::kSystemClock,
        config_.service_endpoint.max_pending_snapshots);
    handlers_.open_events = open_events_;
  }
  if (measurements_enabled_) {
    variable_stream_ = std::make_shared<streams::VariableStreamHandler>(
        registry_, queues_.measurements, queues_.variable_stream_status, streams::kStatusIdle);
    handlers_.variables = variable_stream_;
  }
  AttachStatus();
  Started({.request_stop = {}, .stop = [this] {
             if (open_events_) open_events_->Stop();
           }});
}

// Event forwarding, built here and started last. It uses the AMQP connection, so it ends before the
// connection closes; it is waited for once the queues are closed, which wakes it wherever it waits.
void Components::CreateEventForwarder() {
  event_forwarder_ = std::make_unique<streams::EventForwarder>(registry_, queues_.events, queues_.vx,
                                                               configuration_, amqp_.connection);
  Started({.request_stop = {}, .stop = [this] { event_forwarder_->Stop(); }});
  // Handlers blocked on a full queue wake up and end once the server is closed; the server then has no
  // request left to wait for.
  Started({.request_stop = {}, .stop = [this] { queues_.CloseAll(); }});
}

// From here on the Diagbox can reach the service; the server is closed at shutdown. systemd's watchdog is
// fed from here on, also through the wait for the gateway, for as long as the serving loop and the
// chain-monitoring flush go round.
void Components::StartHttp(std::shared_ptr<platform::chainmonitoring::ChainMonitoring> flush_task) {
  if (auto routed = SetupHttpRoutes(*router_, registry_, handlers_); !routed) {
    logging::WithError(routed.error()).Panic("Failed to setup http routes");
  }
  http_ = StartServer(config_, router_);
  Started({.request_stop = {}, .stop = [this] { http_->Close(); }});
  supervision_.StartWatchdog(ServiceLoops(*http_, std::move(flush_task)));
}

// The gateway client; start-up waits here until the gateway has accepted the probe.
void Components::StartVx(SignalWatcher& signals) {
  if (queues_.vx) vx_ = SetupVxClient(registry_, config_.vx, queues_.vx, *vx_ready_, signals);
  // Without a client nothing would ever take from the gateway queue: closed, it turns every put into a
  // failed gateway output at once instead of stalling event forwarding and the handlers once it is full.
  if (queues_.vx && !vx_.client) queues_.vx->Close();
  AttachStatus();
  Started({.request_stop = {}, .stop = [this] {
             if (vx_.client) vx_.client->Stop();
           }});
}

// The measurement sender, with the order of the variables from master data.
void Components::StartMeasurementSender() {
  if (!measurements_enabled_) return;
  // The sender runs with whichever part of the enumeration loaded.
  enumerations::EnumerationMetadata enumeration = enumerations::LoadEnumerationMetadata(*master_data_);
  if (auto complete = enumerations::Complete(enumeration); !complete) {
    logging::WithError(complete.error()).Error("Failed to load enumeration metadata");
  }
  auto sender = streams::NewMeasurementSender(
      {.registry = registry_,
       .store = std::make_shared<measurements::MeasurementsStore>(config_.service_endpoint.max_variables),
       .enumeration = std::move(enumeration.names).value_or(std::vector<std::string>{}),
       .enumeration_version = std::move(enumeration.version).value_or(std::string{}),
       .configuration_handler = configuration_,
       .vx_channel = queues_.vx,
       .measurement_channel = queues_.measurements,
       .event_context_channel = queues_.event_contexts,
       .variable_stream_status_channel = queues_.variable_stream_status,
       .amqp_connection = amqp_.connection,
       .enumeration_files = amqp_.measurement_files,
       .rolling_stock_number = std::nullopt});
  if (auto started = sender->Start(config_.intervals.measurements,
                                   config_.intervals.event_contexts_per_measurements_interval);
      !started) {
    logging::WithError(started.error()).Error("Failed to start the measurement sender");
    return;
  }
  measurement_sender_ = std::move(sender);
  AttachStatus();
  Started({.request_stop = {}, .stop = [this] { measurement_sender_->Stop(); }});
}

// Forwarding is asked to stop first, so that it ends at its next wait and never works through a backlog of
// sends that may each take seconds; a send in flight runs out alongside the stops that follow.
void Components::StartEventForwarder() {
  event_forwarder_->Start();
  Started({.request_stop = [this] { event_forwarder_->RequestStop(); }, .stop = {}});
}

// Running. Shutdown begins here: systemd is told, and sends ashore still waiting after the grace period fail
// when the connection is dropped, so that the whole takes about a second at most, whatever the peers do.
void Components::ReportStarted(std::string_view train_type) {
  // Parsing the configuration and enumeration files at start-up leaves megabytes of freed heap with the
  // allocator; hand it back before the service settles into its long run.
  ::malloc_trim(0);
  service_ready_->SetConditionState(true);
  logging::Info("Started qel_kvor on RSU {} {} ({})", train_type,
                platform::rollingstock::GetRollingStockNumber(),
                platform::rollingstock::GetRollingStockTrainSubType());
  // Without its HTTP server (its port taken, say) the service runs on, but systemd is not told it is
  // ready: it then restarts the service after the unit's start time-out, when the port may be free again.
  if (http_ && http_->Serving()) {
    supervision_.Ready();
  } else {
    supervision_.WithholdReady("the HTTP server is not serving");
  }
  Started({.request_stop =
               [this] {
                 supervision_.Stopping();
                 logging::Info("Shutting down");
                 amqp_grace_ = DropAmqpAfterGrace(amqp_.connection);
               },
           .stop = {}});
}

void Components::AttachStatus() {
  status_page_.Attach({.registry = registry_.get(),
                       .amqp = amqp_.connection.get(),
                       .vx = vx_.client.get(),
                       .vx_enabled = clients_.vx_enabled,
                       .events = event_stream_.get(),
                       .variables = variable_stream_.get(),
                       .measurements = measurement_sender_.get()});
}

void Components::LogDiscarded() {
  LogDiscardedFrom(queues_.events.get(), "events",
                   event_forwarder_ ? event_forwarder_->DiscardedAtStop() : 0);
  LogDiscardedFrom(queues_.event_contexts.get(), "event contexts");
  LogDiscardedFrom(queues_.measurements.get(), "variable values");
  LogDiscardedFrom(queues_.vx.get(), "gateway documents");
}

}  // namespace qel::app
