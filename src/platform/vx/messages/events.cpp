/*
 * Collects a GPS position, and separately an events document, through chained setters on a private
 * draft. A position is built first and then passed to the document's builder, which treats it as
 * optional. Both Build methods return copies and leave the draft as it was, so a builder can be
 * reused.
 */
#include "platform/vx/messages/events.hpp"

#include <utility>

#include "platform/vx/messages/build_errors.hpp"

namespace platform::vx::messages {

GpsPositionBuilder& GpsPositionBuilder::WithTimestamp(base::Time time) {
  position_.timestamp = time;
  return *this;
}

GpsPositionBuilder& GpsPositionBuilder::WithLatitude(float latitude) {
  position_.latitude = latitude;
  return *this;
}

GpsPositionBuilder& GpsPositionBuilder::WithLongitude(float longitude) {
  position_.longitude = longitude;
  return *this;
}

base::Result<GpsPosition> GpsPositionBuilder::Build() const {
  // The clock's time goes into this copy and not into position_, so a later Build without a set
  // timestamp reads the clock again. Coordinates are passed on as given; a NaN is refused only by
  // Marshal.
  GpsPosition position = position_;
  if (position.timestamp.IsZero()) position.timestamp = now_();
  return position;
}

EventsMessageBuilder& EventsMessageBuilder::WithHeader(Header header) {
  message_.header = std::move(header);
  return *this;
}

EventsMessageBuilder& EventsMessageBuilder::WithDevice(Device device) {
  message_.event.device = std::move(device);
  return *this;
}

EventsMessageBuilder& EventsMessageBuilder::WithEventCode(std::string event_code) {
  message_.event.event_code = std::move(event_code);
  return *this;
}

EventsMessageBuilder& EventsMessageBuilder::WithCategory(std::string category) {
  message_.event.category = std::move(category);
  return *this;
}

// An empty optional clears a time set earlier; the same holds for the closing time and the
// position.
EventsMessageBuilder& EventsMessageBuilder::WithEventOpenTimestamp(std::optional<base::Time> time) {
  message_.event.event_open_timestamp = time;
  return *this;
}

EventsMessageBuilder& EventsMessageBuilder::WithEventClosedTimestamp(std::optional<base::Time> time) {
  message_.event.event_closed_timestamp = time;
  return *this;
}

EventsMessageBuilder& EventsMessageBuilder::WithGpsPosition(std::optional<GpsPosition> position) {
  message_.event.gps_position = std::move(position);
  return *this;
}

base::Result<EventsMessage> EventsMessageBuilder::Build() const {
  const Event& event = message_.event;
  // Missing means equal to a default-constructed Header as a whole. The single fields are checked
  // by HeaderBuilder, not here.
  if (message_.header == Header{}) return base::Fail(std::string(build_errors::kMissingHeader));
  if (event.device == Device{}) return base::Fail(std::string(build_errors::kMissingDevice));
  if (event.category.empty()) return base::Fail("missing required field \"Category\"");
  if (event.event_code.empty()) return base::Fail("missing required field \"EventCode\"");
  // One time is enough: an event with only a closing time passes.
  if (!event.event_open_timestamp && !event.event_closed_timestamp) {
    return base::Fail(std::string(build_errors::kMissingTimestamps));
  }
  return message_;
}

}  // namespace platform::vx::messages
