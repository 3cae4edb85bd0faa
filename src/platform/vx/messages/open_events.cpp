#include "platform/vx/messages/open_events.hpp"

#include <utility>

#include "platform/vx/messages/build_errors.hpp"

namespace platform::vx::messages {

OpenEventBuilder& OpenEventBuilder::WithEventCode(std::string event_code) {
  event_.EventCode = std::move(event_code);
  return *this;
}

OpenEventBuilder& OpenEventBuilder::WithOmitEmptyCategory(bool omit) {
  event_.OmitEmptyCategory = omit;
  return *this;
}

OpenEventBuilder& OpenEventBuilder::WithEventOpenTimestamp(base::Time time) {
  event_.EventOpenTimestamp = time;
  return *this;
}

OpenEventBuilder& OpenEventBuilder::WithCategory(std::string category) {
  event_.Category = std::move(category);
  return *this;
}

OpenEventBuilder& OpenEventBuilder::WithEventClosedTimestamp(base::Time time) {
  event_.EventClosedTimestamp = time;
  return *this;
}

base::Result<OpenEvent> OpenEventBuilder::Build() const {
  if (event_.EventCode.empty()) return base::Fail("missing required structure \"EventCode\"");
  if (!event_.EventOpenTimestamp && !event_.EventClosedTimestamp) {
    return base::Fail(std::string(build_errors::kMissingTimestamps));
  }
  return event_;
}

OpenEventsBuilder& OpenEventsBuilder::WithDeviceName(std::string device_name) {
  open_events_.DeviceName = std::move(device_name);
  return *this;
}

OpenEventsBuilder& OpenEventsBuilder::WithEventTimestamp(base::Time time) {
  open_events_.EventTimestamp = time;
  return *this;
}

OpenEventsBuilder& OpenEventsBuilder::AddOpenEvent(OpenEvent event) {
  open_events_.OpenEvents.push_back(std::move(event));
  return *this;
}

base::Result<OpenEvents> OpenEventsBuilder::Build() const {
  if (open_events_.DeviceName.empty()) return base::Fail("missing required structure \"Name\"");
  OpenEvents open_events = open_events_;
  if (open_events.EventTimestamp.IsZero()) open_events.EventTimestamp = now_();
  return open_events;
}

OpenEventsMessageBuilder& OpenEventsMessageBuilder::WithHeader(Header header) {
  header_ = std::move(header);
  return *this;
}

OpenEventsMessageBuilder& OpenEventsMessageBuilder::AddOpenEvents(OpenEvents open_events) {
  if (!open_events_) open_events_ = std::move(open_events);
  return *this;
}

base::Result<OpenEventsMessage> OpenEventsMessageBuilder::Build() const {
  if (header_ == Header{}) return base::Fail(std::string(build_errors::kMissingHeader));
  if (!open_events_) return base::Fail("missing required structure \"Devices\"");
  return OpenEventsMessage{.Header = header_, .Message = DeviceOpenEvent{.Device = *open_events_}};
}

}  // namespace platform::vx::messages
