/*
 * Turns a posted snapshot into a list of events. ParseBody takes the body line by line and hands
 * each non-blank line to ParseOpenEventsLine, which checks the field count and leaves the start
 * time to ParseOptionalUnixMsTime. Errors travel back up as results, and ParseBody alone logs and
 * counts them.
 */
#include "service/openevents/open_event.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "platform/base/line_reader.hpp"
#include "platform/base/parse.hpp"
#include "platform/chainmonitoring/registry.hpp"
#include "platform/logging/log.hpp"
#include "service/streams/diagbox_rate.hpp"
#include "service/streams/event_line.hpp"
#include "service/streams/text.hpp"

namespace qel::openevents {

namespace base = platform::base;
namespace logging = platform::logging;

namespace {
constexpr std::size_t kOpenEventFields = 8;
}  // namespace

base::Time OpenEvent::GetStartTime() const {
  if (start_time && !start_time->IsZero()) return *start_time;
  if (!recorded.IsZero()) return recorded;
  return base::Time::Now();
}

base::Result<OpenEvent> ParseOpenEventsLine(std::string_view line, platform::vx::messages::Clock clock) {
  logging::Trace("Incoming OpenEvent line: {}", line);
  // One field more than there are commas: "E7,," has two commas and so three fields, and an empty
  // line has one.
  const auto fields = static_cast<std::size_t>(std::count(line.begin(), line.end(), ',')) + 1;
  if (fields != kOpenEventFields) {
    return base::Fail(base::Errorf("failed to parse openevent line, expected {} tokens but got {}",
                                   kOpenEventFields, fields));
  }
  // The count above guarantees seven commas, so both searches succeed. In "E7,1700000000000,,,,,,"
  // they are at 2 and 16, which makes the start time the 13 characters from position 3.
  const std::size_t first = line.find(',');
  const std::size_t second = line.find(',', first + 1);
  base::Result<std::optional<base::Time>> start =
      ParseOptionalUnixMsTime(line.substr(first + 1, second - first - 1));
  if (!start) return base::Fail(std::move(start.error()));
  return OpenEvent{.event_id = std::string(line.substr(0, first)), .start_time = *start, .recorded = clock()};
}

base::Result<std::optional<base::Time>> ParseOptionalUnixMsTime(std::string_view text) {
  // Empty text is a success without a time, distinct from the error that unreadable text gives.
  if (text.empty()) return std::nullopt;
  const base::Result<std::int64_t> milliseconds = base::ParseDecimalInt(text);
  if (!milliseconds) return base::Fail(milliseconds.error());
  return MsSinceEpochToTime(*milliseconds);
}

base::Time MsSinceEpochToTime(std::int64_t milliseconds) {
  // The event stream's conversion gives the instant in UTC; open events show it in the local zone.
  return streams::MsSinceEpochToTime(milliseconds).In(base::Zone::kLocal);
}

base::Result<std::vector<OpenEvent>> ParseBody(
    const std::shared_ptr<platform::chainmonitoring::ChainMonitoring>& registry, base::ByteSource& body,
    platform::vx::messages::Clock clock) {
  const streams::DiagboxRate received_ok(registry, "openevents_received_ok");
  const streams::DiagboxRate received_nok(registry, "openevents_received_nok");

  std::vector<OpenEvent> events;
  base::LineReader reader(body);
  for (;;) {
    base::Result<std::optional<std::string_view>> next = reader.Next();
    // A line too long or a broken body ends the snapshot; what was read until then stands.
    if (!next || !next->has_value()) return events;
    // Trimming also removes the "\r" of a CRLF line end, which would otherwise stay in the last
    // field or make a blank line look filled.
    const std::string_view line = streams::TrimSpace(**next);
    if (line.empty()) continue;
    base::Result<OpenEvent> event = ParseOpenEventsLine(line, clock);
    if (!event) {
      logging::WithError(event.error()).Warn("Error parsing event line \"{}\"", line);
      received_nok.Increment();
      // Drops the events read so far, but their counts stay: a good, a bad and a good line count
      // one ok and one nok, and the third line is never read.
      return base::Fail(std::move(event.error()));
    }
    events.push_back(std::move(*event));
    received_ok.Increment();
  }
}

}  // namespace qel::openevents
