// RunReplay: plays a session (session.hpp) against the service.
//
// Each entry is sent when its offset has passed since the start of the replay, or at once, one after the
// other, with as_fast_as_possible. Stream lines go into the event and variable streams, each opened at its
// first line and ended after the last entry; text due at the same moment travels as one chunk. Snapshots
// and configuration requests are posted in their place in the order of the file, after the stream text
// due before them has been sent. A stop request ends the replay early; the open streams are ended as usual.
//
// Runs on the calling task.
#pragma once

#include <vector>

#include "diagbox_sim/run_context.hpp"
#include "diagbox_sim/session.hpp"

namespace diagbox_sim {

void RunReplay(const RunContext& context, const std::vector<SessionItem>& items, bool as_fast_as_possible);

}  // namespace diagbox_sim
