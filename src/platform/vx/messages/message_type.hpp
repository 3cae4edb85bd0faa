// MessageType: which of the gateway's four documents a header introduces. Its JSON form is the text of
// MessageTypeText as a JSON string.
//
// Plain values and a pure function; callable from any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform::vx::messages {

// An integer code; codes other than the named ones may occur and have the empty text.
enum class MessageType : std::int32_t {
  kTypeUnknown = 0,
  kTypeMeasurements = 1,
  kTypeCounters = 2,
  kTypeEvents = 3,
  kTypeOpenEvents = 4,
};
using enum MessageType;

// "TrainSystemsMonitoringDataMeasurements" and so on; the empty text for kTypeUnknown and any other code.
std::string_view MessageTypeText(MessageType type);

}  // namespace platform::vx::messages
