// RunSimulation: one run of the simulator from its options.
//
// Generated traffic: the configuration requests are posted first, one after the other; then every stream
// and every periodic snapshot runs on a task of its own until its duration is over or a stop is requested.
// Replay: the session is played on the calling thread. Either way the call returns when everything has
// ended, with the report.
//
// Called from one thread (main, a test); `cancellation` may be used from any other thread meanwhile to stop
// or cut the run. Answers are printed to `answers` as they come.
#pragma once

#include <ostream>

#include "diagbox_sim/cancellation.hpp"
#include "diagbox_sim/options.hpp"
#include "diagbox_sim/report.hpp"
#include "platform/base/error.hpp"

namespace diagbox_sim {

// Errors, before anything is sent: the target's and the session file's.
platform::base::Result<Report> RunSimulation(const Options& options, Cancellation& cancellation,
                                             std::ostream& answers);

}  // namespace diagbox_sim
