#include "platform/vx/messages/json.hpp"

namespace platform::vx::messages {
namespace {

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
  if (!time) return;
  writer.Key(key);
  AppendJson(writer, *time);
}

template <class Record>
void AppendList(base::JsonWriter& writer, const std::vector<Record>& records) {
  writer.BeginArray();
  for (const Record& record : records) AppendJson(writer, record);
  writer.EndArray();
}

}  // namespace

void AppendJson(base::JsonWriter& writer, MessageType type) { writer.String(MessageTypeText(type)); }

void AppendJson(base::JsonWriter& writer, const pseudotime::PseudoIso8601Time& time) {
  writer.String(time.PseudoISO8601String());
}

void AppendJson(base::JsonWriter& writer, const Header& header) {
  writer.BeginObject().Key("messageType");
  AppendJson(writer, header.MessageType);
  writer.Key("rollingStockNumber").String(header.RollingStockNumber).Key("messageCreation");
  AppendJson(writer, header.MessageCreation);
  writer.Key("sequenceNumber").Int(header.SequenceNumber).EndObject();
}

void AppendJson(base::JsonWriter& writer, const Device& device) {
  writer.BeginObject().Key("deviceName").String(device.Name);
  AppendOptionalString(writer, "softwareConfiguration", device.SoftwareConfiguration,
                       device.OmitEmptySoftwareConfiguration);
  AppendOptionalString(writer, "hardwareRevision", device.HardwareRevision, true);
  writer.EndObject();
}

void AppendJson(base::JsonWriter& writer, const Counter& counter) {
  writer.BeginObject()
      .Key("counterName")
      .String(counter.CounterName)
      .Key("counterValue")
      .Float32(counter.CounterValue)
      .EndObject();
}

void AppendJson(base::JsonWriter& writer, const Counters& counters) {
  writer.BeginObject().Key("device");
  AppendJson(writer, counters.Device);
  writer.Key("measurementTime");
  AppendJson(writer, counters.CounterTimestamp);
  writer.Key("counters");
  AppendList(writer, counters.Counters);
  writer.EndObject();
}

void AppendJson(base::JsonWriter& writer, const CountersMessage& message) {
  writer.BeginObject().Key("header");
  AppendJson(writer, message.Header);
  writer.Key("trainSystemsMonitoringDataPerformanceCounters");
  AppendJson(writer, message.Counters);
  writer.EndObject();
}

void AppendJson(base::JsonWriter& writer, const GPSPosition& position) {
  writer.BeginObject().Key("datetimeUTC");
  AppendJson(writer, position.Timestamp);
  writer.Key("longitude").Float32(position.Longitude).Key("latitude").Float32(position.Latitude);
  if (position.HDOP) writer.Key("hdop").Float32(*position.HDOP);
  writer.EndObject();
}

void AppendJson(base::JsonWriter& writer, const Event& event) {
  writer.BeginObject().Key("device");
  AppendJson(writer, event.Device);
  if (!event.Category.empty()) writer.Key("category").String(event.Category);
  AppendOptionalTime(writer, "datetimeStart", event.EventOpenTimestamp);
  AppendOptionalTime(writer, "datetimeEnd", event.EventClosedTimestamp);
  writer.Key("eventCode").String(event.EventCode);
  if (event.GPSPosition) {
    writer.Key("gpsPosition");
    AppendJson(writer, *event.GPSPosition);
  }
  writer.EndObject();
}

void AppendJson(base::JsonWriter& writer, const EventsMessage& message) {
  writer.BeginObject().Key("header");
  AppendJson(writer, message.Header);
  writer.Key("trainSystemsMonitoringDataConditionMonitoringEvents");
  AppendJson(writer, message.Event);
  writer.EndObject();
}

void AppendJson(base::JsonWriter& writer, const Measurement& measurement) {
  writer.BeginObject().Key("device");
  AppendJson(writer, measurement.Device);
  writer.Key("measurementDatetime");
  AppendJson(writer, measurement.Timestamp);
  writer.Key("data")
      .String(measurement.Data)
      .Key("measurementSetType")
      .String(measurement.SetType)
      .EndObject();
}

void AppendJson(base::JsonWriter& writer, const MeasurementsMessage& message) {
  writer.BeginObject().Key("header");
  AppendJson(writer, message.Header);
  writer.Key("trainSystemsMonitoringDataMeasurements");
  AppendList(writer, message.Measurements);
  writer.EndObject();
}

void AppendJson(base::JsonWriter& writer, const OpenEvent& event) {
  writer.BeginObject().Key("eventCode").String(event.EventCode);
  AppendOptionalString(writer, "category", event.Category, event.OmitEmptyCategory);
  AppendOptionalTime(writer, "datetimeStart", event.EventOpenTimestamp);
  AppendOptionalTime(writer, "datetimeEnd", event.EventClosedTimestamp);
  writer.EndObject();
}

void AppendJson(base::JsonWriter& writer, const OpenEvents& open_events) {
  writer.BeginObject()
      .Key("deviceName")
      .String(open_events.DeviceName)
      .Key("softwareConfiguration")
      .String(open_events.SoftwareConfiguration)
      .Key("measurementTime");
  AppendJson(writer, open_events.EventTimestamp);
  writer.Key("activeEvents");
  AppendList(writer, open_events.OpenEvents);
  writer.EndObject();
}

void AppendJson(base::JsonWriter& writer, const DeviceOpenEvent& device) {
  writer.BeginObject().Key("device");
  AppendJson(writer, device.Device);
  writer.EndObject();
}

void AppendJson(base::JsonWriter& writer, const OpenEventsMessage& message) {
  writer.BeginObject().Key("header");
  AppendJson(writer, message.Header);
  writer.Key("trainSystemsMonitoringDataOpenEvents");
  AppendJson(writer, message.Message);
  writer.EndObject();
}

}  // namespace platform::vx::messages
