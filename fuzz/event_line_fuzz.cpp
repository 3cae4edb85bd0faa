// Event lines of the event stream and open-event lines (the same eight fields) against a reference
// reading of the documented layout: the result or the failure must agree field by field.
#include <bit>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_check.hpp"
#include "fuzz_targets.hpp"
#include "platform/base/parse.hpp"
#include "reference.hpp"
#include "service/openevents/open_event.hpp"
#include "service/streams/event_line.hpp"

namespace qel::fuzz {
namespace {

using platform::base::Time;

// The milliseconds of a time field: nullopt for the empty field, an empty optional inside for a field the
// reference refuses. Every 64-bit count is a time.
std::optional<std::optional<std::int64_t>> ReferenceTime(std::string_view field) {
  // The empty field is valid and means no time: the outer optional is engaged and the inner one
  // empty.
  if (field.empty()) return std::optional<std::int64_t>();
  const std::optional<std::int64_t> milliseconds = ReferenceDecimal(field);
  // An empty outer optional marks text that is no decimal, which makes the whole line invalid for
  // the callers.
  if (!milliseconds) return std::nullopt;
  return milliseconds;
}

// Two absent times agree; present ones are compared as Unix milliseconds, so "1500" must read back
// as a count of 1500.
bool SameTime(const std::optional<Time>& time, const std::optional<std::int64_t>& expected) {
  if (time.has_value() != expected.has_value()) return false;
  return !time || time->UnixMilli() == *expected;
}

void CheckEventLine(std::string_view line) {
  const platform::base::Result<streams::Event> event = streams::ParseEventLine(line);
  const std::vector<std::string_view> fields = SplitFields(line, ',');
  if (fields.size() != 8) {
    // This check must come first: it aborts if the line was accepted, so the error read next
    // exists.
    QEL_FUZZ_CHECK(!event, Printable(line));
    QEL_FUZZ_CHECK(event.error().Text() == "failed to parse event line, expected 8 tokens but got " +
                                               std::to_string(fields.size()),
                   event.error().Text());
    return;
  }
  const auto start = ReferenceTime(fields[1]);
  const auto close = ReferenceTime(fields[2]);
  // A position needs both fields. With either one empty there is none, and the text of the other
  // does not count towards validity.
  const bool has_position = !fields[3].empty() && !fields[4].empty();
  const auto latitude = platform::base::ParseFloat32(fields[3]);
  const auto longitude = platform::base::ParseFloat32(fields[4]);
  const auto speed = platform::base::ParseFloat32(fields[6]);
  // An empty sequence field stands for 0, while text that is no decimal leaves this empty and the
  // line invalid.
  const std::optional<std::int64_t> sequence =
      fields[7].empty() ? std::optional<std::int64_t>(0) : ReferenceDecimal(fields[7]);
  const bool valid = start && close && (!has_position || (latitude && longitude)) &&
                     (fields[6].empty() || speed) && sequence;
  // Acceptance must match in both directions. Once this holds and the event exists, start, close
  // and sequence have values, and so do both coordinates if there is a position, which the
  // dereferences below rely on.
  QEL_FUZZ_CHECK(event.has_value() == valid,
                 Printable(line) + (event ? std::string(" accepted") : " refused: " + event.error().Text()));
  if (!event) return;
  QEL_FUZZ_CHECK(event->event_id == fields[0], Printable(line));
  QEL_FUZZ_CHECK(SameTime(event->start_time, *start), Printable(line));
  QEL_FUZZ_CHECK(SameTime(event->close_time, *close), Printable(line));
  QEL_FUZZ_CHECK(event->gps.has_value() == has_position, Printable(line));
  if (has_position) {
    // Comparing bits rather than floats lets a NaN match itself and tells -0 from +0.
    QEL_FUZZ_CHECK(
        std::bit_cast<std::uint32_t>(event->gps->latitude) == std::bit_cast<std::uint32_t>(*latitude),
        Printable(line));
    QEL_FUZZ_CHECK(
        std::bit_cast<std::uint32_t>(event->gps->longitude) == std::bit_cast<std::uint32_t>(*longitude),
        Printable(line));
  }
  QEL_FUZZ_CHECK(event->speed.has_value() == !fields[6].empty(), Printable(line));
  QEL_FUZZ_CHECK(event->sequence_number == *sequence, Printable(line));
}

// A constant instant lets the recorded time be compared exactly, which a running clock would not
// allow.
Time FixedClock() { return Time::Local(Time::Clock::time_point(std::chrono::seconds(1'700'000'000))); }

void CheckOpenEventLine(std::string_view line) {
  const platform::base::Result<openevents::OpenEvent> event =
      openevents::ParseOpenEventsLine(line, &FixedClock);
  const std::vector<std::string_view> fields = SplitFields(line, ',');
  if (fields.size() != 8) {
    QEL_FUZZ_CHECK(!event, Printable(line));
    QEL_FUZZ_CHECK(event.error().Text() == "failed to parse openevent line, expected 8 tokens but got " +
                                               std::to_string(fields.size()),
                   event.error().Text());
    return;
  }
  const auto start = ReferenceTime(fields[1]);
  // Of the eight fields only the start time decides here: a line with "x" as its close time must
  // still be accepted if its start is empty or a decimal.
  QEL_FUZZ_CHECK(event.has_value() == start.has_value(), Printable(line));
  if (!event) return;
  QEL_FUZZ_CHECK(event->event_id == fields[0], Printable(line));
  QEL_FUZZ_CHECK(SameTime(event->start_time, *start), Printable(line));
  QEL_FUZZ_CHECK(event->recorded == FixedClock(), Printable(line));
}

}  // namespace

// Both parsers get the same bytes. A failed property aborts, so the second check runs only after
// the first has passed.
void FuzzEventLine(std::string_view data) {
  CheckEventLine(data);
  CheckOpenEventLine(data);
}

}  // namespace qel::fuzz
