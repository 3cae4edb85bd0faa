/*
 * Posts bodies that are complete before sending, and builds the ones that the simulator generates.
 * RunPeriodic calls its body maker for each due post and passes the result to PostRecorded, which
 * reports the outcome to Stats and Console. CountersBody reads the same Stats, so the posts made
 * here appear in later counter snapshots.
 */
#include "diagbox_sim/snapshots.hpp"

#include <fmt/format.h>

#include "diagbox_sim/requests.hpp"

namespace diagbox_sim {

namespace base = platform::base;

namespace {

std::string Sent(Endpoint endpoint, std::uint64_t items) {
  switch (endpoint) {
    case Endpoint::kCounters:
      return fmt::format("{} counters", items);
    case Endpoint::kOpenEvents:
      return fmt::format("{} open events", items);
    case Endpoint::kConfiguration:
      return "configuration request";
    case Endpoint::kVariables:
    case Endpoint::kEvents:
      break;
  }
  return fmt::format("{} items", items);
}

}  // namespace

void PostRecorded(const RunContext& context, Endpoint endpoint, const PostBody& body) {
  // Recorded before Post, so the request counts as open while it waits for an answer. Either
  // RecordFailure or RecordAnswer must follow to close it.
  context.stats.RecordRequest(endpoint);
  auto answer = Post(context.target, PathOf(endpoint), body.text, context.cancellation, context.timeout);
  if (!answer) {
    context.stats.RecordFailure(endpoint);
    context.console.Failure(endpoint, answer.error(), Sent(endpoint, body.items));
    return;
  }
  // Sent totals grow whatever the status, a 400 included, but not when the post fails.
  context.stats.RecordSent(endpoint, body.items, body.lines, body.text.size());
  context.stats.RecordAnswer(endpoint, answer->status, answer->body.size());
  context.console.Answer(endpoint, *answer, Sent(endpoint, body.items));
}

void RunPeriodic(const RunContext& context, Endpoint endpoint, base::Duration interval,
                 std::optional<base::Duration> duration, const std::function<PostBody()>& make_body) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  for (std::int64_t post = 0;; ++post) {
    // With an interval of 40 ms and a duration of 100 ms, posts are due at 0, 40 and 80 ms; 120 ms
    // is past the end. A zero duration posts nothing.
    const base::Duration offset = interval * post;
    if (duration && offset >= *duration) return;
    if (context.cancellation.WaitUntil(start + offset) == Cancellation::Wake::kStopped) return;
    // The body is made after the wait, so it is current, and before PostRecorded counts the
    // request, so http_requests leaves out the snapshot that carries it.
    PostRecorded(context, endpoint, make_body());
  }
}

PostBody CountersBody(const Stats& stats, std::chrono::steady_clock::time_point started) {
  const EndpointTotals variables = stats.Totals(Endpoint::kVariables);
  const EndpointTotals events = stats.Totals(Endpoint::kEvents);
  std::uint64_t requests = 0;
  // Each Totals call locks separately, so counters in one snapshot may be moments apart while
  // streams run.
  for (Endpoint endpoint : kEndpoints) requests += stats.Totals(endpoint).requests;
  const auto uptime =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
  PostBody body;
  auto add = [&body](std::string_view name, std::string_view value, std::string_view unit) {
    AppendCounterLine(body.text, name, value, unit);
    body.text += '\n';
    ++body.items;
    ++body.lines;
  };
  add("variables_sent", fmt::format("{}", variables.items), "count");
  add("events_sent", fmt::format("{}", events.items), "count");
  add("lines_sent", fmt::format("{}", variables.lines + events.lines), "count");
  add("http_requests", fmt::format("{}", requests), "count");
  add("uptime_s", fmt::format("{}", uptime), "s");
  return body;
}

PostBody OpenEventsBody(const EventModel& events) {
  PostBody body;
  // With no open events the text stays empty, and RunPeriodic still posts it.
  for (const EventRecord& event : events.OpenEvents()) {
    AppendEventLine(body.text, event);
    body.text += '\n';
    ++body.items;
    ++body.lines;
  }
  return body;
}

PostBody ConfigurationBody(const std::string& request_line) { return PostBody{request_line + "\n", 1, 1}; }

}  // namespace diagbox_sim
