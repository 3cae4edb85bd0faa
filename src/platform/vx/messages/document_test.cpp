/*
 * Pins the JSON text of the empty object and the four gateway documents, and the error texts for
 * floats that are not finite. Single records go through Json, which calls AppendJson directly,
 * while whole documents go through Marshal and so cover the variant dispatch as well. Times come
 * from fixed instants or a fixed clock, which keeps the expected texts stable. Since the
 * comparisons are on text, member order, spacing and escapes all count; only the last test parses
 * the output and compares values.
 */
#include "platform/vx/messages/document.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/base/json_writer.hpp"
#include "platform/vx/messages/json.hpp"
#include "testing/vx_message_times.hpp"

// The records below are written with designated initializers that leave out absent members; g++ 12 warns
// about every member left out (later versions do not warn for designated initializers).
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace platform::vx::messages {
namespace {

using testing::Instant;
using testing::LaterInstant;

// Opens the outer object and ends after the comma that follows the header, so an expectation
// appended to it must start with the body's key and also close the outer brace. Its values must
// stay in step with EventsHeader.
constexpr char kHeaderPrefix[] =
    R"({"header":{"messageType":"TrainSystemsMonitoringDataConditionMonitoringEvents",)"
    R"("rollingStockNumber":"4711",)"
    R"("messageCreation":"2023-06-20T12:15:29.071Z","sequenceNumber":42},)";

// A header created at Instant(), in the local zone as the service's clock gives it.
Header EventsHeader() { return Header{kTypeEvents, "4711", base::Time::Local(Instant()), 42}; }

// Serialises one record without the surrounding document. Overload resolution on Record picks the
// AppendJson under test.
template <class Record>
std::string Json(const Record& record) {
  base::JsonWriter writer;
  AppendJson(writer, record);
  // A null Failure means that no value was refused. EXPECT is needed here because a fatal ASSERT
  // returns without a value, which a function returning a string cannot do.
  EXPECT_EQ(writer.Failure(), nullptr);
  return writer.Take();
}

// Folds both outcomes into one string, so a single EXPECT_EQ suffices and an unexpected failure
// shows its own text. The "error: " prefix cannot be mistaken for a JSON document.
std::string MarshalOrError(const Document& document) {
  const auto json = Marshal(document);
  return json ? *json : "error: " + json.error().Text();
}

// EmptyObject is the variant's first alternative, so a default-constructed Document holds it too.
TEST(DocumentTest, EmptyObject) { EXPECT_EQ(MarshalOrError(EmptyObject{}), "{}"); }

TEST(DocumentTest, MessageTypeTexts) {
  // The casts of 5 and -1 expect the same empty text as kTypeUnknown, not a failure.
  const std::pair<MessageType, std::string_view> cases[] = {
      {kTypeUnknown, R"("")"},
      {kTypeMeasurements, R"("TrainSystemsMonitoringDataMeasurements")"},
      {kTypeCounters, R"("TrainSystemsMonitoringDataPerformanceCounters")"},
      {kTypeEvents, R"("TrainSystemsMonitoringDataConditionMonitoringEvents")"},
      {kTypeOpenEvents, R"("TrainSystemsMonitoringDataOpenEvents")"},
      {static_cast<MessageType>(5), R"("")"},
      {static_cast<MessageType>(-1), R"("")"},
  };
  // The number identifies the failing row, since three rows share the empty text.
  for (const auto& [type, json] : cases) EXPECT_EQ(Json(type), json) << static_cast<int>(type);
}

// Crosses the presence of the optional texts with the omit flag. The flag matters only for an
// absent softwareConfiguration: the third row sets it together with a present "" and the member is
// still written. An absent hardwareRevision is left out whatever the flag says, as the first row
// shows.
TEST(DocumentTest, DeviceShapes) {
  const std::pair<Device, std::string_view> cases[] = {
      {{.name = "d"}, R"({"deviceName":"d","softwareConfiguration":""})"},
      {{.name = "d", .omit_empty_software_configuration = true}, R"({"deviceName":"d"})"},
      {{.name = "d", .software_configuration = "", .omit_empty_software_configuration = true},
       R"({"deviceName":"d","softwareConfiguration":""})"},
      {{.name = "d", .software_configuration = "v1", .hardware_revision = ""},
       R"({"deviceName":"d","softwareConfiguration":"v1","hardwareRevision":""})"},
      {{.name = "d", .omit_empty_software_configuration = true, .hardware_revision = "3.2"},
       R"({"deviceName":"d","hardwareRevision":"3.2"})"},
  };
  for (const auto& [device, json] : cases) EXPECT_EQ(Json(device), json);
}

// Category follows the same rule as a device's softwareConfiguration, with its own flag, while an
// absent time is simply left out. The third row has only an end time, so datetimeStart must not
// appear.
TEST(DocumentTest, OpenEventShapes) {
  // One time is made as UTC and the other as local, yet both are expected as UTC-style text ending
  // in Z.
  const base::Time open = base::Time::Utc(Instant());
  const base::Time closed = base::Time::Local(LaterInstant());
  const std::pair<OpenEvent, std::string_view> cases[] = {
      {{.event_code = "E1", .event_open_timestamp = open},
       R"({"eventCode":"E1","category":"","datetimeStart":"2023-06-20T12:15:29.071Z"})"},
      {{.event_code = "E1", .omit_empty_category = true, .event_open_timestamp = open},
       R"({"eventCode":"E1","datetimeStart":"2023-06-20T12:15:29.071Z"})"},
      {{.event_code = "E1", .category = "", .omit_empty_category = true, .event_closed_timestamp = closed},
       R"({"eventCode":"E1","category":"","datetimeEnd":"2023-06-20T12:20:00.000Z"})"},
      {{.event_code = "E1", .category = "X", .event_open_timestamp = open, .event_closed_timestamp = closed},
       R"({"eventCode":"E1","category":"X","datetimeStart":"2023-06-20T12:15:29.071Z",)"
       R"("datetimeEnd":"2023-06-20T12:20:00.000Z"})"},
  };
  for (const auto& [event, json] : cases) EXPECT_EQ(Json(event), json);
}

TEST(DocumentTest, EventsDocument) {
  // Filled in completely except for the opening time and the HDOP, so that the second half of the
  // test can swap what is present and what is absent.
  EventsMessage message{
      .header = EventsHeader(),
      .event = {.device = {.name = "veltrano", .software_configuration = "7", .hardware_revision = "1.2.3"},
                .category = "X",
                .event_closed_timestamp = base::Time::Utc(LaterInstant()),
                .event_code = "E<1>&2",
                .gps_position = GpsPosition{
                    .timestamp = base::Time::Utc(LaterInstant()), .longitude = 8.54F, .latitude = 47.378F}}};
  EXPECT_EQ(
      MarshalOrError(message),
      std::string(kHeaderPrefix) +
          R"("trainSystemsMonitoringDataConditionMonitoringEvents":{"device":{"deviceName":"veltrano",)"
          R"("softwareConfiguration":"7","hardwareRevision":"1.2.3"},"category":"X",)"
          R"("datetimeEnd":"2023-06-20T12:20:00.000Z","eventCode":"E\u003c1\u003e\u00262",)"
          R"("gpsPosition":{"datetimeUTC":"2023-06-20T12:20:00.000Z","longitude":8.54,"latitude":47.378}}})");

  // Opening time only, no category, no position; an HDOP appears after the coordinates.
  message.event.category.clear();
  message.event.event_closed_timestamp.reset();
  message.event.event_open_timestamp = base::Time::Utc(Instant());
  message.event.gps_position.reset();
  // The searched fragment runs from the end of the device straight to datetimeStart and on to
  // eventCode, so it matches only if neither a category nor an end time was written in between.
  const std::string without = MarshalOrError(message);
  EXPECT_NE(
      without.find(R"("hardwareRevision":"1.2.3"},"datetimeStart":"2023-06-20T12:15:29.071Z","eventCode")"),
      std::string::npos)
      << without;
  EXPECT_EQ(without.find("gpsPosition"), std::string::npos) << without;
  EXPECT_EQ(without.find("datetimeEnd"), std::string::npos) << without;

  // Negative zero keeps its sign and is written as -0, whereas plain zero is 0.
  EXPECT_EQ(Json(GpsPosition{
                .timestamp = base::Time::Utc(Instant()), .longitude = -0.0F, .latitude = 0, .hdop = 0.7F}),
            R"({"datetimeUTC":"2023-06-20T12:15:29.071Z","longitude":-0,"latitude":0,"hdop":0.7})");
}

// Checks that numbers use the shortest digits that identify the float, not those of the value
// widened to double: 0.1F must read 0.1, although as a double it is about 0.10000000149.
TEST(DocumentTest, CountersDocumentWritesFloat32Texts) {
  // The values cover both notations. 1e-7 and 1e+21 need an exponent, written without a padding
  // zero, while 100000 stays in plain digits even though 1e+05 would be shorter. The largest float
  // shows that eight significant digits are kept.
  CountersMessage message{
      .header = {kTypeCounters, "4711", base::Time::Utc(Instant()), 1},
      .counters = {.device = {.name = "veltrano", .omit_empty_software_configuration = true},
                   .counter_timestamp = base::Time::Utc(LaterInstant()),
                   .counters = {{"a", 0.1F},
                                {"b", 1e-7F},
                                {"c", 1e21F},
                                {"d", 100000},
                                {"e", -0.0F},
                                {"f", std::numeric_limits<float>::max()}}}};
  EXPECT_EQ(
      MarshalOrError(message),
      R"({"header":{"messageType":"TrainSystemsMonitoringDataPerformanceCounters",)"
      R"("rollingStockNumber":"4711",)"
      R"("messageCreation":"2023-06-20T12:15:29.071Z","sequenceNumber":1},)"
      R"("trainSystemsMonitoringDataPerformanceCounters":{"device":{"deviceName":"veltrano"},)"
      R"("measurementTime":"2023-06-20T12:20:00.000Z","counters":[{"counterName":"a","counterValue":0.1},)"
      R"({"counterName":"b","counterValue":1e-7},{"counterName":"c","counterValue":1e+21},)"
      R"({"counterName":"d","counterValue":100000},{"counterName":"e","counterValue":-0},)"
      R"({"counterName":"f","counterValue":3.4028235e+38}]}})");
}

// Here the body is an array directly under its key, with the device repeated in each element.
TEST(DocumentTest, MeasurementsDocumentEscapesText) {
  const Device device{.name = "veltrano", .omit_empty_software_configuration = true};
  // The explicit length 8 keeps the final NUL, at which a plain C string would end. The eight
  // bytes are a, a quote, a backslash, a newline, 0x01, <, 0xff and NUL.
  const MeasurementsMessage message{
      .header = {kTypeMeasurements, "4711", base::Time::Utc(Instant()), 9},
      .measurements = {{device, base::Time::Utc(Instant()), "1.5,,7", "measurement_data_enumeration_file_v3"},
                       {device, base::Time::Utc(LaterInstant()), std::string("a\"\\\n\x01<\xff\0", 8), "s"}}};
  EXPECT_EQ(
      MarshalOrError(message),
      R"({"header":{"messageType":"TrainSystemsMonitoringDataMeasurements","rollingStockNumber":"4711",)"
      R"("messageCreation":"2023-06-20T12:15:29.071Z","sequenceNumber":9},)"
      R"("trainSystemsMonitoringDataMeasurements":[{"device":{"deviceName":"veltrano"},)"
      R"("measurementDatetime":"2023-06-20T12:15:29.071Z","data":"1.5,,7",)"
      R"("measurementSetType":"measurement_data_enumeration_file_v3"},)"
      R"({"device":{"deviceName":"veltrano"},"measurementDatetime":"2023-06-20T12:20:00.000Z",)"
      R"("data":"a\"\\\n\u0001\u003c\ufffd\u0000","measurementSetType":"s"}]})");
}

