// The two outputs of an open-event snapshot: the open-events document for the VX gateway and the AMQP
// message on the events topic.
//
// VX document: header (kTypeOpenEvents, the rolling-stock number, the sequence number, created now), one
// device "veltrano" with an event timestamp of now and one open event per event of the list, in list
// order: event code = EventId, no category member, opening time = GetStartTime, no closing time.
//
// AMQP body: a one-element list holding the map {"created": now as RFC 3339 text in the local zone,
// "reported_by": "veltrano", "events": one map {"code", "opened"} per distinct identifier, holding the
// opening time of its last occurrence}, in the service's envelope (subject = address, creation time = now,
// expiry 10 minutes later, "x-generated-by", "sequence", "designation").
//
// Pure functions apart from the clock; callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/amqp/message.hpp"
#include "platform/base/error.hpp"
#include "platform/vx/messages/clock.hpp"
#include "platform/vx/messages/open_events.hpp"
#include "service/openevents/open_event.hpp"
#include "service/outputs/names.hpp"

namespace qel::openevents {

using outputs::kDeviceName;

// The document for `events`, with "now" from `clock`. Builder errors unchanged: an event with an empty
// identifier fails the whole document with "missing required structure \"EventCode\"".
platform::base::Result<platform::vx::messages::OpenEventsMessage> PrepareVxOpenEventsMessage(
    const std::vector<OpenEvent>& events, std::int64_t sequence_number,
    const std::string& rolling_stock_number,
    platform::vx::messages::Clock clock = platform::vx::messages::kSystemClock);

// The message for `events` to `address`, with "now" from `clock`. The message builder's error unchanged.
platform::base::Result<platform::amqp::Message> PrepareAmqpOpenEventsMessage(
    const std::string& address, const std::string& generated_by, std::int64_t sequence_number,
    const std::vector<OpenEvent>& events, const std::string& rolling_stock_number,
    platform::vx::messages::Clock clock = platform::vx::messages::kSystemClock);

}  // namespace qel::openevents
