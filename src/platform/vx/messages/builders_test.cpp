/*
 * Checks the message builders: which missing part Build reports first, which time it fills in, and
 * that the values set arrive unchanged in the built structure. Small builders produce the headers,
 * devices, measurements and open events that the message builders then take in. Builders
 * constructed directly receive FixedNow as their clock, so the times they fill in can be compared
 * exactly; the New... functions are used where no filled-in time is checked. Build returns a
 * result that holds either the structure or an error text.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/vx/messages/counters.hpp"
#include "platform/vx/messages/device.hpp"
#include "platform/vx/messages/events.hpp"
#include "platform/vx/messages/header.hpp"
#include "platform/vx/messages/measurements.hpp"
#include "platform/vx/messages/open_events.hpp"
#include "testing/vx_message_times.hpp"

namespace platform::vx::messages {
namespace {

using testing::FixedNow;
using testing::Instant;

// The error text of a failed Build, or nothing when it succeeded.
template <class T>
std::optional<std::string> ErrorOf(const base::Result<T>& result) {
  if (result) return std::nullopt;
  return result.error().Text();
}

// Uses the fixed clock, so two calls give equal headers; tests that compare a built message with a
// second ValidHeader() depend on that. Both required fields are set, so the result can be
// dereferenced directly.
Header ValidHeader() {
  return *HeaderBuilder(FixedNow).WithMessageType(kTypeEvents).WithDesignation("4711").Build();
}
// The name is the one field a device needs, so this is the smallest device that Build accepts.
Device ValidDevice() { return *NewDeviceBuilder().WithName("diagbox").Build(); }

// Each case leaves out the field its check is about and everything after it, so a case passes only when
// the checks run in order.
TEST(BuildersTest, FailFirstCheckInOrder) {
  struct Case {
    const char* name;
    // A function instead of a ready result, so each build runs inside the loop and its outcome is
    // reported under the name of its case.
    std::function<std::optional<std::string>()> build;
    // nullopt expects success, which keeps it distinct from a failure with an empty text.
    std::optional<std::string> error;
  };
  const base::Time at = base::Time::Utc(Instant());
  // For an events message the order is header, device, category, event code, timestamps. If a
  // builder checked the device before the header, for example, "events without header" would get
  // the text about "Device" and fail, because that case lacks both.
  const Case cases[] = {
      {"header without type", [] { return ErrorOf(NewHeaderBuilder().Build()); },
       R"(missing required field "MessageType")"},
      {"header without designation",
       [] { return ErrorOf(NewHeaderBuilder().WithMessageType(kTypeCounters).Build()); },
       R"(missing required field "Designation")"},
      {"header",
       [] { return ErrorOf(NewHeaderBuilder().WithMessageType(kTypeCounters).WithDesignation("x").Build()); },
       std::nullopt},
      {"device without name",
       [] { return ErrorOf(NewDeviceBuilder().WithSoftwareConfiguration("1").Build()); },
       R"(missing required field "Name")"},
      {"gps position", [] { return ErrorOf(NewGpsPositionBuilder().Build()); }, std::nullopt},
      {"events without header", [] { return ErrorOf(NewEventsMessageBuilder().Build()); },
       R"(missing required structure "Header")"},
      {"events without device",
       [] { return ErrorOf(NewEventsMessageBuilder().WithHeader(ValidHeader()).Build()); },
       R"(missing required structure "Device")"},
      {"events without category",
       [] {
         return ErrorOf(
             NewEventsMessageBuilder().WithHeader(ValidHeader()).WithDevice(ValidDevice()).Build());
       },
       R"(missing required field "Category")"},
      {"events without code",
       [] {
         return ErrorOf(NewEventsMessageBuilder()
                            .WithHeader(ValidHeader())
                            .WithDevice(ValidDevice())
                            .WithCategory("X")
                            .Build());
       },
       R"(missing required field "EventCode")"},
      {"events without timestamps",
       [] {
         // Passing nullopt explicitly must count the same as never setting the opening time.
         return ErrorOf(NewEventsMessageBuilder()
                            .WithHeader(ValidHeader())
                            .WithDevice(ValidDevice())
                            .WithCategory("X")
                            .WithEventCode("E1")
                            .WithEventOpenTimestamp(std::nullopt)
                            .Build());
       },
       R"(missing at least one of "EventOpenTimestamp" or "EventClosedTimestamp")"},
      {"events with closing time only",
       [at] {
         // One of the two timestamps is enough, and it may be the closing one.
         return ErrorOf(NewEventsMessageBuilder()
                            .WithHeader(ValidHeader())
                            .WithDevice(ValidDevice())
                            .WithCategory("X")
                            .WithEventCode("E1")
                            .WithEventClosedTimestamp(at)
                            .Build());
       },
       std::nullopt},
      {"counters without header", [] { return ErrorOf(NewCountersMessageBuilder().Build()); },
       R"(missing required structure "Header")"},
      {"counters without device",
       [] { return ErrorOf(NewCountersMessageBuilder().WithHeader(ValidHeader()).Build()); },
       R"(missing required structure "Device")"},
      {"counters without counter",
       [] {
         // Header and device are both valid here, so the check for at least one counter is the
         // first that can fail.
         return ErrorOf(
             NewCountersMessageBuilder().WithHeader(ValidHeader()).WithDevice(ValidDevice()).Build());
       },
       R"(missing at least one "Counter")"},
      {"measurement without set type", [] { return ErrorOf(NewMeasurementBuilder().Build()); },
       R"(missing required field "SetType")"},
      {"measurement without device",
       [] { return ErrorOf(NewMeasurementBuilder().WithMeasurementSetType("S").Build()); },
       R"(missing required structure "Device")"},
      {"measurement with empty data",
       [] {
         // No data is set at all, and Build still succeeds: set type and device are the only parts
         // a measurement must have.
         return ErrorOf(
             NewMeasurementBuilder().WithMeasurementSetType("S").WithDevice(ValidDevice()).Build());
       },
       std::nullopt},
      {"measurements without header", [] { return ErrorOf(NewMeasurementsMessageBuilder().Build()); },
       R"(missing required structure "Header")"},
      {"measurements without measurement",
       [] { return ErrorOf(NewMeasurementsMessageBuilder().WithHeader(ValidHeader()).Build()); },
       R"(missing at least one "DeviceMeasurement")"},
      {"open event without code", [] { return ErrorOf(NewOpenEventBuilder().Build()); },
       R"(missing required structure "EventCode")"},
      {"open event without timestamps",
       [] { return ErrorOf(NewOpenEventBuilder().WithEventCode("E1").Build()); },
       R"(missing at least one of "EventOpenTimestamp" or "EventClosedTimestamp")"},
      {"open event with a zero opening time",
       [] {
         // The check asks whether a timestamp was given, not whether it is meaningful, so a
         // default-constructed time passes. The counter timestamp differs: there a zero time
         // counts as unset and is replaced by the clock's time.
         return ErrorOf(
             NewOpenEventBuilder().WithEventCode("E1").WithEventOpenTimestamp(base::Time()).Build());
       },
       std::nullopt},
      {"open events without name", [] { return ErrorOf(NewOpenEventsBuilder().Build()); },
       R"(missing required structure "Name")"},
      {"open events message without header", [] { return ErrorOf(NewOpenEventsMessageBuilder().Build()); },
       R"(missing required structure "Header")"},
      {"open events message without devices",
       [] { return ErrorOf(NewOpenEventsMessageBuilder().WithHeader(ValidHeader()).Build()); },
       R"(missing required structure "Devices")"},
  };
  // Compares optionals, so an unexpected success and a wrong error text both fail, and c.name
  // tells which case it was.
  for (const Case& c : cases) EXPECT_EQ(c.build(), c.error) << c.name;
}

// A header whose only set field is the sequence number still differs from the empty header.
TEST(BuildersTest, AnyFieldMakesAHeaderNonEmpty) {
  Header header;
  // CountersMessageBuilder::Build compares the header with Header{} as a whole and does not look
  // at type or designation again; requiring those is the job of HeaderBuilder. The default counter
  // added below is enough for the list not to be empty.
  header.sequence_number = 1;
  EXPECT_TRUE(
      NewCountersMessageBuilder().WithHeader(header).WithDevice(ValidDevice()).AddCounter({}).Build());
}

TEST(BuildersTest, UnsetTimesBecomeTheClocksNow) {
  // No creation time is set, so Build has to ask the clock it was constructed with.
  const auto header = HeaderBuilder(FixedNow).WithMessageType(kTypeEvents).WithDesignation("4711").Build();
  ASSERT_TRUE(header);
  EXPECT_EQ(header->message_creation.Time(), FixedNow());

  const auto position = GpsPositionBuilder(FixedNow).WithLatitude(1).WithLongitude(2).Build();
  ASSERT_TRUE(position);
  // The structure lists longitude before latitude, the reverse of the calls above: latitude 1 and
  // longitude 2 become 2, 1. The last member was not set and stays nullopt.
  EXPECT_EQ(*position, (GpsPosition{FixedNow(), 2, 1, std::nullopt}));

  const auto counters = CountersMessageBuilder(FixedNow)
                            .WithHeader(*header)
                            .WithDevice(ValidDevice())
                            .AddCounter({"a", 1})
                            .AddCounter({"b", 2})
                            .Build();
  ASSERT_TRUE(counters);
  EXPECT_EQ(counters->counters.counter_timestamp.Time(), FixedNow());
  // Counters stay in the order in which they were added.
  EXPECT_EQ(counters->counters.counters, (std::vector<Counter>{{"a", 1}, {"b", 2}}));

  const auto measurement =
      MeasurementBuilder(FixedNow).WithDevice(ValidDevice()).WithMeasurementSetType("S").Build();
  ASSERT_TRUE(measurement);
  EXPECT_EQ(measurement->timestamp.Time(), FixedNow());

  const auto open_events = OpenEventsBuilder(FixedNow).WithDeviceName("diagbox").Build();
  ASSERT_TRUE(open_events);
  EXPECT_EQ(open_events->event_timestamp.Time(), FixedNow());
  // A device without any open event is valid; only its name is required.
  EXPECT_TRUE(open_events->open_events.empty());
  EXPECT_EQ(open_events->software_configuration, "");
}

TEST(BuildersTest, SetTimesAreKept) {
  // Every builder below still has FixedNow as its clock, so the test fails if Build overwrites a
  // time that the caller has set.
  const base::Time at = base::Time::Utc(Instant());
  EXPECT_EQ(HeaderBuilder(FixedNow)
                .WithMessageType(kTypeEvents)
                .WithDesignation("4711")
                .WithCreationTime(at)
                .Build()
                ->message_creation.Time(),
            at);
  EXPECT_EQ(GpsPositionBuilder(FixedNow).WithTimestamp(at).Build()->timestamp.Time(), at);
  EXPECT_EQ(CountersMessageBuilder(FixedNow)
                .WithHeader(ValidHeader())
                .WithDevice(ValidDevice())
                .WithCounterTimestamp(at)
                .AddCounter({})
                .Build()
                ->counters.counter_timestamp.Time(),
            at);
  EXPECT_EQ(MeasurementBuilder(FixedNow)
                .WithDevice(ValidDevice())
                .WithMeasurementSetType("S")
                .WithMeasurementTimestamp(at)
                .Build()
                ->timestamp.Time(),
            at);
  EXPECT_EQ(
      OpenEventsBuilder(FixedNow).WithDeviceName("d").WithEventTimestamp(at).Build()->event_timestamp.Time(),
      at);
}

TEST(BuildersTest, HeaderCarriesWhatWasSet) {
  const base::Time at = base::Time::Utc(Instant());
  // The negative sequence number shows that the builder passes the value on without a range check.
  const auto header = NewHeaderBuilder()
                          .WithMessageType(kTypeOpenEvents)
                          .WithDesignation("4711")
                          .WithCreationTime(at)
                          .WithSequenceNumber(-3)
                          .Build();
  ASSERT_TRUE(header);
  EXPECT_EQ(*header, (Header{kTypeOpenEvents, "4711", at, -3}));
}

TEST(BuildersTest, DeviceOptionalsArePresentOnceSetEvenWhenEmpty) {
  // Unset optionals must be nullopt and not an empty string, because the structure keeps "never
  // set" apart from "set to nothing".
  EXPECT_EQ(*NewDeviceBuilder().WithName("d").Build(), (Device{"d", std::nullopt, false, std::nullopt}));
  // Here both texts are set to "", so they have to be present and empty. The flag about omitting
  // an empty software configuration is only stored; it does not make the builder drop the value.
  EXPECT_EQ(*NewDeviceBuilder()
                 .WithName("d")
                 .WithSoftwareConfiguration("")
                 .WithHardwareRevision("")
                 .WithOmitEmptySoftwareConfiguration(true)
                 .Build(),
            (Device{.name = "d",
                    .software_configuration = "",
                    .omit_empty_software_configuration = true,
                    .hardware_revision = ""}));
}

TEST(BuildersTest, EventsMessageCopiesTimestampsAndPosition) {
  const base::Time open = base::Time::Utc(Instant());
  // Taken from a different helper than the opening time, so that a builder which mixed up the two
  // timestamps would fail the comparison below.
  const base::Time closed = base::Time::Utc(testing::LaterInstant());
  // Longitude comes first here as well: 8.5 is the longitude and 47.25 the latitude.
  const GpsPosition position{closed, 8.5F, 47.25F, 0.5F};
  const auto message = NewEventsMessageBuilder()
                           .WithHeader(ValidHeader())
                           .WithDevice(ValidDevice())
                           .WithCategory("X")
                           .WithEventCode("E1")
                           .WithEventOpenTimestamp(open)
                           .WithEventClosedTimestamp(closed)
                           .WithGpsPosition(position)
                           .Build();
  ASSERT_TRUE(message);
  // In the structure the event code follows the two timestamps, unlike in the chain of calls
  // above. Comparing the whole event also covers the device and the position.
  EXPECT_EQ(message->event, (Event{ValidDevice(), "X", open, closed, "E1", position}));
}

TEST(BuildersTest, MeasurementsKeepTheirOrderAndData) {
  // A named builder, because Build is called on it twice: once as it stands and once as an rvalue.
  MeasurementBuilder builder(FixedNow);
  builder.WithDevice(ValidDevice()).WithMeasurementSetType("S").WithData("{\"a\":1}");
  const auto copied = builder.Build();  // the builder keeps its data
  // Has to come after the copying Build, since the builder may give its data away here and is not
  // used again. Both ways must produce equal measurements.
  const auto moved = std::move(builder).Build();
  ASSERT_TRUE(copied);
  ASSERT_TRUE(moved);
  EXPECT_EQ(*copied, *moved);
  EXPECT_EQ(moved->data, "{\"a\":1}");

  Measurement second = *copied;
  // The two measurements differ in this field alone, which is what lets the comparison below
  // notice a swapped order.
  second.set_type = "T";
  MeasurementsMessageBuilder messages;
  messages.WithHeader(ValidHeader()).AddMeasurement(*copied).AddMeasurement(second);
  const auto built = messages.Build();
  ASSERT_TRUE(built);
  EXPECT_EQ(built->measurements, (std::vector<Measurement>{*copied, second}));
  // The rvalue Build has to agree with the earlier one, which also shows that the earlier call
  // left header and measurements in the builder.
  EXPECT_EQ(*std::move(messages).Build(), *built);
}

TEST(BuildersTest, OpenEventsMessageCarriesOnlyTheFirstDevice) {
  const auto event = NewOpenEventBuilder()
                         .WithEventCode("E1")
                         .WithOmitEmptyCategory(true)
                         .WithEventOpenTimestamp(base::Time::Utc(Instant()))
                         .Build();
  ASSERT_TRUE(event);
  // The category was never set and the closing time neither, so both are nullopt, while the flag
  // about an empty category is kept as given.
  EXPECT_EQ(*event, (OpenEvent{"E1", std::nullopt, true, base::Time::Utc(Instant()), std::nullopt}));
  const auto first = OpenEventsBuilder(FixedNow).WithDeviceName("first").AddOpenEvent(*event).Build();
  // Has no events and another name, so it cannot be mistaken for the first when the message is
  // compared.
  const auto second = OpenEventsBuilder(FixedNow).WithDeviceName("second").Build();
  const auto message = NewOpenEventsMessageBuilder()
                           .WithHeader(ValidHeader())
                           .AddOpenEvents(*first)
                           .AddOpenEvents(*second)
                           .Build();
  ASSERT_TRUE(message);
  // The second AddOpenEvents is accepted without an error, yet its device does not appear in the
  // message. A caller with several devices therefore needs one message for each.
  EXPECT_EQ(message->message.device, *first);
  EXPECT_EQ(message->header, ValidHeader());
}

}  // namespace
}  // namespace platform::vx::messages