TEST(DocumentTest, OpenEventsDocument) {
  OpenEventsMessage message{
      .header = {kTypeOpenEvents, "4711", base::Time::Utc(Instant()), 3},
      .message = {.device = {.device_name = "veltrano", .event_timestamp = base::Time::Utc(LaterInstant())}}};
  // Stops right before the list, so both expectations below share it. At that point three objects
  // are open: the document, the body and the device, which explains the }}} at the end of each
  // expectation.
  const std::string prefix =
      R"({"header":{"messageType":"TrainSystemsMonitoringDataOpenEvents","rollingStockNumber":"4711",)"
      R"("messageCreation":"2023-06-20T12:15:29.071Z","sequenceNumber":3},)"
      R"("trainSystemsMonitoringDataOpenEvents":{"device":{"deviceName":"veltrano",)"
      R"("softwareConfiguration":"",)"
      R"("measurementTime":"2023-06-20T12:20:00.000Z","activeEvents":)";
  // A list without events is written as [], neither null nor left out.
  EXPECT_EQ(MarshalOrError(message), prefix + "[]}}}");

  // The two events differ in their omit flag, so the first has no category member and the second
  // has an empty one.
  message.message.device.open_events = {
      {.event_code = "E1", .omit_empty_category = true, .event_open_timestamp = base::Time::Utc(Instant())},
      {.event_code = "E2", .event_open_timestamp = base::Time::Utc(LaterInstant())}};
  EXPECT_EQ(MarshalOrError(message),
            prefix + R"([{"eventCode":"E1","datetimeStart":"2023-06-20T12:15:29.071Z"},)"
                     R"({"eventCode":"E2","category":"","datetimeStart":"2023-06-20T12:20:00.000Z"}]}}})");
}

