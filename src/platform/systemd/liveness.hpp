// Liveness probes: how the watchdog tells a service whose loops go round from one where a loop is stuck.
//
// Each loop worth watching keeps a cheap heartbeat, the steady-clock time of its latest turn, and an idle
// loop still turns at least every so often. A probe reads that heartbeat; the loop counts as stuck once it
// has been silent for longer than the probe's allowance.
//
// Plain values and a pure function; callable from any thread as long as the probes' functions are.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace platform::systemd {

using SteadyClock = std::chrono::steady_clock;

struct LivenessProbe {
  std::string name;                                    // the loop, as logs name it: "HTTP poller"
  std::function<SteadyClock::time_point()> last_turn;  // the loop's heartbeat; thread-safe
  SteadyClock::duration max_silence{};                 // longer without a turn: stuck
};

struct StuckLoop {
  std::string name;
  SteadyClock::duration silent_for{};
};

// The first probe, in order, whose loop has not turned within its allowance at `now`; nullopt when every
// loop is alive.
std::optional<StuckLoop> FindStuckLoop(std::span<const LivenessProbe> probes, SteadyClock::time_point now);

}  // namespace platform::systemd
