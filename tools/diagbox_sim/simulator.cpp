/*
 * Resolves the target and loads any session file first, then plays the session or generates
 * traffic, and builds the report from the Stats that the run filled. The RunContext refers to a
 * Stats and a Console on RunSimulation's stack, so no task may outlive the call. RunGenerated
 * keeps to that by joining its tasks before it returns.
 */
#include "diagbox_sim/simulator.hpp"

#include <chrono>
#include <thread>
#include <vector>

#include "diagbox_sim/lines.hpp"
#include "diagbox_sim/replay.hpp"
#include "diagbox_sim/run_context.hpp"
#include "diagbox_sim/session.hpp"
#include "diagbox_sim/snapshots.hpp"
#include "diagbox_sim/stream_task.hpp"

namespace diagbox_sim {

namespace base = platform::base;

namespace {

using Clock = std::chrono::steady_clock;

// Open events shown by the open-event snapshots when no event stream makes its own.
constexpr int kSeededOpenEvents = 3;
// Context lines after each opening event with --event-context.
constexpr int kContextLines = 3;

void RunGenerated(const Options& options, const RunContext& context, Clock::time_point started) {
  for (const std::string& request : options.configuration_requests) {
    // Checked before each request: a stop leaves the remaining ones unsent and returns before a
    // stream or periodic task exists.
    if (context.cancellation.StopRequested()) return;
    PostRecorded(context, Endpoint::kConfiguration, ConfigurationBody(request));
  }

  EventModel events;
  // Seeding happens before the tasks start. With an event stream there is no seeding, because
  // events.Next on that stream supplies the events that the snapshots show.
  if (options.open_events_every && !options.events_rate) events.Seed(kSeededOpenEvents, NowMs());

  std::vector<std::jthread> tasks;  // joined before `events` goes
  if (options.variable_rate) {
    tasks.emplace_back([&options, &context] {
      VariableGenerator variables(options.variables);
      RunStream(context, StreamPlan{Endpoint::kVariables, *options.variable_rate, options.duration},
                [&variables](std::string& out) -> std::size_t {
                  variables.AppendNext(out, NowMs());
                  return 1;
                });
    });
  }
  if (options.events_rate) {
    tasks.emplace_back([&options, &context, &events] {
      const int context_lines = options.event_context ? kContextLines : 0;
      RunStream(context, StreamPlan{Endpoint::kEvents, *options.events_rate, options.duration},
                [&events, context_lines](std::string& out) {
                  return AppendEventBlock(out, events.Next(NowMs()), context_lines);
                });
    });
  }
  if (options.counters_every) {
    // The body is made from the Stats that the other tasks are updating, so each snapshot shows
    // the run's progress so far. `started` is captured by value.
    tasks.emplace_back([&options, &context, started] {
      RunPeriodic(context, Endpoint::kCounters, *options.counters_every, options.duration,
                  [&context, started] { return CountersBody(context.stats, started); });
    });
  }
  if (options.open_events_every) {
    tasks.emplace_back([&options, &context, &events] {
      RunPeriodic(context, Endpoint::kOpenEvents, *options.open_events_every, options.duration,
                  [&events] { return OpenEventsBody(events); });
    });
  }
  // Destroying a jthread joins it, so this blocks until each task has ended by its duration, a
  // stop or a refusal. The lambdas take no stop_token; they are stopped through
  // context.cancellation.
  tasks.clear();
}

}  // namespace

base::Result<Report> RunSimulation(const Options& options, Cancellation& cancellation,
                                   std::ostream& answers) {
  auto target = ParseTarget(options.target);
  if (!target) return base::Fail(target.error());
  std::vector<SessionItem> session;
  if (options.replay) {
    auto items = ReadSessionFile(*options.replay);
    if (!items) return base::Fail(items.error());
    session = std::move(*items);
  }

  Stats stats;
  Console console(answers, options.quiet);
  const RunContext context{*target, cancellation, stats, console, options.timeout};
  // Taken after the session file is read, so loading does not count towards the elapsed time or
  // the uptime counter.
  const Clock::time_point started = Clock::now();
  if (options.replay) {
    RunReplay(context, session, options.as_fast_as_possible);
  } else {
    RunGenerated(options, context, started);
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started);
  return MakeReport(stats, target->Authority(), elapsed, cancellation.StopRequested());
}

}  // namespace diagbox_sim
