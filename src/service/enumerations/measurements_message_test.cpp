/*
 * Checks the returned message field by field, mostly with versions from a fake reader that gives
 * fixed answers and notes what it was asked. At and SetOf make sets of text values at times on one
 * fixed day, and kNames sets the order in which those values must appear in the data. One test
 * replaces the fake with the service's own configuration handler and follows the message as far as
 * its JSON text.
 */
#include "service/enumerations/measurements_message.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "platform/vx/messages/document.hpp"
#include "service/diagbox/configuration_handler.hpp"

namespace qel::enumerations {
namespace {

namespace messages = platform::vx::messages;
using namespace std::chrono;
using measurements::Measurement;
using measurements::MeasurementSet;
using platform::base::Time;
using ::testing::ElementsAre;

// Versions as the Diagbox reported them; records which configuration types were asked for.
class FakeVersions final : public diagbox::ConfigurationVersionReader {
 public:
  std::string GetConfigurationVersion(std::string_view configuration_type) const override {
    asked.emplace_back(configuration_type);
    // Another configuration type gets a different answer, so a wrong request would also show in
    // the device of the message.
    return configuration_type == "httpClientInterface" ? "cfg-7" : "other";
  }
  std::string GetSoftwareVersion() const override { return "sw-3.1"; }

  // Mutable because the interface's method is const and still has to note the call.
  mutable std::vector<std::string> asked;
};

Time At(int hour, int minute, int second) {
  return Time::Utc(sys_days(2024y / March / 1) + hours(hour) + minutes(minute) + seconds(second));
}

// Each measurement is stored under its own name and takes the timestamp of the set. Only the text
// value is filled in, which is enough for the data string.
MeasurementSet SetOf(Time timestamp, std::map<std::string, std::string> values) {
  MeasurementSet set{.timestamp = timestamp, .measurements = {}};
  for (const auto& [name, value] : values) {
    set.measurements[name] = Measurement{.name = name, .string_value = value, .timestamp = timestamp};
  }
  return set;
}

// Three names give two commas whether or not the values exist: a set that holds only A = 5 becomes
// "5,,".
const std::vector<std::string> kNames = {"A", "B", "C"};

TEST(PrepareMeasurementsMessageTest, HeaderDeviceAndDataInEnumerationOrder) {
  FakeVersions versions;
  const std::vector<MeasurementSet> sets = {SetOf(At(10, 0, 0), {{"B", "1"}, {"C", "2"}, {"X", "9"}})};
  const Time before = Time::Now();

  const auto message = PrepareMeasurementsMessage(kNames, "1.2", sets, 42, versions, "1234");
  ASSERT_TRUE(message.has_value()) << message.error().Text();

  EXPECT_EQ(message->header.message_type, messages::kTypeMeasurements);
  EXPECT_EQ(message->header.rolling_stock_number, "1234");
  EXPECT_EQ(message->header.sequence_number, 42);
  // The creation time comes from the clock, so it can only be bounded from below. The second of
  // slack covers a stamp cut to whole seconds, such as 10:00:00 against a start at 10:00:00.9.
  EXPECT_GE(message->header.message_creation.Time().Instant(), before.Instant() - seconds(1));
  ASSERT_EQ(message->measurements.size(), 1u);
  const messages::Measurement& measurement = message->measurements[0];
  EXPECT_EQ(measurement.data, ",1,2");  // A has no value; X is not in the enumeration
  EXPECT_EQ(measurement.set_type, "measurement_data_enumeration_file_v1.2");
  EXPECT_EQ(measurement.timestamp.Time().Instant(), At(10, 0, 0).Instant());
  EXPECT_EQ(measurement.device, (messages::Device{.name = "veltrano",
                                                  .software_configuration = "cfg-7",
                                                  .omit_empty_software_configuration = true,
                                                  .hardware_revision = "sw-3.1"}));
  // A single element shows that the version was asked for once, and for this type.
  EXPECT_THAT(versions.asked, ElementsAre("httpClientInterface"));
}

TEST(PrepareMeasurementsMessageTest, SetsAppearEarliestFirstAndEqualTimesKeepTheirOrder) {
  FakeVersions versions;
  const std::vector<MeasurementSet> sets = {
      SetOf(At(10, 0, 5), {{"A", "5"}}), SetOf(At(10, 0, 1), {{"A", "1"}}),
      SetOf(At(10, 0, 3), {{"A", "3a"}}), SetOf(At(10, 0, 3), {{"A", "3b"}}),
      // The same instant as 10:00:01 in another zone sorts by its instant.
      SetOf(At(10, 0, 1).In(platform::base::Zone::kLocal), {{"A", "1b"}})};

  const auto message = PrepareMeasurementsMessage(kNames, "1.2", sets, 1, versions, "1234");
  ASSERT_TRUE(message.has_value()) << message.error().Text();
  std::vector<std::string> data;
  for (const messages::Measurement& m : message->measurements) data.push_back(m.data);
  // "1b" was last in the input and moves up to second place. It stays behind "1" because both are
  // the same instant and "1" came first; "3a" and "3b" keep their order for the same reason.
  EXPECT_THAT(data, ElementsAre("1,,", "1b,,", "3a,,", "3b,,", "5,,"));
  // Every measurement carries the same device.
  for (const messages::Measurement& m : message->measurements) {
    EXPECT_EQ(m.device, message->measurements[0].device);
  }
}

TEST(PrepareMeasurementsMessageTest, WithoutEnumerationTheDataIsEmptyAndTheSetTypeBare) {
  FakeVersions versions;
  const std::vector<MeasurementSet> sets = {SetOf(Time(), {{"A", "1"}})};
  const Time before = Time::Now();

  // The empty braces stand for an empty span of names. The value A = 1 in the set then has no
  // position to appear in, so the data is an empty text without commas.
  const auto message = PrepareMeasurementsMessage({}, "", sets, 1, versions, "1234");
  ASSERT_TRUE(message.has_value()) << message.error().Text();
  ASSERT_EQ(message->measurements.size(), 1u);
  EXPECT_EQ(message->measurements[0].data, "");
  EXPECT_EQ(message->measurements[0].set_type, "measurement_data_enumeration_file_v");
  // A set without a time is stamped with the current time.
  EXPECT_GE(message->measurements[0].timestamp.Time().Instant(), before.Instant() - seconds(1));
}

TEST(PrepareMeasurementsMessageTest, BuilderErrorsArePassedOn) {
  FakeVersions versions;
  const std::vector<MeasurementSet> one = {SetOf(At(10, 0, 0), {{"A", "1"}})};

  // The vector type has to be spelled out: bare braces would fit the span parameter of either
  // overload, and the call would be ambiguous.
  const auto no_sets =
      PrepareMeasurementsMessage(kNames, "1.2", std::vector<MeasurementSet>{}, 1, versions, "1");
  ASSERT_FALSE(no_sets.has_value());
  EXPECT_EQ(no_sets.error().Text(), "missing at least one \"DeviceMeasurement\"");

  // Names, version and set are the same as in calls that succeed, so the error can only come from
  // the empty designation.
  const auto no_designation = PrepareMeasurementsMessage(kNames, "1.2", one, 1, versions, "");
  ASSERT_FALSE(no_designation.has_value());
  EXPECT_EQ(no_designation.error().Text(), "missing required field \"Designation\"");
}

TEST(PrepareMeasurementsMessageTest, UnknownVersionsBeforeTheDiagboxReportedAny) {
  // This handler has been given no report, and it answers "unknown" for both versions instead of
  // failing or returning an empty text.
  const diagbox::ConfigurationHandler handler(nullptr, false, [] { return std::string("5_CAR"); });
  const std::vector<MeasurementSet> sets = {SetOf(At(10, 0, 0), {{"A", "1"}})};

  const auto message = PrepareMeasurementsMessage(kNames, "1.2", sets, 1, handler, "1234");
  ASSERT_TRUE(message.has_value()) << message.error().Text();
  EXPECT_EQ(message->measurements[0].device.software_configuration, "unknown");
  EXPECT_EQ(message->measurements[0].device.hardware_revision, "unknown");

  // The gateway reads the device with the software configuration present.
  const auto json = messages::Marshal(*message);
  ASSERT_TRUE(json.has_value());
  // The device is built with the omit-empty flag, yet the field must appear, since "unknown" is
  // not empty.
  EXPECT_THAT(*json, ::testing::HasSubstr("\"softwareConfiguration\":\"unknown\""));
  // Only parts of the JSON are compared, because the creation time in the header changes with each
  // run.
  EXPECT_THAT(*json,
              ::testing::HasSubstr("\"measurementSetType\":\"measurement_data_enumeration_file_v1.2\""));
}

}  // namespace
}  // namespace qel::enumerations
