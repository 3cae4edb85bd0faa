// The open events document: OpenEventsMessage carrying one device (DeviceOpenEvent) with its list of
// OpenEvent, and the builders of an open event, of the device's list and of the document.
//
// An OpenEvent's JSON form has two shapes (see AppendJson in json.hpp): with OmitEmptyCategory false the
// member "category" is always written ("" when absent); with true it is left out when absent.
//
// Plain values owned by the caller; not thread-safe, copy them freely.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/base/time.hpp"
#include "platform/vx/messages/clock.hpp"
#include "platform/vx/messages/header.hpp"
#include "platform/vx/pseudotime/pseudo_iso8601_time.hpp"

namespace platform::vx::messages {

struct OpenEvent {
  std::string event_code;
  std::optional<std::string> category;
  bool omit_empty_category = false;
  std::optional<pseudotime::PseudoIso8601Time> event_open_timestamp;
  std::optional<pseudotime::PseudoIso8601Time> event_closed_timestamp;

  bool operator==(const OpenEvent&) const = default;
};

// SoftwareConfiguration is always written; the builder leaves it empty. An empty OpenEvents list is
// written as [].
struct OpenEvents {
  std::string device_name;
  std::string software_configuration;
  pseudotime::PseudoIso8601Time event_timestamp;
  std::vector<OpenEvent> open_events;

  bool operator==(const struct OpenEvents&) const = default;
};

struct DeviceOpenEvent {
  OpenEvents device;

  bool operator==(const DeviceOpenEvent&) const = default;
};

struct OpenEventsMessage {
  messages::Header header;
  DeviceOpenEvent message;

  bool operator==(const OpenEventsMessage&) const = default;
};

class OpenEventBuilder {
 public:
  OpenEventBuilder& WithEventCode(std::string event_code);
  OpenEventBuilder& WithOmitEmptyCategory(bool omit);
  // Present once set, even with the zero time.
  OpenEventBuilder& WithEventOpenTimestamp(base::Time time);
  // The optional category and closing time the builder also carries into the event.
  OpenEventBuilder& WithCategory(std::string category);
  OpenEventBuilder& WithEventClosedTimestamp(base::Time time);

  // Errors, checked in this order: "missing required structure \"EventCode\"" (empty code),
  // "missing at least one of \"EventOpenTimestamp\" or \"EventClosedTimestamp\"" (both absent).
  base::Result<OpenEvent> Build() const;

 private:
  OpenEvent event_;
};

class OpenEventsBuilder {
 public:
  explicit OpenEventsBuilder(Clock now = kSystemClock) : now_(now) {}

  OpenEventsBuilder& WithDeviceName(std::string device_name);
  // The zero time leaves the timestamp unset: Build fills in the current time.
  OpenEventsBuilder& WithEventTimestamp(base::Time time);
  OpenEventsBuilder& AddOpenEvent(OpenEvent event);

  // Error: "missing required structure \"Name\"" for an empty device name. No open events give an empty
  // list.
  base::Result<OpenEvents> Build() const;

 private:
  Clock now_;
  OpenEvents open_events_;
};

class OpenEventsMessageBuilder {
 public:
  OpenEventsMessageBuilder& WithHeader(Header header);
  // The document holds one device: only the first list added is carried.
  OpenEventsMessageBuilder& AddOpenEvents(OpenEvents open_events);

  // Errors, checked in this order: "missing required structure \"Header\"" (header equal to the empty
  // header), "missing required structure \"Devices\"" (nothing added).
  base::Result<OpenEventsMessage> Build() const;

 private:
  Header header_;
  std::optional<OpenEvents> open_events_;
};

inline OpenEventBuilder NewOpenEventBuilder() { return OpenEventBuilder(); }
inline OpenEventsBuilder NewOpenEventsBuilder() { return OpenEventsBuilder(); }
inline OpenEventsMessageBuilder NewOpenEventsMessageBuilder() { return OpenEventsMessageBuilder(); }

}  // namespace platform::vx::messages