// The whole document fails, whichever float is not finite, with the first refused value's text.
TEST(DocumentTest, RefusesNaNAndInfinities) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const Header header{kTypeCounters, "4711", base::Time::Utc(Instant()), 1};
  // A good counter comes first, which shows that a failure later in the list still rejects the
  // document.
  const auto counters = [&header](float value) {
    return CountersMessage{.header = header,
                           .counters = {.device = {.name = "d"}, .counters = {{"ok", 1}, {"x", value}}}};
  };
  // The event has no category and no event time, which EventsMessageBuilder would refuse; Marshal
  // does not check for required members, so the float is the sole cause of failure.
  const auto event = [&header](GpsPosition position) {
    return EventsMessage{.header = header,
                         .event = {.device = {.name = "d"}, .event_code = "E", .gps_position = position}};
  };
  // In the fourth row both coordinates are bad. Longitude is written before latitude, so NaN is
  // reported and the later infinity does not replace it.
  const std::pair<Document, std::string_view> cases[] = {
      {counters(kNaN), "json: unsupported value: NaN"},
      {counters(kInf), "json: unsupported value: +Inf"},
      {counters(-kInf), "json: unsupported value: -Inf"},
      {event({.longitude = kNaN, .latitude = kInf}), "json: unsupported value: NaN"},
      {event({.latitude = -kInf}), "json: unsupported value: -Inf"},
      {event({.hdop = kInf}), "json: unsupported value: +Inf"},
  };
  for (const auto& [document, error] : cases) {
    const auto json = Marshal(document);
    // Must be fatal, because the next line reads the error, which exists only when there is no
    // value. The streamed text is evaluated only if the assertion fails, when a value is present.
    ASSERT_FALSE(json.has_value()) << *json;
    EXPECT_EQ(json.error().Text(), error);
  }
}

