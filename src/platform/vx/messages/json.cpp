/*
 * Writes each message type as JSON through a set of AppendJson overloads that nest like the types
 * themselves: a document writes its header and body, and these write their members. Each overload
 * emits exactly one complete value, so a caller writes the key first and then calls it. The order
 * of the calls is the order of the members in the output. Nothing is returned; a refused float is
 * recorded in the shared writer, which the caller checks at the end.
 */
#include "platform/vx/messages/json.hpp"

namespace platform::vx::messages {
namespace {

// Gives three outcomes: a present value is written as it is, even ""; an absent one becomes ""
// when omit_when_absent is false; otherwise neither key nor value is written.
void AppendOptionalString(base::JsonWriter& writer, std::string_view key,
                          const std::optional<std::string>& value, bool omit_when_absent) {
  if (value) {
    writer.Key(key).String(*value);
  } else if (!omit_when_absent) {
    writer.Key(key).String("");
  }
}

void AppendOptionalTime(base::JsonWriter& writer, std::string_view key,
                        const std::optional<pseudotime::PseudoIso8601Time>& time) {
  // The check comes before the key, since a key without a value would break the object.
  if (!time) return;
  writer.Key(key);
  AppendJson(writer, *time);
}

// Writes [] for an empty vector and otherwise keeps the vector's order, without sorting or
// removing duplicates.
template <class Record>
void AppendList(base::JsonWriter& writer, const std::vector<Record>& records) {
  writer.BeginArray();
  for (const Record& record : records) AppendJson(writer, record);
  writer.EndArray();
}

}  // namespace

void AppendJson(base::JsonWriter& writer, MessageType type) { writer.String(MessageTypeText(type)); }

void AppendJson(base::JsonWriter& writer, const pseudotime::PseudoIso8601Time& time) {
  writer.String(time.PseudoIso8601String());
}

void AppendJson(base::JsonWriter& writer, const Header& header) {
  writer.BeginObject().Key("messageType");
  AppendJson(writer, header.message_type);
  writer.Key("rollingStockNumber").String(header.rolling_stock_number).Key("messageCreation");
  AppendJson(writer, header.message_creation);
  writer.Key("sequenceNumber").Int(header.sequence_number).EndObject();
}

void AppendJson(base::JsonWriter& writer, const Device& device) {
  writer.BeginObject().Key("deviceName").String(device.name);
  AppendOptionalString(writer, "softwareConfiguration", device.software_configuration,
                       device.omit_empty_software_configuration);
  // The fixed true means that an absent hardware revision is left out, whatever the device's flag
  // says about the software configuration.
  AppendOptionalString(writer, "hardwareRevision", device.hardware_revision, true);
  writer.EndObject();
}

void AppendJson(base::JsonWriter& writer, const Counter& counter) {
  // Float32 gives the digits of the float itself, so 0.1F is written as 0.1. NaN and infinities
  // make the writer fail.
  writer.BeginObject()
      .Key("counterName")
      .String(counter.counter_name)
      .Key("counterValue")
      .Float32(counter.counter_value)
      .EndObject();
}

void AppendJson(base::JsonWriter& writer, const Counters& counters) {
  writer.BeginObject().Key("device");
  AppendJson(writer, counters.device);
  writer.Key("measurementTime");
  AppendJson(writer, counters.counter_timestamp);
  writer.Key("counters");
  AppendList(writer, counters.counters);
  writer.EndObject();
}

// The body's key is fixed by the C++ type and not derived from header.message_type, so whoever
// fills the header must set the matching type. The same holds for the other document overloads.
void AppendJson(base::JsonWriter& writer, const CountersMessage& message) {
  writer.BeginObject().Key("header");
  AppendJson(writer, message.header);
  writer.Key("trainSystemsMonitoringDataPerformanceCounters");
  AppendJson(writer, message.counters);
  writer.EndObject();
}

void AppendJson(base::JsonWriter& writer, const GpsPosition& position) {
  writer.BeginObject().Key("datetimeUTC");
  AppendJson(writer, position.timestamp);
  writer.Key("longitude").Float32(position.longitude).Key("latitude").Float32(position.latitude);
  // Tests presence, not the number, so an HDOP of 0 is still written.
  if (position.hdop) writer.Key("hdop").Float32(*position.hdop);
  writer.EndObject();
}

void AppendJson(base::JsonWriter& writer, const Event& event) {
  writer.BeginObject().Key("device");
  AppendJson(writer, event.device);
  // Category is a plain string here, so empty and absent are the same thing; OpenEvent can tell
  // them apart.
  if (!event.category.empty()) writer.Key("category").String(event.category);
  AppendOptionalTime(writer, "datetimeStart", event.event_open_timestamp);
  AppendOptionalTime(writer, "datetimeEnd", event.event_closed_timestamp);
  writer.Key("eventCode").String(event.event_code);
  if (event.gps_position) {
    writer.Key("gpsPosition");
    AppendJson(writer, *event.gps_position);
  }
  writer.EndObject();
}

void AppendJson(base::JsonWriter& writer, const EventsMessage& message) {
  writer.BeginObject().Key("header");
  AppendJson(writer, message.header);
  writer.Key("trainSystemsMonitoringDataConditionMonitoringEvents");
  AppendJson(writer, message.event);
  writer.EndObject();
}

void AppendJson(base::JsonWriter& writer, const Measurement& measurement) {
  writer.BeginObject().Key("device");
  AppendJson(writer, measurement.device);
  writer.Key("measurementDatetime");
  AppendJson(writer, measurement.timestamp);
  writer.Key("data")
      .String(measurement.data)
      .Key("measurementSetType")
      .String(measurement.set_type)
      .EndObject();
}

// The body is the array itself, with no object around it.
void AppendJson(base::JsonWriter& writer, const MeasurementsMessage& message) {
  writer.BeginObject().Key("header");
  AppendJson(writer, message.header);
  writer.Key("trainSystemsMonitoringDataMeasurements");
  AppendList(writer, message.measurements);
  writer.EndObject();
}

void AppendJson(base::JsonWriter& writer, const OpenEvent& event) {
  writer.BeginObject().Key("eventCode").String(event.event_code);
  AppendOptionalString(writer, "category", event.category, event.omit_empty_category);
  AppendOptionalTime(writer, "datetimeStart", event.event_open_timestamp);
  AppendOptionalTime(writer, "datetimeEnd", event.event_closed_timestamp);
  writer.EndObject();
}

// Does not reuse the Device overload, because this object also carries the time and the event
// list. Its software configuration is a plain string and is written even when empty.
void AppendJson(base::JsonWriter& writer, const OpenEvents& open_events) {
  writer.BeginObject()
      .Key("deviceName")
      .String(open_events.device_name)
      .Key("softwareConfiguration")
      .String(open_events.software_configuration)
      .Key("measurementTime");
  AppendJson(writer, open_events.event_timestamp);
  writer.Key("activeEvents");
  AppendList(writer, open_events.open_events);
  writer.EndObject();
}

// Adds the one-member object around OpenEvents, giving {"device":{...}} as the body of the open
// events document.
void AppendJson(base::JsonWriter& writer, const DeviceOpenEvent& device) {
  writer.BeginObject().Key("device");
  AppendJson(writer, device.device);
  writer.EndObject();
}

void AppendJson(base::JsonWriter& writer, const OpenEventsMessage& message) {
  writer.BeginObject().Key("header");
  AppendJson(writer, message.header);
  writer.Key("trainSystemsMonitoringDataOpenEvents");
  AppendJson(writer, message.message);
  writer.EndObject();
}

}  // namespace platform::vx::messages
