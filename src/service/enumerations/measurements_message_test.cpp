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
    return configuration_type == "httpClientInterface" ? "cfg-7" : "other";
  }
  std::string GetSoftwareVersion() const override { return "sw-3.1"; }

  mutable std::vector<std::string> asked;
};

Time At(int hour, int minute, int second) {
  return Time::Utc(sys_days(2024y / March / 1) + hours(hour) + minutes(minute) + seconds(second));
}

MeasurementSet SetOf(Time timestamp, std::map<std::string, std::string> values) {
  MeasurementSet set{.Timestamp = timestamp, .Measurements = {}};
  for (const auto& [name, value] : values) {
    set.Measurements[name] = Measurement{.Name = name, .StringValue = value, .Timestamp = timestamp};
  }
  return set;
}

const std::vector<std::string> kNames = {"A", "B", "C"};

TEST(PrepareMeasurementsMessageTest, HeaderDeviceAndDataInEnumerationOrder) {
  FakeVersions versions;
  const std::vector<MeasurementSet> sets = {SetOf(At(10, 0, 0), {{"B", "1"}, {"C", "2"}, {"X", "9"}})};
  const Time before = Time::Now();

  const auto message = PrepareMeasurementsMessage(kNames, "1.2", sets, 42, versions, "1234");
  ASSERT_TRUE(message.has_value()) << message.error().Text();

  EXPECT_EQ(message->Header.MessageType, messages::TypeMeasurements);
  EXPECT_EQ(message->Header.RollingStockNumber, "1234");
  EXPECT_EQ(message->Header.SequenceNumber, 42);
  EXPECT_GE(message->Header.MessageCreation.Time().Instant(), before.Instant() - seconds(1));
  ASSERT_EQ(message->Measurements.size(), 1u);
  const messages::Measurement& measurement = message->Measurements[0];
  EXPECT_EQ(measurement.Data, ",1,2");  // A has no value; X is not in the enumeration
  EXPECT_EQ(measurement.SetType, "measurement_data_enumeration_file_v1.2");
  EXPECT_EQ(measurement.Timestamp.Time().Instant(), At(10, 0, 0).Instant());
  EXPECT_EQ(measurement.Device, (messages::Device{.Name = "veltrano",
                                                  .SoftwareConfiguration = "cfg-7",
                                                  .OmitEmptySoftwareConfiguration = true,
                                                  .HardwareRevision = "sw-3.1"}));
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
  for (const messages::Measurement& m : message->Measurements) data.push_back(m.Data);
  EXPECT_THAT(data, ElementsAre("1,,", "1b,,", "3a,,", "3b,,", "5,,"));
  // Every measurement carries the same device.
  for (const messages::Measurement& m : message->Measurements) {
    EXPECT_EQ(m.Device, message->Measurements[0].Device);
  }
}

TEST(PrepareMeasurementsMessageTest, WithoutEnumerationTheDataIsEmptyAndTheSetTypeBare) {
  FakeVersions versions;
  const std::vector<MeasurementSet> sets = {SetOf(Time(), {{"A", "1"}})};
  const Time before = Time::Now();

  const auto message = PrepareMeasurementsMessage({}, "", sets, 1, versions, "1234");
  ASSERT_TRUE(message.has_value()) << message.error().Text();
  ASSERT_EQ(message->Measurements.size(), 1u);
  EXPECT_EQ(message->Measurements[0].Data, "");
  EXPECT_EQ(message->Measurements[0].SetType, "measurement_data_enumeration_file_v");
  // A set without a time is stamped with the current time.
  EXPECT_GE(message->Measurements[0].Timestamp.Time().Instant(), before.Instant() - seconds(1));
}

TEST(PrepareMeasurementsMessageTest, BuilderErrorsArePassedOn) {
  FakeVersions versions;
  const std::vector<MeasurementSet> one = {SetOf(At(10, 0, 0), {{"A", "1"}})};

  const auto no_sets =
      PrepareMeasurementsMessage(kNames, "1.2", std::vector<MeasurementSet>{}, 1, versions, "1");
  ASSERT_FALSE(no_sets.has_value());
  EXPECT_EQ(no_sets.error().Text(), "missing at least one \"DeviceMeasurement\"");

  const auto no_designation = PrepareMeasurementsMessage(kNames, "1.2", one, 1, versions, "");
  ASSERT_FALSE(no_designation.has_value());
  EXPECT_EQ(no_designation.error().Text(), "missing required field \"Designation\"");
}

TEST(PrepareMeasurementsMessageTest, UnknownVersionsBeforeTheDiagboxReportedAny) {
  const diagbox::ConfigurationHandler handler(nullptr, false, [] { return std::string("5_CAR"); });
  const std::vector<MeasurementSet> sets = {SetOf(At(10, 0, 0), {{"A", "1"}})};

  const auto message = PrepareMeasurementsMessage(kNames, "1.2", sets, 1, handler, "1234");
  ASSERT_TRUE(message.has_value()) << message.error().Text();
  EXPECT_EQ(message->Measurements[0].Device.SoftwareConfiguration, "unknown");
  EXPECT_EQ(message->Measurements[0].Device.HardwareRevision, "unknown");

  // The gateway reads the device with the software configuration present.
  const auto json = messages::Marshal(*message);
  ASSERT_TRUE(json.has_value());
  EXPECT_THAT(*json, ::testing::HasSubstr("\"softwareConfiguration\":\"unknown\""));
  EXPECT_THAT(*json,
              ::testing::HasSubstr("\"measurementSetType\":\"measurement_data_enumeration_file_v1.2\""));
}

}  // namespace
}  // namespace qel::enumerations
