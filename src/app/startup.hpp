// The service's entry point: start-up, wiring and shutdown of qel_kvor.
//
// Run loads the configuration, sets up logging, refuses trains of any type but KVOR, creates and connects
// the components, waits for SIGINT or SIGTERM and then stops the components in a fixed order. Which
// components exist depends on the configuration (either outbound client can be disabled, measurements are
// off when their interval is not positive, feature toggles switch off event contexts and open events).
//
// Called once, from main's thread, after SignalWatcher::BlockTerminationSignals.
#pragma once

#include <span>
#include <string_view>

namespace qel::app {

// Runs the service until a termination signal has been handled; returns the process status (0 after a
// normal shutdown or a refused train type). Unrecoverable start-up failures end the process from inside
// (panic and fatal log entries).
int Run(std::span<const std::string_view> args);

}  // namespace qel::app
