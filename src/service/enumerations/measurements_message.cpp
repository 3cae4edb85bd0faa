/*
 * Builds the document in three steps: header and device, then the sets sorted by time, then one
 * measurement for each set. The work is done in the overload that takes pointers; the one that
 * takes sets by value only collects their addresses and delegates. The first builder that fails
 * ends the call, so a header error is reported ahead of a device error, and both ahead of an error
 * in a set.
 */
#include "service/enumerations/measurements_message.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/vx/messages/device.hpp"
#include "platform/vx/messages/header.hpp"
#include "service/enumerations/enumeration_metadata.hpp"

namespace qel::enumerations {

namespace messages = platform::vx::messages;
using measurements::MeasurementSet;
using platform::base::Fail;
using platform::base::Result;

namespace {

// The configuration type whose version the Diagbox reports for the files of this interface.
constexpr std::string_view kConfigurationType = "httpClientInterface";

}  // namespace

Result<messages::MeasurementsMessage> PrepareMeasurementsMessage(
    std::span<const std::string> names, std::string_view version, std::span<const MeasurementSet* const> sets,
    std::int64_t sequence_number, const diagbox::ConfigurationVersionReader& versions,
    std::string_view rolling_stock_number) {
  auto header = messages::NewHeaderBuilder()
                    .WithDesignation(std::string(rolling_stock_number))
                    .WithCreationTime(platform::base::Time::Now())
                    .WithMessageType(messages::kTypeMeasurements)
                    .WithSequenceNumber(sequence_number)
                    .Build();
  if (!header) return Fail(header.error());
  // Built once, ahead of the loop, so the versions are read a single time per message and cannot
  // differ between its measurements.
  auto device = messages::NewDeviceBuilder()
                    .WithName(std::string(kDeviceName))
                    .WithSoftwareConfiguration(versions.GetConfigurationVersion(kConfigurationType))
                    .WithOmitEmptySoftwareConfiguration(true)
                    .WithHardwareRevision(versions.GetSoftwareVersion())
                    .Build();
  if (!device) return Fail(device.error());

  // The caller's sets are const and may be large, so pointers to them are sorted and the sets stay
  // where they are.
  std::vector<const MeasurementSet*> ordered(sets.begin(), sets.end());
  std::ranges::stable_sort(ordered, [](const MeasurementSet* a, const MeasurementSet* b) {
    return a->timestamp.Before(b->timestamp);
  });

  // Version "1.2" gives "measurement_data_enumeration_file_v1.2"; an empty version leaves the bare
  // prefix.
  const std::string set_type = std::string(kMeasurementSetTypePrefix) + std::string(version);
  messages::MeasurementsMessageBuilder message = messages::NewMeasurementsMessageBuilder();
  message.WithHeader(std::move(*header));
  for (const MeasurementSet* set : ordered) {
    messages::MeasurementBuilder measurement = messages::NewMeasurementBuilder();
    // The device is passed without a move, unlike the header, because the next round needs it
    // again.
    measurement.WithMeasurementTimestamp(set->timestamp)
        .WithDevice(*device)
        .WithMeasurementSetType(set_type)
        .WithData(set->GetValueString(names));
    auto built = std::move(measurement).Build();
    if (!built) return Fail(built.error());
    message.AddMeasurement(std::move(*built));
  }
  // With no sets the loop adds nothing, and it is this Build that reports the missing measurement.
  return std::move(message).Build();
}

Result<messages::MeasurementsMessage> PrepareMeasurementsMessage(
    std::span<const std::string> names, std::string_view version, std::span<const MeasurementSet> sets,
    std::int64_t sequence_number, const diagbox::ConfigurationVersionReader& versions,
    std::string_view rolling_stock_number) {
  // The pointers refer into the caller's span and serve only for the call below. An empty span
  // gives an empty vector and so the same error as in the other overload.
  std::vector<const MeasurementSet*> pointers;
  pointers.reserve(sets.size());
  for (const MeasurementSet& set : sets) pointers.push_back(&set);
  return PrepareMeasurementsMessage(names, version, pointers, sequence_number, versions,
                                    rolling_stock_number);
}

}  // namespace qel::enumerations
