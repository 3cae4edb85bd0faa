/*
 * Turns one comma-separated line of text into an Event in two stages: the line is cut into exactly
 * eight views, then the fields that are used are converted. The views point into the caller's
 * text, so the event id is copied into a string of its own before the event is returned.
 * Conversion stops at the first field that fails, so the order of the calls in ParseEventLine
 * decides which error the caller sees.
 */
#include "service/streams/event_line.hpp"

#include <array>
#include <cstddef>
#include <string>

#include "platform/base/parse.hpp"
#include "platform/logging/log.hpp"

namespace qel::streams {
namespace {

namespace base = platform::base;
namespace logging = platform::logging;
using platform::base::Time;

constexpr std::size_t kEventFields = 8;

// Field positions, counted from 0.
enum Field : std::size_t {
  // Position 5 has no name here: it counts towards the eight fields, but its text is not looked
  // at.
  kEventId = 0,
  kStartTime = 1,
  kCloseTime = 2,
  kLatitude = 3,
  kLongitude = 4,
  kSpeed = 6,
  kSequenceNumber = 7,
};

using Fields = std::array<std::string_view, kEventFields>;

// The fields of `line`, or the token-count error.
base::Result<Fields> SplitFields(std::string_view line) {
  Fields fields;
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = line.find(',', start);
    // For the last field `comma` is npos, and npos - start is at least the length that is left, so
    // substr stops at the end of the line. Fields past the eighth are counted but not stored,
    // which keeps the write inside the array while the error still gives the real count.
    if (count < kEventFields) fields[count] = line.substr(start, comma - start);
    ++count;
    if (comma == std::string_view::npos) break;
    // After a trailing comma `start` equals the line's length, which find and substr both accept,
    // so ",,,,,,," gives eight empty fields and "" gives one.
    start = comma + 1;
  }
  if (count != kEventFields) {
    return base::Fail(
        base::Errorf("failed to parse event line, expected {} tokens but got {}", kEventFields, count));
  }
  return fields;
}

base::Result<void> ParsePosition(const Fields& fields, Event& event) {
  // This check comes before any parsing, so a malformed latitude beside an empty longitude is no
  // error.
  if (fields[kLatitude].empty() || fields[kLongitude].empty()) return {};
  const base::Result<float> latitude = base::ParseFloat32(fields[kLatitude]);
  if (!latitude) return base::Fail(latitude.error());
  const base::Result<float> longitude = base::ParseFloat32(fields[kLongitude]);
  if (!longitude) return base::Fail(longitude.error());
  event.gps = GPS{.latitude = *latitude, .longitude = *longitude};
  return {};
}

base::Result<void> ParseSpeedAndSequence(const Fields& fields, Event& event) {
  if (!fields[kSpeed].empty()) {
    const base::Result<float> speed = base::ParseFloat32(fields[kSpeed]);
    if (!speed) return base::Fail(speed.error());
    event.speed = *speed;
  }
  if (!fields[kSequenceNumber].empty()) {
    const base::Result<std::int64_t> sequence = base::ParseDecimalInt(fields[kSequenceNumber]);
    if (!sequence) {
      const base::Error errors[] = {base::Error("cannot parse sequence number"), sequence.error()};
      return base::Fail(base::Join(errors));
    }
    event.sequence_number = *sequence;
  }
  return {};
}

}  // namespace

base::Result<Event> ParseEventLine(std::string_view line) {
  logging::Trace("Incoming Event line: {}", line);
  const base::Result<Fields> fields = SplitFields(line);
  if (!fields) return base::Fail(fields.error());

  Event event;
  base::Result<std::optional<Time>> start = ParseOptionalUnixMsTime((*fields)[kStartTime]);
  if (!start) return base::Fail(start.error());
  base::Result<std::optional<Time>> close = ParseOptionalUnixMsTime((*fields)[kCloseTime]);
  if (!close) return base::Fail(close.error());
  event.start_time = *start;
  event.close_time = *close;
  if (base::Result<void> position = ParsePosition(*fields, event); !position) {
    return base::Fail(position.error());
  }
  if (base::Result<void> rest = ParseSpeedAndSequence(*fields, event); !rest) {
    return base::Fail(rest.error());
  }
  event.event_id = std::string((*fields)[kEventId]);
  event.recorded = Time::Now();
  return event;
}

base::Result<std::optional<Time>> ParseOptionalUnixMsTime(std::string_view text) {
  // An empty text is a success that holds no time, so callers must check the result and then the
  // optional inside it.
  if (text.empty()) return std::nullopt;
  const base::Result<std::int64_t> milliseconds = base::ParseDecimalInt(text);
  if (!milliseconds) return base::Fail(milliseconds.error());
  return MsSinceEpochToTime(*milliseconds);
}

Time MsSinceEpochToTime(std::int64_t milliseconds) {
  return Time::FromUnixMilli(milliseconds, base::Zone::kUtc);
}

}  // namespace qel::streams
