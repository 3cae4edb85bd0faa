// Supervision: the service's side of running under systemd as a Type=notify unit with a watchdog.
//
// With $NOTIFY_SOCKET set it tells systemd "READY=1" once the service has started (the listener is up and
// the wait for the gateway is over) and "STOPPING=1" when shutdown begins; with WATCHDOG_USEC set as
// well (and WATCHDOG_PID, if set, naming this process) it runs a watchdog that pings systemd at half the
// time-out for as long as the service's loops turn: the HTTP poller while the server serves, and the
// chain-monitoring flush task while it runs. Without $NOTIFY_SOCKET it does nothing at all.
//
// Owned by the entry point and used from its thread only; the watchdog's thread is stopped by Stopping or
// the destructor, before the loops it watches are stopped.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "app/http_service.hpp"
#include "platform/chainmonitoring/registry.hpp"
#include "platform/systemd/liveness.hpp"
#include "platform/systemd/notifier.hpp"
#include "platform/systemd/watchdog.hpp"

namespace qel::app {

// How long a watched loop may stay silent before the watchdog takes it as stuck.
inline constexpr std::chrono::seconds kPollerMaxSilence{10};
// Added to twice the flush period: a flush may take a while on a slow disk.
inline constexpr std::chrono::seconds kFlushSlack{10};

// The loops worth watching: the HTTP poller, while `http` serves, and the chain-monitoring flush task when
// `flush_task` (the registry whose task was started) is given.
std::vector<platform::systemd::LivenessProbe> ServiceLoops(
    const HttpService& http, std::shared_ptr<platform::chainmonitoring::ChainMonitoring> flush_task);

class Supervision {
 public:
  // Reads $NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID. An address that cannot be used is logged
  // ("Cannot notify systemd") and the service runs unsupervised.
  Supervision();
  Supervision(const Supervision&) = delete;
  Supervision& operator=(const Supervision&) = delete;
  ~Supervision() { StopWatchdog(); }

  // Starts the watchdog on `loops`, when systemd asked for one.
  void StartWatchdog(std::vector<platform::systemd::LivenessProbe> loops);
  // "READY=1".
  void Ready();
  // Sends no "READY=1" and, under systemd, says why at warning level ("Not reporting ready to systemd:
  // <why>").
  void WithholdReady(std::string_view why);
  // Stops the watchdog, then "STOPPING=1".
  void Stopping();

 private:
  void Notify(std::string_view state);
  void StopWatchdog();

  platform::systemd::Notifier notifier_;
  std::optional<std::chrono::microseconds> watchdog_timeout_;
  std::unique_ptr<platform::systemd::Watchdog> watchdog_;  // last: stopped before the notifier goes
};

}  // namespace qel::app
