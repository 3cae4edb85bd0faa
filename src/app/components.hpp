// Components: the parts of the running service, built from its configuration, started in a fixed order and
// stopped in the reverse order.
//
// Building decides which parts run (the outbound clients, measurements, the feature toggles) and starts
// nothing; invalid client configuration ends the process (a panic). Start brings the parts up one stage at a
// time: chain monitoring, master data and the health router, the AMQP connection, the in-process queues,
// the request handlers, event forwarding, the HTTP server with systemd's watchdog, the VX client (start-up
// waits here until the gateway is ready), the measurement sender, and at last the report that the service
// runs. Every stage that has something to undo records it as it starts; Stop then walks the recorded stages
// backwards twice: first asking each stage to stop without waiting for it (systemd is told, sends ashore get
// their grace period, event forwarding ends at its next wait, the chain-monitoring flush task ends), then
// stopping each and waiting for it. Which stage does what, and so the whole shutdown order, is written once,
// in Start.
//
// Owned by the entry point and used from its thread only; the configuration must outlive the value.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/amqp_setup.hpp"
#include "app/http_service.hpp"
#include "app/routes.hpp"
#include "app/signals.hpp"
#include "app/status_page.hpp"
#include "app/supervision.hpp"
#include "app/vx_setup.hpp"
#include "platform/base/channel.hpp"
#include "platform/base/task_group.hpp"
#include "platform/chainmonitoring/registry.hpp"
#include "platform/health/readiness.hpp"
#include "platform/health/router.hpp"
#include "platform/vx/client/envelope.hpp"
#include "service/config/service_config.hpp"
#include "service/diagbox/configuration_handler.hpp"
#include "service/featuretoggle/featuretoggle.hpp"
#include "service/masterdata/master_data_source.hpp"
#include "service/measurements/measurement.hpp"
#include "service/openevents/open_events_handler.hpp"
#include "service/streams/event.hpp"
#include "service/streams/event_forwarder.hpp"
#include "service/streams/measurement_sender.hpp"
#include "service/streams/status.hpp"

namespace qel::app {

class Components {
 public:
  // Validates the clients (a panic on invalid client configuration), logs whether measurements are
  // disabled, reads the feature toggles and sets up the notifications to systemd.
  // `version` is what the status page reports.
  Components(const config::ServiceConfig& config, std::string version);
  Components(const Components&) = delete;
  Components& operator=(const Components&) = delete;
  // Stops whatever was started and not yet stopped.
  ~Components();

  // Starts every part and reports the service started on the train of type `train_type`. A termination
  // signal while the gateway is awaited ends the process (vx_setup.hpp).
  void Start(SignalWatcher& signals, std::string_view train_type);

  // Stops the started parts in the reverse order of their start; a second call does nothing.
  void Stop();

 private:
  // What a started stage undoes at shutdown; either part may be empty.
  struct Stage {
    std::function<void()> request_stop;  // first pass: must not wait for the stage's work to end
    std::function<void()> stop;          // second pass: ends the stage and waits for it
  };

  // A feature is on unless the toggle file was read and switches it off by name.
  struct Features {
    std::optional<featuretoggle::FeatureToggles> toggles;
    bool IsOn(std::string_view toggle_name) const { return !toggles || toggles->IsEnabled(toggle_name); }
  };

  // The in-process queues between the request handlers and the senders; a full queue holds up its
  // producer, and so, in the end, the Diagbox's upload.
  struct Queues {
    std::shared_ptr<platform::base::Channel<platform::vx::client::Envelope>>
        vx;  // null without the VX client
    std::shared_ptr<platform::base::Channel<streams::Event>> events;
    std::shared_ptr<platform::base::Channel<streams::Status>> variable_stream_status;
    std::shared_ptr<platform::base::Channel<measurements::Measurement>> measurements;
    std::shared_ptr<platform::base::Channel<streams::EventContext>> event_contexts;  // null while off

    void CloseAll() const;
  };

  static config::EnabledClients ValidateClientsOrPanic(const config::ServiceConfig& config);
  static bool MeasurementsEnabled(const config::ServiceConfig& config);
  static Features ReadFeatureToggles(const config::ServiceConfig& config);

  void Started(Stage stage) { stages_.push_back(std::move(stage)); }

  // The stages of Start, in order.
  std::shared_ptr<platform::chainmonitoring::ChainMonitoring> StartChainMonitoring();
  void CreateRouter();
  void StartAmqp();
  void CreateQueues();
  void CreateHandlers();
  void CreateEventForwarder();
  void StartHttp(std::shared_ptr<platform::chainmonitoring::ChainMonitoring> flush_task);
  void StartVx(SignalWatcher& signals);
  void StartMeasurementSender();
  void StartEventForwarder();
  void ReportStarted(std::string_view train_type);

  void LogDiscarded();
  // Hands the status page the parts that run so far.
  void AttachStatus();

  const config::ServiceConfig& config_;
  const config::EnabledClients clients_;
  const bool measurements_enabled_;
  const Features features_;

  // systemd's notifications (Type=notify) and watchdog; nothing without $NOTIFY_SOCKET.
  Supervision supervision_;
  // The service's one chain-monitoring registry, handed to every part that counts. Declared before them
  // all, it outlives them all.
  const std::shared_ptr<platform::chainmonitoring::ChainMonitoring> registry_ =
      std::make_shared<platform::chainmonitoring::ChainMonitoring>();
  // Background tasks (the chain-monitoring flush task), stopped in the first pass of shutdown.
  platform::base::TaskGroup background_;

  std::shared_ptr<masterdata::MasterDataSource> master_data_;
  std::shared_ptr<platform::health::Router> router_;
  // The operator's status page, served by the HTTP server, which is closed before any part it reads stops.
  StatusPage status_page_;
  std::shared_ptr<platform::health::ReadinessCondition> service_ready_;
  std::shared_ptr<platform::health::ReadinessCondition> vx_ready_;    // null without the VX client
  std::shared_ptr<platform::health::ReadinessCondition> amqp_ready_;  // null without AMQP
  AmqpClient amqp_;
  Queues queues_;
  DiagboxHandlers handlers_;
  std::shared_ptr<streams::EventStreamHandler> event_stream_;
  std::shared_ptr<streams::VariableStreamHandler> variable_stream_;  // null while measurements are off
  std::shared_ptr<diagbox::ConfigurationHandler> configuration_;
  std::shared_ptr<openevents::OpenEventsHandler> open_events_;  // null while its feature is off
  std::unique_ptr<HttpService> http_;
  VxClient vx_;
  std::unique_ptr<streams::MeasurementSender> measurement_sender_;  // null unless started
  std::unique_ptr<streams::EventForwarder> event_forwarder_;
  std::jthread amqp_grace_;  // drops the AMQP connection when shutdown takes too long

  std::vector<Stage> stages_;  // in the order they started
};

}  // namespace qel::app
