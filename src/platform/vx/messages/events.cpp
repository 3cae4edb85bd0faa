#include "platform/vx/messages/events.hpp"

#include <utility>

#include "platform/vx/messages/build_errors.hpp"

namespace platform::vx::messages {

GPSPositionBuilder& GPSPositionBuilder::WithTimestamp(base::Time time) {
  position_.Timestamp = time;
  return *this;
}

GPSPositionBuilder& GPSPositionBuilder::WithLatitude(float latitude) {
  position_.Latitude = latitude;
  return *this;
}

GPSPositionBuilder& GPSPositionBuilder::WithLongitiude(float longitude) {
  position_.Longitude = longitude;
  return *this;
}

base::Result<GPSPosition> GPSPositionBuilder::Build() const {
  GPSPosition position = position_;
  if (position.Timestamp.IsZero()) position.Timestamp = now_();
  return position;
}

EventsMessageBuilder& EventsMessageBuilder::WithHeader(Header header) {
  message_.Header = std::move(header);
  return *this;
}

EventsMessageBuilder& EventsMessageBuilder::WithDevice(Device device) {
  message_.Event.Device = std::move(device);
  return *this;
}

EventsMessageBuilder& EventsMessageBuilder::WithEventCode(std::string event_code) {
  message_.Event.EventCode = std::move(event_code);
  return *this;
}

EventsMessageBuilder& EventsMessageBuilder::WithCategory(std::string category) {
  message_.Event.Category = std::move(category);
  return *this;
}

EventsMessageBuilder& EventsMessageBuilder::WithEventOpenTimestamp(std::optional<base::Time> time) {
  message_.Event.EventOpenTimestamp = time;
  return *this;
}

EventsMessageBuilder& EventsMessageBuilder::WithEventClosedTimestamp(std::optional<base::Time> time) {
  message_.Event.EventClosedTimestamp = time;
  return *this;
}

EventsMessageBuilder& EventsMessageBuilder::WithGPSPosition(std::optional<GPSPosition> position) {
  message_.Event.GPSPosition = std::move(position);
  return *this;
}

base::Result<EventsMessage> EventsMessageBuilder::Build() const {
  const Event& event = message_.Event;
  if (message_.Header == Header{}) return base::Fail(std::string(build_errors::kMissingHeader));
  if (event.Device == Device{}) return base::Fail(std::string(build_errors::kMissingDevice));
  if (event.Category.empty()) return base::Fail("missing required field \"Category\"");
  if (event.EventCode.empty()) return base::Fail("missing required field \"EventCode\"");
  if (!event.EventOpenTimestamp && !event.EventClosedTimestamp) {
    return base::Fail(std::string(build_errors::kMissingTimestamps));
  }
  return message_;
}

}  // namespace platform::vx::messages