// Built documents read back with an independent parser as the same values.
TEST(DocumentTest, BuiltDocumentReadsBack) {
  // No creation time or sequence number is given, so the header takes its time from FixedNow and
  // keeps the number 0.
  const auto header =
      HeaderBuilder(testing::FixedNow).WithMessageType(kTypeCounters).WithDesignation("RS 01 <&>").Build();
  ASSERT_TRUE(header);
  const auto device = NewDeviceBuilder().WithName("veltrano").WithHardwareRevision("\u00e9\u2028").Build();
  ASSERT_TRUE(device);
  const auto message = CountersMessageBuilder(testing::FixedNow)
                           .WithHeader(*header)
                           .WithDevice(*device)
                           .AddCounter({"rate", 1.0F / 3.0F})
                           .Build();
  ASSERT_TRUE(message);
  const auto json = Marshal(*message);
  ASSERT_TRUE(json);
  // Parsing undoes the escapes, so <&> and the non-ASCII hardware revision must compare equal to
  // the original texts.
  const auto parsed = nlohmann::json::parse(*json);
  EXPECT_EQ(parsed["header"]["rollingStockNumber"], "RS 01 <&>");
  EXPECT_EQ(parsed["header"]["messageCreation"], "2024-01-02T03:04:05.678Z");
  EXPECT_EQ(parsed["header"]["sequenceNumber"], 0);
  const auto& body = parsed["trainSystemsMonitoringDataPerformanceCounters"];
  EXPECT_EQ(body["device"]["hardwareRevision"], "\u00e9\u2028");
  EXPECT_EQ(body["measurementTime"], "2024-01-02T03:04:05.678Z");
  // Exact equality is intended: 1/3 has no finite decimal form, so a text with too few digits
  // would read back as a different float.
  EXPECT_EQ(body["counters"][0]["counterValue"].get<float>(), 1.0F / 3.0F);
}

}  // namespace
}  // namespace platform::vx::messages
