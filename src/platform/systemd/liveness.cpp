/*
 * Walks the probes in order and returns at the first one over its allowance, without reading the
 * heartbeats after it.
 */
#include "platform/systemd/liveness.hpp"

namespace platform::systemd {

std::optional<StuckLoop> FindStuckLoop(std::span<const LivenessProbe> probes, SteadyClock::time_point now) {
  for (const LivenessProbe& probe : probes) {
    const SteadyClock::duration silent_for = now - probe.last_turn();
    if (silent_for > probe.max_silence) return StuckLoop{.name = probe.name, .silent_for = silent_for};
  }
  return std::nullopt;
}

}  // namespace platform::systemd
