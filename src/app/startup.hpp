// The service's entry point: start-up, wiring and shutdown of qel_kvor.
//
// Run loads the configuration, sets up logging, refuses trains of any type but KVOR, builds and starts
// the components (components.hpp), waits for SIGINT or SIGTERM and then stops them in the reverse order.
// Which components exist depends on the configuration (either outbound client can be disabled, measurements
// are off when their interval is not positive, feature toggles switch off event contexts and open events).
//
// Called once, from main's thread, after SignalWatcher::BlockTerminationSignals.
#pragma once

#include <string>
#include <string_view>

namespace qel::app {

// Runs the service with the configuration file at `config_path` until a termination signal has been
// handled; returns the process status (0 after a normal shutdown or a refused train type). Unrecoverable
// start-up failures end the process from inside (panic and fatal log entries). Under systemd
// (Type=notify) it reports READY=1 once started and STOPPING=1 when shutdown begins, and feeds the
// watchdog (supervision.hpp). `version` is what the status page reports.
int Run(const std::string& config_path, std::string_view version);

}  // namespace qel::app
