// PrepareMeasurementsMessage: the gateway's measurements document for a list of measurement sets. Each set
// becomes one device measurement whose data is the set's values in the order of the measurement
// enumeration, joined with commas (MeasurementSet::GetValueString), and whose set type names the
// enumeration's version; the measurements appear in time order.
//
// A pure function apart from reading the clock and the configuration versions; callable from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"
#include "platform/vx/messages/measurements.hpp"
#include "service/diagbox/configuration_version_reader.hpp"
#include "service/measurements/measurement_set.hpp"
#include "service/outputs/names.hpp"

namespace qel::enumerations {

using outputs::kDeviceName;

// The message with the header (designation `rolling_stock_number`, created now, type measurements,
// `sequence_number`), one device (named kDeviceName, software configuration the Diagbox's version of
// "httpClientInterface", hardware revision its software version) shared by all sets, and one measurement
// per set, earliest timestamp first (sets with equal timestamps keep their order in `sets`). A set with the
// zero time is stamped with the current time. Builder errors are returned unchanged, among them "missing at
// least one \"DeviceMeasurement\"" for no sets and "missing required field \"Designation\"" for an empty
// rolling-stock number.
//
// The sets are passed by pointer, so that a caller can send its large current state without copying it;
// none may be null.
platform::base::Result<platform::vx::messages::MeasurementsMessage> PrepareMeasurementsMessage(
    std::span<const std::string> names, std::string_view version,
    std::span<const measurements::MeasurementSet* const> sets, std::int64_t sequence_number,
    const diagbox::ConfigurationVersionReader& versions, std::string_view rolling_stock_number);

// The same for sets held by value.
platform::base::Result<platform::vx::messages::MeasurementsMessage> PrepareMeasurementsMessage(
    std::span<const std::string> names, std::string_view version,
    std::span<const measurements::MeasurementSet> sets, std::int64_t sequence_number,
    const diagbox::ConfigurationVersionReader& versions, std::string_view rolling_stock_number);

}  // namespace qel::enumerations
