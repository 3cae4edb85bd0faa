// The state of the running service as an operator reads it: GET /statusz answers it as JSON, and
// GET /statusz?format=text as the few lines `qel_kvor -status` prints (status_command.hpp), with the verdict
// in the header "Qel-Healthy" ("true" when both outputs are healthy).
//
// What it shows: version and uptime; the readiness conditions; AMQP: state (connected, dialling, down,
// refused), endpoint with the password masked, since when, the last error and its time, per address the
// messages kept, sent and failed, what the connection dropped by cause, and the service's count of
// messages sent and failed per kind; VX: the breaker's state, the queue's depth, documents sent, failed and
// dropped; each Diagbox stream open or closed, since when, its lines and errors; the last measurement
// cycle and the cycles skipped. An output is healthy when it is off, or connected (AMQP) or its breaker is
// not open (VX).
//
// StatusPage is owned by Components, which attaches the parts as they start (Attach) and closes the HTTP
// server before any part goes away. The handler runs on the HTTP server's own thread, like the health
// paths: everything it reads answers at once (atomics and short locks, never a wait on a peer). One mutex
// guards the pointers to the attached parts, held only to copy or replace them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/routes.hpp"
#include "platform/amqp/connection.hpp"
#include "platform/base/mutex.hpp"
#include "platform/chainmonitoring/registry.hpp"
#include "platform/health/router.hpp"
#include "platform/vx/client/client.hpp"
#include "service/streams/event_stream.hpp"
#include "service/streams/measurement_sender.hpp"
#include "service/streams/variable_stream.hpp"

namespace qel::app {

// The parts the page reads; a null part is off (or not started yet). The owner keeps them alive.
struct StatusSources {
  const platform::chainmonitoring::ChainMonitoring* registry = nullptr;
  const platform::amqp::Connection* amqp = nullptr;
  const platform::vx::client::Client* vx = nullptr;
  bool vx_enabled = false;  // the gateway client is configured (it may not run yet)
  const streams::EventStreamHandler* events = nullptr;
  const streams::VariableStreamHandler* variables = nullptr;
  const streams::MeasurementSender* measurements = nullptr;
};

// One page, gathered at one moment.
struct ServiceStatus {
  using TimePoint = std::chrono::system_clock::time_point;  // the epoch: never

  struct Counts {
    std::uint64_t sent = 0;
    std::uint64_t failed = 0;
  };
  struct Stream {
    std::string name{};   // "events", "variables"
    std::string state{};  // "open", "closed", "failed" (the last stream ended with an error)
    TimePoint since{};
    std::uint64_t lines = 0;
    std::uint64_t errors = 0;
  };

  std::string version{};
  TimePoint started{};
  TimePoint now{};
  bool ready = false;
  std::vector<std::pair<std::string, bool>> readiness{};

  std::optional<platform::amqp::ConnectionStatus> amqp{};    // nullopt: off
  std::vector<std::pair<std::string, Counts>> amqp_kinds{};  // the service's count per kind of message
  std::optional<platform::vx::client::ClientStatus> vx{};    // nullopt: off
  std::vector<Stream> streams{};
  bool measurements = false;  // measurements run
  TimePoint last_cycle{};
  std::uint64_t cycles_skipped = 0;

  bool AmqpHealthy() const;
  bool VxHealthy() const;
  bool Healthy() const { return AmqpHealthy() && VxHealthy(); }
};

// The page as JSON, and as the lines `qel_kvor -status` prints.
std::string StatusJson(const ServiceStatus& status);
std::string StatusText(const ServiceStatus& status);

class StatusPage {
 public:
  explicit StatusPage(std::string version);

  // Replaces the parts the page reads. From the owner's thread, while the server may serve the page.
  void Attach(StatusSources sources) EXCLUDES(mutex_);

  // Gathers the page now; `readiness` as the router holds them.
  ServiceStatus Gather(const platform::health::ReadinessConditions& readiness) const EXCLUDES(mutex_);

  // Registers GET kStatusPath on `router`, answered from this page, which must outlive the router's use.
  void Route(platform::health::Router& router);

 private:
  const std::string version_;
  const std::chrono::system_clock::time_point started_ = std::chrono::system_clock::now();
  mutable platform::base::Mutex mutex_;  // held only to copy or replace sources_
  StatusSources sources_ GUARDED_BY(mutex_);
};

}  // namespace qel::app
