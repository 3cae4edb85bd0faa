/*
 * Collects the parts of a measurement, and of the document that holds measurements, through
 * chained setters, and gives out a finished value only once the required parts are present. The
 * setters store without checking, so they work in any order and a repeated one overwrites, while
 * AddMeasurement appends. Both builders run Check before a result is copied or moved out, so a
 * failed Build leaves the builder as it was.
 */
#include "platform/vx/messages/measurements.hpp"

#include <utility>

#include "platform/vx/messages/build_errors.hpp"

namespace platform::vx::messages {

MeasurementBuilder& MeasurementBuilder::WithDevice(Device device) {
  measurement_.device = std::move(device);
  return *this;
}

MeasurementBuilder& MeasurementBuilder::WithMeasurementTimestamp(base::Time time) {
  measurement_.timestamp = time;
  return *this;
}

MeasurementBuilder& MeasurementBuilder::WithData(std::string data) {
  measurement_.data = std::move(data);
  return *this;
}

MeasurementBuilder& MeasurementBuilder::WithMeasurementSetType(std::string set_type) {
  measurement_.set_type = std::move(set_type);
  return *this;
}

base::Result<void> MeasurementBuilder::Check() const {
  if (measurement_.set_type.empty()) return base::Fail("missing required field \"SetType\"");
  if (measurement_.device == Device{}) return base::Fail(std::string(build_errors::kMissingDevice));
  return {};
}

// The copy is a temporary, so the call picks the && overload below and not this one again. This
// builder keeps its data and can build again.
base::Result<Measurement> MeasurementBuilder::Build() const& { return MeasurementBuilder(*this).Build(); }

base::Result<Measurement> MeasurementBuilder::Build() && {
  if (auto checked = Check(); !checked) return base::Fail(checked.error());
  Measurement measurement = std::move(measurement_);
  // Set on the result and not on the builder, so repeated builds from an lvalue without a
  // timestamp each read the clock anew.
  if (measurement.timestamp.IsZero()) measurement.timestamp = now_();
  return measurement;
}

MeasurementsMessageBuilder& MeasurementsMessageBuilder::WithHeader(Header header) {
  message_.header = std::move(header);
  return *this;
}

MeasurementsMessageBuilder& MeasurementsMessageBuilder::AddMeasurement(Measurement measurement) {
  message_.measurements.push_back(std::move(measurement));
  return *this;
}

base::Result<void> MeasurementsMessageBuilder::Check() const {
  if (message_.header == Header{}) return base::Fail(std::string(build_errors::kMissingHeader));
  if (message_.measurements.empty()) return base::Fail("missing at least one \"DeviceMeasurement\"");
  return {};
}

base::Result<MeasurementsMessage> MeasurementsMessageBuilder::Build() const& {
  if (auto checked = Check(); !checked) return base::Fail(checked.error());
  return message_;
}

base::Result<MeasurementsMessage> MeasurementsMessageBuilder::Build() && {
  if (auto checked = Check(); !checked) return base::Fail(checked.error());
  return std::move(message_);
}

}  // namespace platform::vx::messages
