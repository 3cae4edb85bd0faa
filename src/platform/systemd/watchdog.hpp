// Watchdog: keeps systemd's watchdog (WatchdogSec=) fed for as long as the service's loops are alive.
//
// Every half of the watchdog time-out it checks the liveness probes (liveness.hpp) and, when every loop has
// turned within its allowance, sends "WATCHDOG=1". A stuck loop stops the pings, so that systemd restarts
// the service once the time-out has passed, and is logged once at error level ("The <loop> loop is stuck,
// no more watchdog pings"); should the loop recover before that, the pings resume ("... is alive again").
//
// Owned by the entry point, which stops it (Stop or the destructor) before the loops it watches end. The
// watchdog's thread is its own: it is stopped through its stop token and joined, never detached. The
// notifier and the probes' functions must outlive the watchdog. Checks may be read from any thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/systemd/liveness.hpp"
#include "platform/systemd/notifier.hpp"

namespace platform::systemd {

// The watchdog time-out the service manager asks for: WATCHDOG_USEC in microseconds, for this process only
// (when WATCHDOG_PID is set it must be `self`). nullopt when unset, not a positive number, or meant for
// another process.
std::optional<std::chrono::microseconds> WatchdogTimeout(std::optional<std::string_view> usec,
                                                         std::optional<std::string_view> pid, pid_t self);

// The same, read from the environment for the calling process.
std::optional<std::chrono::microseconds> WatchdogTimeoutFromEnvironment();

class Watchdog {
 public:
  // Starts pinging through `notifier` at half of `timeout`, the first ping at once.
  Watchdog(const Notifier& notifier, std::chrono::microseconds timeout, std::vector<LivenessProbe> probes);
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() { Stop(); }

  // Stops and joins the thread; no ping is sent afterwards. Idempotent; call from the owner's thread.
  void Stop();

  // How many checks have been completed (each one pinged or found a stuck loop), for tests.
  std::uint64_t ChecksForTest() const { return checks_.load(std::memory_order_acquire); }

 private:
  void Run(std::stop_token stop);
  void Check();

  const Notifier& notifier_;
  const SteadyClock::duration interval_;
  const std::vector<LivenessProbe> probes_;
  std::optional<std::string> stuck_;  // the loop reported stuck; touched by the watchdog's thread only
  bool send_failed_ = false;          // a failed ping was logged; touched by the watchdog's thread only
  std::atomic<std::uint64_t> checks_ = 0;
  std::jthread thread_;  // last: starts after every member above is ready
};

}  // namespace platform::systemd
