// RunContext: what every task of one simulator run shares: where to send, how to stop, where to count and
// where to tell. The run owns the referenced objects and keeps them alive until its tasks have ended.
#pragma once

#include "diagbox_sim/cancellation.hpp"
#include "diagbox_sim/connection.hpp"
#include "diagbox_sim/console.hpp"
#include "diagbox_sim/stats.hpp"
#include "platform/base/duration.hpp"

namespace diagbox_sim {

struct RunContext {
  Target target;
  Cancellation& cancellation;
  Stats& stats;
  Console& console;
  platform::base::Duration timeout;  // for connecting and for waiting for an answer
};

}  // namespace diagbox_sim
