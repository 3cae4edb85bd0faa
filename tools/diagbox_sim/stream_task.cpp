/*
 * Appends generated items to a stream's buffer, flushing when it reaches kChunkBytes or before
 * waiting for an item not yet due. Reaching the item limit, the end time or a stop request leads
 * to Finish. A failed flush or an early answer returns without it.
 */
#include "diagbox_sim/stream_task.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include "diagbox_sim/recorded_stream.hpp"

namespace diagbox_sim {

namespace base = platform::base;

namespace {

using Clock = std::chrono::steady_clock;

// Computed from the start, so rounding does not accumulate: at rate 3, item 2 is due after
// 666666667 ns. The rate must be above 0.
Clock::time_point DueTime(Clock::time_point start, std::uint64_t item, double rate) {
  return start + std::chrono::nanoseconds(std::llround(static_cast<double>(item) * 1e9 / rate));
}

}  // namespace

std::uint64_t PlannedItems(double rate, base::Duration duration) {
  if (rate <= 0 || duration <= base::Duration::zero()) return 0;
  // Items n with n / rate < duration; the small margin keeps rounding from adding an item due exactly at
  // the end.
  const double exact = rate * std::chrono::duration<double>(duration).count();
  // Rate 10 for 0.25 s gives 2.5, hence 3 items, at 0, 100 and 200 ms.
  return static_cast<std::uint64_t>(std::ceil(exact - 1e-9));
}

void RunStream(const RunContext& context, const StreamPlan& plan, const ItemSource& next_item) {
  RecordedStream stream(context, plan.endpoint);
  if (!stream.Ready()) return;
  const Clock::time_point start = Clock::now();
  const bool paced = plan.rate > 0;
  const Clock::time_point end = plan.duration ? start + *plan.duration : Clock::time_point::max();
  const std::uint64_t limit = paced && plan.duration ? PlannedItems(plan.rate, *plan.duration)
                                                     : std::numeric_limits<std::uint64_t>::max();
  for (std::uint64_t item = 0; item < limit; ++item) {
    if (context.cancellation.StopRequested()) break;
    if (paced) {
      const Clock::time_point due = DueTime(start, item, plan.rate);
      if (Clock::now() < due) {
        // Otherwise lines already due would sit in the buffer during the wait.
        if (!stream.Flush()) return;
        const Cancellation::Wake wake = context.cancellation.WaitUntil(due, {stream.Fd()});
        if (wake == Cancellation::Wake::kStopped) break;
        if (wake == Cancellation::Wake::kReadable) {
          stream.TakeEarlyAnswer();
          return;
        }
      }
    } else if (Clock::now() >= end) {
      // Without a duration, end is the maximum time point, so only a stop request or failed flush
      // ends an unpaced stream.
      break;
    }
    const std::size_t lines = next_item(stream.Buffer());
    stream.Counted(1, lines);
    if (stream.Buffered() >= kChunkBytes && !stream.Flush()) return;
  }
  stream.Finish();
}

}  // namespace diagbox_sim
