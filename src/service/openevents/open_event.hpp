// The open-event snapshot the Diagbox posts to /events/snapshot: one line per event that is open at that
// moment, read into a list of OpenEvent in line order (a repeated identifier stays repeated).
//
// An open-event line, after trimming white space from its ends, has exactly 8 fields separated by ","
// (no quoting), laid out as the lines of the event stream: event identifier, start time, close time,
// latitude, longitude, (unused), speed, sequence number. Only the first two are read: the identifier as it
// stands, and the start time, empty or a Unix time in milliseconds (plain decimal, optional sign). Fields
// 3 to 8 must be present but are not checked.
//
// Times: a start time is shown in the host's local zone, as is the time the line was parsed (the
// service's clock). The gateway document shows both in UTC anyway; the AMQP message shows them as they
// are held, so in the local zone.
//
// Pure functions apart from the clock, their log lines and counts; callable from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/byte_source.hpp"
#include "platform/base/error.hpp"
#include "platform/base/time.hpp"
#include "platform/chainmonitoring/registry.hpp"
#include "platform/vx/messages/clock.hpp"

namespace qel::openevents {

struct OpenEvent {
  std::string event_id;                            // field 1, unchanged
  std::optional<platform::base::Time> start_time;  // absent when field 2 is empty; local zone
  platform::base::Time recorded;                   // when the line was parsed; local zone

  // StartTime when present and not the zero time, else Recorded when not the zero time, else the current
  // time.
  platform::base::Time GetStartTime() const;
};

// The event of one trimmed line, recorded at clock(). Errors: "failed to parse openevent line, expected 8
// tokens but got <n>"; the start time's error (ParseOptionalUnixMsTime) unchanged.
platform::base::Result<OpenEvent> ParseOpenEventsLine(
    std::string_view line, platform::vx::messages::Clock clock = platform::vx::messages::kSystemClock);

// No time for the empty text; otherwise the plain decimal millisecond count (optional sign; the number
// parser's error, such as `parsing "abc": invalid syntax`) converted by MsSinceEpochToTime.
platform::base::Result<std::optional<platform::base::Time>> ParseOptionalUnixMsTime(std::string_view text);

// The instant `milliseconds` after 1970-01-01T00:00:00Z (before it when negative), in the local zone.
// Every 64-bit count converts, however far from today.
platform::base::Time MsSinceEpochToTime(std::int64_t milliseconds);

// The events of a request body, read line by line (64 KiB per line with its line end). A line too long or
// a read error ends the reading silently: the events read until then make the snapshot. Lines are trimmed
// and blank ones skipped; the first line that fails rejects the whole snapshot with its error (logged at
// warning level). Counts "openevents_received_ok" per event and "openevents_received_nok" for the failing
// line under the chain-monitoring title "FromRS_Diagbox" in `registry` (not null).
platform::base::Result<std::vector<OpenEvent>> ParseBody(
    const std::shared_ptr<platform::chainmonitoring::ChainMonitoring>& registry,
    platform::base::ByteSource& body,
    platform::vx::messages::Clock clock = platform::vx::messages::kSystemClock);

}  // namespace qel::openevents
