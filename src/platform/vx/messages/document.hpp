// Document: one body the gateway client sends, either one of the four gateway documents or the empty
// object {}; and Marshal, which gives its exact JSON bytes.
//
// Plain values; Marshal is a pure function, callable from any thread.
#pragma once

#include <string>
#include <variant>

#include "platform/base/error.hpp"
#include "platform/vx/messages/counters.hpp"
#include "platform/vx/messages/events.hpp"
#include "platform/vx/messages/measurements.hpp"
#include "platform/vx/messages/open_events.hpp"

namespace platform::vx::messages {

// Serialises as {}.
struct EmptyObject {
  bool operator==(const EmptyObject&) const = default;
};

using Document =
    std::variant<EmptyObject, MeasurementsMessage, CountersMessage, EventsMessage, OpenEventsMessage>;

// The document's JSON text: members in declaration order, no white space. Fails only for a NaN or infinite
// float (counter value, coordinate, HDOP), with "json: unsupported value: NaN", "... +Inf" or "... -Inf".
base::Result<std::string> Marshal(const Document& document);

}  // namespace platform::vx::messages
