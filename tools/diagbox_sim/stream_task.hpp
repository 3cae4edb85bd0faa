// RunStream: the task that feeds one of the Diagbox's long-lived streams with generated lines.
//
// Pacing follows a steady clock without drift: item n is due at start + n / rate, so a late item is sent
// as soon as possible and the ones after it keep their schedule. Lines due together (or, at rate 0, as
// many as fit) travel as one chunk of at most about kChunkBytes; a line due later is sent alone when it is
// due. With a duration, a paced stream sends exactly the items due before the duration ends (PlannedItems),
// however long that takes; at rate 0 it sends as fast as it can until the duration has passed. A stop
// request ends the stream early. Either way the stream ends with the end of its body and the answer.
//
// Runs on a task of its own; `next_item` is called on that task only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "diagbox_sim/run_context.hpp"
#include "diagbox_sim/stats.hpp"
#include "platform/base/duration.hpp"

namespace diagbox_sim {

inline constexpr std::size_t kChunkBytes = 16 * 1024;

struct StreamPlan {
  Endpoint endpoint = Endpoint::kVariables;
  double rate = 0;                                   // items per second; 0 sends as fast as possible
  std::optional<platform::base::Duration> duration;  // none: until stopped
};

// Appends the next item (whole lines, each with its line feed) to `out` and returns its number of lines.
using ItemSource = std::function<std::size_t(std::string& out)>;

void RunStream(const RunContext& context, const StreamPlan& plan, const ItemSource& next_item);

// The number of items due before `duration` ends at `rate` items per second: items 0, 1, ... at n / rate.
std::uint64_t PlannedItems(double rate, platform::base::Duration duration);

}  // namespace diagbox_sim
