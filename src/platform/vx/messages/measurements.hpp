// The measurements document: MeasurementsMessage with its list of Measurement (each a device's data as
// text), and the builders of a measurement and of the document.
//
// Plain values owned by the caller; not thread-safe, copy them freely.
#pragma once

#include <string>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/base/time.hpp"
#include "platform/vx/messages/clock.hpp"
#include "platform/vx/messages/device.hpp"
#include "platform/vx/messages/header.hpp"
#include "platform/vx/pseudotime/pseudo_iso8601_time.hpp"

namespace platform::vx::messages {

struct Measurement {
  messages::Device device;
  pseudotime::PseudoIso8601Time timestamp;
  std::string data;
  std::string set_type;

  bool operator==(const Measurement&) const = default;
};

struct MeasurementsMessage {
  messages::Header header;
  std::vector<Measurement> measurements;

  bool operator==(const MeasurementsMessage&) const = default;
};

class MeasurementBuilder {
 public:
  explicit MeasurementBuilder(Clock now = kSystemClock) : now_(now) {}

  MeasurementBuilder& WithDevice(Device device);
  // The zero time leaves the timestamp unset: Build fills in the current time.
  MeasurementBuilder& WithMeasurementTimestamp(base::Time time);
  // May stay empty.
  MeasurementBuilder& WithData(std::string data);
  MeasurementBuilder& WithMeasurementSetType(std::string set_type);

  // Errors, checked in this order: "missing required field \"SetType\"" (empty set type),
  // "missing required structure \"Device\"" (device equal to the empty device).
  base::Result<Measurement> Build() const&;
  // The same, moving the data (which may be large) out of the builder.
  base::Result<Measurement> Build() &&;

 private:
  base::Result<void> Check() const;

  Clock now_;
  Measurement measurement_;
};

class MeasurementsMessageBuilder {
 public:
  MeasurementsMessageBuilder& WithHeader(Header header);
  MeasurementsMessageBuilder& AddMeasurement(Measurement measurement);

  // Errors, checked in this order: "missing required structure \"Header\"" (header equal to the empty
  // header), "missing at least one \"DeviceMeasurement\"" (no measurement added).
  base::Result<MeasurementsMessage> Build() const&;
  // The same, moving the measurements out of the builder.
  base::Result<MeasurementsMessage> Build() &&;

 private:
  base::Result<void> Check() const;

  MeasurementsMessage message_;
};

inline MeasurementBuilder NewMeasurementBuilder() { return MeasurementBuilder(); }
inline MeasurementsMessageBuilder NewMeasurementsMessageBuilder() { return MeasurementsMessageBuilder(); }

}  // namespace platform::vx::messages
