/*
 * Builds the open events document from the inside out: events go into a device's list, and that
 * list goes with a header into the message. Each builder checks only its own level, so a list
 * accepts events that did not come from OpenEventBuilder. The Build methods are const and return
 * copies, so a builder can be extended and built again.
 */
#include "platform/vx/messages/open_events.hpp"

#include <utility>

#include "platform/vx/messages/build_errors.hpp"

namespace platform::vx::messages {

OpenEventBuilder& OpenEventBuilder::WithEventCode(std::string event_code) {
  event_.event_code = std::move(event_code);
  return *this;
}

OpenEventBuilder& OpenEventBuilder::WithOmitEmptyCategory(bool omit) {
  event_.omit_empty_category = omit;
  return *this;
}

OpenEventBuilder& OpenEventBuilder::WithEventOpenTimestamp(base::Time time) {
  event_.event_open_timestamp = time;
  return *this;
}

OpenEventBuilder& OpenEventBuilder::WithCategory(std::string category) {
  event_.category = std::move(category);
  return *this;
}

OpenEventBuilder& OpenEventBuilder::WithEventClosedTimestamp(base::Time time) {
  event_.event_closed_timestamp = time;
  return *this;
}

base::Result<OpenEvent> OpenEventBuilder::Build() const {
  if (event_.event_code.empty()) return base::Fail("missing required structure \"EventCode\"");
  // One of the two is enough: an event with only a closing time builds. The category is not
  // checked.
  if (!event_.event_open_timestamp && !event_.event_closed_timestamp) {
    return base::Fail(std::string(build_errors::kMissingTimestamps));
  }
  return event_;
}

OpenEventsBuilder& OpenEventsBuilder::WithDeviceName(std::string device_name) {
  open_events_.device_name = std::move(device_name);
  return *this;
}

OpenEventsBuilder& OpenEventsBuilder::WithEventTimestamp(base::Time time) {
  open_events_.event_timestamp = time;
  return *this;
}

OpenEventsBuilder& OpenEventsBuilder::AddOpenEvent(OpenEvent event) {
  open_events_.open_events.push_back(std::move(event));
  return *this;
}

base::Result<OpenEvents> OpenEventsBuilder::Build() const {
  if (open_events_.device_name.empty()) return base::Fail("missing required structure \"Name\"");
  // The clock's reading goes into this copy, so a later Build without a timestamp reads the clock
  // again.
  OpenEvents open_events = open_events_;
  if (open_events.event_timestamp.IsZero()) open_events.event_timestamp = now_();
  return open_events;
}

OpenEventsMessageBuilder& OpenEventsMessageBuilder::WithHeader(Header header) {
  header_ = std::move(header);
  return *this;
}

OpenEventsMessageBuilder& OpenEventsMessageBuilder::AddOpenEvents(OpenEvents open_events) {
  // Presence counts, not content: a first list without events still takes the place, and a later
  // one is dropped without an error.
  if (!open_events_) open_events_ = std::move(open_events);
  return *this;
}

base::Result<OpenEventsMessage> OpenEventsMessageBuilder::Build() const {
  if (header_ == Header{}) return base::Fail(std::string(build_errors::kMissingHeader));
  if (!open_events_) return base::Fail("missing required structure \"Devices\"");
  return OpenEventsMessage{.header = header_, .message = DeviceOpenEvent{.device = *open_events_}};
}

}  // namespace platform::vx::messages
