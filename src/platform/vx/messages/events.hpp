// The condition-monitoring events document: EventsMessage with its Event and the event's GpsPosition, and
// the builders of the position and of the document.
//
// Plain values owned by the caller; not thread-safe, copy them freely.
#pragma once

#include <optional>
#include <string>

#include "platform/base/error.hpp"
#include "platform/base/time.hpp"
#include "platform/vx/messages/clock.hpp"
#include "platform/vx/messages/device.hpp"
#include "platform/vx/messages/header.hpp"
#include "platform/vx/pseudotime/pseudo_iso8601_time.hpp"

namespace platform::vx::messages {

struct GpsPosition {
  pseudotime::PseudoIso8601Time timestamp;
  float longitude = 0;
  float latitude = 0;
  std::optional<float> hdop;  // left out of the JSON when absent

  bool operator==(const GpsPosition&) const = default;
};

// Category is left out of the JSON when empty, the optional members when absent.
struct Event {
  messages::Device device;
  std::string category;
  std::optional<pseudotime::PseudoIso8601Time> event_open_timestamp;
  std::optional<pseudotime::PseudoIso8601Time> event_closed_timestamp;
  std::string event_code;
  std::optional<messages::GpsPosition> gps_position;

  bool operator==(const Event&) const = default;
};

struct EventsMessage {
  messages::Header header;
  messages::Event event;

  bool operator==(const EventsMessage&) const = default;
};

class GpsPositionBuilder {
 public:
  explicit GpsPositionBuilder(Clock now = kSystemClock) : now_(now) {}

  // The zero time leaves the timestamp unset: Build fills in the current time.
  GpsPositionBuilder& WithTimestamp(base::Time time);
  GpsPositionBuilder& WithLatitude(float latitude);
  GpsPositionBuilder& WithLongitude(float longitude);

  // Never fails; HDOP stays absent.
  base::Result<GpsPosition> Build() const;

 private:
  Clock now_;
  GpsPosition position_;
};

class EventsMessageBuilder {
 public:
  EventsMessageBuilder& WithHeader(Header header);
  EventsMessageBuilder& WithDevice(Device device);
  EventsMessageBuilder& WithEventCode(std::string event_code);
  EventsMessageBuilder& WithCategory(std::string category);
  EventsMessageBuilder& WithEventOpenTimestamp(std::optional<base::Time> time);
  EventsMessageBuilder& WithEventClosedTimestamp(std::optional<base::Time> time);
  EventsMessageBuilder& WithGpsPosition(std::optional<GpsPosition> position);

  // Errors, checked in this order: "missing required structure \"Header\"" (header equal to the empty
  // header), "missing required structure \"Device\"" (device equal to the empty device),
  // "missing required field \"Category\"", "missing required field \"EventCode\"" (empty texts),
  // "missing at least one of \"EventOpenTimestamp\" or \"EventClosedTimestamp\"" (both absent).
  base::Result<EventsMessage> Build() const;

 private:
  EventsMessage message_;
};

inline GpsPositionBuilder NewGpsPositionBuilder() { return GpsPositionBuilder(); }
inline EventsMessageBuilder NewEventsMessageBuilder() { return EventsMessageBuilder(); }

}  // namespace platform::vx::messages
