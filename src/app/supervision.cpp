/*
 * Connects the service to systemd: start and stop notifications, and a watchdog that depends on
 * the service's loops still turning. ServiceLoops describes those loops as probes, which
 * StartWatchdog hands to the watchdog. The constructor decides from the environment whether
 * supervision is active, and StartWatchdog does nothing when it is not.
 */
#include "app/supervision.hpp"

#include <utility>

#include "platform/base/duration.hpp"
#include "platform/http/poller.hpp"
#include "platform/logging/log.hpp"

namespace qel::app {
namespace {

namespace logging = platform::logging;
namespace systemd = platform::systemd;

}  // namespace

// The HTTP probe keeps a reference to `http`, which must therefore outlive the watchdog that is
// given the probes.
std::vector<systemd::LivenessProbe> ServiceLoops(
    const HttpService& http, std::shared_ptr<platform::chainmonitoring::ChainMonitoring> flush_task) {
  std::vector<systemd::LivenessProbe> loops;
  if (http.Serving()) {
    // A server that stopped serving for an error leaves the service running without HTTP, as it does
    // without supervision: its loop then no longer counts.
    loops.push_back({.name = "HTTP poller",
                     .last_turn =
                         [&http] {
                           return http.Serving() ? platform::http::Poller::LastTurn()
                                                 : systemd::SteadyClock::now();
                         },
                     .max_silence = kPollerMaxSilence});
  }
  if (flush_task) {
    // With a flush period of 60 s the allowance is 2 * 60 + 10 = 130 s, so one late flush does not
    // count as a stuck loop. It is computed before flush_task is moved into the probe, which then
    // shares ownership of the registry.
    const auto allowance = 2 * flush_task->FlushPeriod() + kFlushSlack;
    loops.push_back({.name = "chain-monitoring flush",
                     .last_turn = [registry = std::move(flush_task)] { return registry->LastFlushTurn(); },
                     .max_silence = std::chrono::duration_cast<systemd::SteadyClock::duration>(allowance)});
  }
  return loops;
}

Supervision::Supervision() {
  auto notifier = systemd::Notifier::FromEnvironment();
  if (!notifier) {
    logging::WithError(notifier.error()).Error("Cannot notify systemd");
    return;
  }
  notifier_ = std::move(*notifier);
  // Returning here, or after the error above, leaves watchdog_timeout_ empty, so StartWatchdog has
  // nothing to start.
  if (!notifier_.Active()) return;
  watchdog_timeout_ = systemd::WatchdogTimeoutFromEnvironment();
  logging::Debug("Notifying systemd on {}", notifier_.Address());
}

void Supervision::StartWatchdog(std::vector<systemd::LivenessProbe> loops) {
  // The last test makes a second call harmless: the running watchdog and its loops stay as they
  // are.
  if (!notifier_.Active() || !watchdog_timeout_ || watchdog_) return;
  std::string names;
  for (const auto& loop : loops) names += (names.empty() ? "" : ", ") + loop.name;
  // Logs the interval, not the time-out: a time-out of 30 s is shown as 15 s.
  logging::Info("systemd watchdog enabled: pinging every {} while these loops turn: {}",
                platform::base::FormatDuration(*watchdog_timeout_ / 2), names.empty() ? "none" : names);
  watchdog_ = std::make_unique<systemd::Watchdog>(notifier_, *watchdog_timeout_, std::move(loops));
}

void Supervision::Ready() { Notify(systemd::kReady); }

void Supervision::WithholdReady(std::string_view why) {
  if (notifier_.Active()) logging::Warn("Not reporting ready to systemd: {}", why);
}

void Supervision::Stopping() {
  StopWatchdog();
  Notify(systemd::kStopping);
}

// A failed notification is only logged; the service carries on.
void Supervision::Notify(std::string_view state) {
  if (auto sent = notifier_.Notify(state); !sent) {
    logging::WithError(sent.error()).Error("Failed to notify systemd of {}", state);
  }
}

// Runs from Stopping and again from the destructor; the reset leaves the pointer null, so the
// second call does nothing.
void Supervision::StopWatchdog() {
  if (watchdog_) watchdog_->Stop();
  watchdog_.reset();
}

}  // namespace qel::app
